// The text a tool tip shows: Qt renders a tip as rich text when it looks
// like markup, as it is otherwise. Shared by the tests of the assistants'
// rows and buttons whose tips show feed texts.
#pragma once

#include <QString>
#include <QTextDocument>

namespace orvix::assistants::testing {

inline QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

}  // namespace orvix::assistants::testing
