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

// The text a button shows: "&&" is one "&", a lone "&" marks the next letter
// as the shortcut and is not shown.
inline QString shownButtonText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) == u'&') {
      if (i + 1 < text.size() && text.at(i + 1) == u'&') shown += u'&';
      ++i;
      if (i < text.size() && text.at(i) != u'&') shown += text.at(i);
      continue;
    }
    shown += text.at(i);
  }
  return shown;
}

}  // namespace orvix::assistants::testing
