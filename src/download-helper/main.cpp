// orvixgetd: the download helper of the application.
#include "platform/atomic_file.h"
#include "download-helper/download_helper.h"

int main(int argc, char** argv) {
  // Everything this program writes is the user's private data.
  orvix::restrictFileCreationMask();
  return orvix::download_helper::downloadHelperMain(argc, argv);
}
