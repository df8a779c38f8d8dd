/*
 * Drives the two search fields with simulated key presses and checks what they ask, show and
 * report. The completion tests share a fixture whose field is wired to a table source: typed keys
 * make the field ask the source, the source logs the wildcard, and the test then compares the log,
 * the text and the selection. The plain field tests read the delegate's counters, the repaint
 * counter and the resulting geometry instead.
 */
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "ui/controls/search_field.h"

namespace orvix::ui {
namespace {

// Answers from a table of wildcard → completion and records every question.
struct TableSource : CompletingSearchFieldDataSource {
  QMap<QString, QString> answers;
  QStringList asked;
  QString completionForWildcard(SearchField*, const QString& wildcard) override {
    // The question is logged before the lookup, so words without an answer show up in the log too.
    asked << wildcard;
    // A wildcard missing from the table gives a null string, which the field takes as no
    // completion.
    return answers.value(wildcard);
  }
};

struct Recorder : SearchFieldDelegate {
  int changes = 0, clears = 0;
  void searchFieldDidChange(SearchField*) override { ++changes; }
  void didClearSearchField(SearchField*) override { ++clears; }
};

struct CompletionTest : ::testing::Test {
  CompletingSearchField field;
  TableSource source;
  void SetUp() override {
    field.setDataSource(&source);
    field.show();
    field.setFocus();
  }
  // Keys arrive one character at a time, so a completion can run after each letter and the next
  // letter replaces its selected tail.
  void type(const QString& text) { QTest::keyClicks(&field, text); }
};

TEST_F(CompletionTest, AsksForTheLastWordWithItsWildcard) {
  type(QStringLiteral("b"));
  type(QStringLiteral("o"));
  // A single letter must be followed by at least one more character, hence "b?*"; from two letters
  // on a plain "*" is enough.
  EXPECT_EQ(source.asked, (QStringList{QStringLiteral("b?*"), QStringLiteral("bo*")}));
}

TEST_F(CompletionTest, CompletionTable) {
  // A longer answer adds its tail in lower case: "bar" with "Barcelona" gives "bar" + "celona". An
  // answer equal to the word, one with another beginning and a null one leave the text as typed.
  struct Row {
    QString typed, answer, text, selected;
  } rows[] = {
      {QStringLiteral("foo bar"), QStringLiteral("Barcelona"), QStringLiteral("foo barcelona"), QStringLiteral("celona")},
      {QStringLiteral("foo bar"), QStringLiteral("Bar"), QStringLiteral("foo bar"), QString()},
      {QStringLiteral("foo bar"), QStringLiteral("bazaar"), QStringLiteral("foo bar"), QString()},
      {QStringLiteral("foo bar"), QString(), QStringLiteral("foo bar"), QString()},  // none (a busy index)
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer.toStdString());
    field.clear();
    source.answers.clear();
    // Only "bar*" gets an answer, so the questions on the way there ("fo*", "b?*", "ba*") change
    // nothing.
    if (!r.answer.isNull()) source.answers[QStringLiteral("bar*")] = r.answer;
    // Made anew for each row, so the count covers that row's typing only.
    QSignalSpy actions(&field, &SearchField::action);
    type(r.typed);
    EXPECT_EQ(field.text(), r.text);
    EXPECT_EQ(field.selectedText(), r.selected);
    EXPECT_EQ(actions.count(), r.selected.isEmpty() ? 0 : 1);  // sent after a completion
  }
}

TEST_F(CompletionTest, NeverAfterDeletionOnNumbersOrOverASelection) {
  // Numbers, and text ending in punctuation or a blank, ask nothing at their last character.
  const QStringList fooAsks{QStringLiteral("f?*"), QStringLiteral("fo*"), QStringLiteral("foo*")};
  // "2024" holds no letter at any length and asks nothing, while "foo." and "foo " ask for the
  // three letters and stop at the last character.
  for (const auto& [text, asks] : {std::pair{QStringLiteral("2024"), QStringList{}},
                                   std::pair{QStringLiteral("foo."), fooAsks},
                                   std::pair{QStringLiteral("foo "), fooAsks}}) {
    field.clear();
    source.asked.clear();
    type(text);
    EXPECT_EQ(source.asked, asks) << text.toStdString();
  }
  source.asked.clear();
  field.setText(QStringLiteral("books"));
  field.setCursorPosition(5);
  // Neither setting the text from code nor deleting a character may ask, although "book" on its
  // own would qualify.
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), QStringLiteral("book"));
  EXPECT_TRUE(source.asked.isEmpty());
  // The deletion holds back only its own change; the next typed letter asks again, with the whole
  // word.
  type(QStringLiteral("s"));
  EXPECT_EQ(source.asked, QStringList{QStringLiteral("books*")});

  // Typing on over the selected tail replaces it and completes anew; with
  // part of the text selected nothing is asked.
  source.asked.clear();
  field.setText(QStringLiteral("abc def"));
  // "def" is a fit last word, so it is the selection of "abc" alone that makes complete() return
  // false.
  field.setSelection(0, 3);
  EXPECT_FALSE(field.complete());
  EXPECT_TRUE(source.asked.isEmpty());
}

