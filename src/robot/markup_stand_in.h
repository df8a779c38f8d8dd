// A first reading of markup files for the robot's extraction, until the
// document formats' converters are wired into the extraction services:
// the file's text (UTF-8, else Latin-1), the title element, and the text
// without tags, scripts and styles, with the common entities replaced.
// Only slots of the extraction services that are still empty are filled.
#pragma once

#include <QString>

namespace orvix::robot {

QString markupTitleStandIn(const QString& markup);
QString markupTextStandIn(const QString& markup);
// Fills the empty markup slots of the process's extraction services; call
// once at start-up, before any extraction runs.
void installMarkupStandIns();

}  // namespace orvix::robot
