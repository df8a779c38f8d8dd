// orvixvesmorbot: the indexing robot.
#include "platform/atomic_file.h"
#include "platform/large_heap.h"
#include "robot/robot_main.h"

int main(int argc, char** argv) {
  // Everything this program writes is the user's private data.
  orvix::restrictFileCreationMask();
  // A run ends when its crawl and index update are done; the update's load
  // may grow the heap on large pages.
  orvix::platform::allowLargeHeapGrowth();
  return orvix::robot::robotMain(argc, argv);
}