TEST(SearchFieldTest, CancelButtonEscapeProgressAndToolbarFrame) {
  SearchField field;
  EXPECT_FALSE(field.isCancelButtonVisible());
  field.setShowAlwaysCancelButton(true);
  EXPECT_TRUE(field.isCancelButtonVisible());
  Recorder delegate;
  field.setDelegate(&delegate);
  field.setText(QStringLiteral("query"));
  field.cancelAction()->trigger();
  EXPECT_EQ(field.text(), QString());
  EXPECT_EQ(delegate.clears, 1);

  // Escape without a delegate on an empty field changes nothing.
  SearchField plain;
  plain.show();
  QSignalSpy changed(&plain, &QLineEdit::textChanged);
  QTest::keyClick(&plain, Qt::Key_Escape);
  EXPECT_EQ(changed.count(), 0);

  EXPECT_EQ(plain.progressValue(), -1.0);
  // The bar is not drawn while the field has the focus, so the focus goes before the repaints are
  // counted.
  plain.clearFocus();
  plain.setProgressValue(0.5);
  // Setting the same value again must not ask for a second repaint.
  plain.setProgressValue(0.5);
  EXPECT_EQ(plain.progressRepaints(), 1);
  plain.setProgressValue(-1);
  // Going back to -1 takes one more repaint, to remove the bar.
  EXPECT_EQ(plain.progressRepaints(), 2);

  QMainWindow window;
  auto* bar = window.addToolBar(QStringLiteral("tools"));
  auto* holder = new QWidget;
  holder->resize(300, 30);
  auto* inBar = new SearchField(holder);
  inBar->setObjectName(QStringLiteral("searchField"));
  bar->addWidget(holder);
  // The frame is derived from the parent's width, so that width is set again after the tool bar
  // has taken the holder in.
  holder->resize(300, 30);
  inBar->setFrame(QRect(50, 3, 80, 22));
  // x becomes 12 and the width 300 - 24 = 276, whatever was asked for; y 3 and height 22 are kept.
  EXPECT_EQ(inBar->geometry(), QRect(12, 3, 276, 22));
  EXPECT_EQ(toolbarSearchField(&window), inBar);
  EXPECT_EQ(visibleToolbarSearchField(&window), nullptr);  // the window is not shown
}

TEST(SearchFieldTest, UpOrDownOpensTheSearchMenuWithoutSelectionModifiers) {
  struct MenuField : SearchField {
    int opened = 0;
    // Counts the openings in place of showing a menu.
    void popUpMenu(QMenu*) override { ++opened; }
  };
  MenuField field;
  field.show();
  field.activateWindow();
  field.setFocus();
  // Lets the activation and focus events arrive first, as the keys count only in a focused field.
  QApplication::processEvents();
  QTest::keyClick(&field, Qt::Key_Down);
  EXPECT_EQ(field.opened, 0);  // no menu yet
  // Destroyed before the field, whose QPointer to it then turns null.
  QMenu menu;
  menu.addAction(QStringLiteral("Recent"));
  field.setSearchMenuTemplate(&menu);
  QTest::keyClick(&field, Qt::Key_Down);
  QTest::keyClick(&field, Qt::Key_Up, Qt::AltModifier);  // Option alone is no selection modifier
  QTest::keyClick(&field, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&field, Qt::Key_Left);
  // Plain Down and Alt+Up count; Shift+Up extends a selection and Left is no menu key.
  EXPECT_EQ(field.opened, 2);
}

}  // namespace
}  // namespace orvix::ui
