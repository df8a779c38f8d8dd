// The program entry of the indexing robot: arguments, configuration,
// the robot object, the command loop and the exit status.
//
//   int main(int argc, char** argv) { return orvix::robot::robotMain(argc, argv); }
#pragma once

#include <QString>
#include <QStringList>

namespace orvix::robot {

// The banner ("orvixvesmorbot 1.0beta19" and a notice line) and the help.
QString bannerText();
QString helpText();

int robotMain(int argc, char** argv);

}  // namespace orvix::robot
