// orvixvesmorbot: the indexing robot.
#include "robot/robot_main.h"

int main(int argc, char** argv) { return orvix::robot::robotMain(argc, argv); }
