// orvixbotd64: the extraction helper of the indexing robot.
#include "extraction-helper/extraction_helper.h"

int main(int argc, char** argv) { return orvix::extraction_helper::extractionHelperMain(argc, argv); }
