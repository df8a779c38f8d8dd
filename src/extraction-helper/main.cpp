// orvixbotd64: the extraction helper of the indexing robot.
#include "platform/atomic_file.h"
#include "extraction-helper/extraction_helper.h"

int main(int argc, char** argv) {
  // Everything this program writes is the user's private data.
  orvix::restrictFileCreationMask();
  return orvix::extraction_helper::extractionHelperMain(argc, argv);
}
