// orvixgetd: the download helper of the application.
#include "download-helper/download_helper.h"

int main(int argc, char** argv) { return orvix::download_helper::downloadHelperMain(argc, argv); }
