// orvixvesmorbot: the indexing robot.
#include "platform/atomic_file.h"
#include "robot/robot_main.h"

int main(int argc, char** argv) {
  // Everything this program writes is the user's private data.
  orvix::restrictFileCreationMask();
  return orvix::robot::robotMain(argc, argv);
}
