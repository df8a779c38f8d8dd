/*
 * A line edit made into a search field, with a cancel button, an optional search menu, a progress
 * bar behind the text and a variant that completes words. Typing reaches userEdited, which informs
 * the delegate and then, unless the whole string is awaited, sends the action; Return sends it
 * too. Text set by code updates the cancel button but skips that path, because Qt emits textEdited
 * for user edits only. The completing variant notes deletions before the line edit handles the
 * key, then tries a completion after the change unless it was a deletion. Two lookups at the end
 * find the field in a window's tool bars.
 */
#include "ui/controls/search_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QToolBar>

#include "platform/types.h"
#include "text/character_classes.h"
#include "text/character_tables.h"
#include "text/word_separation.h"
#include "ui/controls/events.h"
#include "ui/imaging/system_fonts.h"
#include "ui/widgets/image_and_text_cell.h"
#include "ui/widgets/appearance_monitor.h"

namespace orvix::ui {

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
  // The field paints its own base so that the progress bar lies behind the
  // text: the line edit itself draws on a transparent base.
  base_ = palette().color(QPalette::Base);
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  cancelAction_ = addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
  cancelAction_->setObjectName(QStringLiteral("cancelSearch"));
  connect(cancelAction_, &QAction::triggered, this, [this] { didCancelSearch(); });
  // textChanged also fires for setText, so the button stays right when code fills or clears the
  // field.
  connect(this, &QLineEdit::textChanged, this, [this] { updateCancelButton(); });
  connect(this, &QLineEdit::textEdited, this, [this] { userEdited(); });
  connect(this, &QLineEdit::returnPressed, this, [this] { sendAction(); });
  updateCancelButton();
}

SearchField::~SearchField() = default;

SearchField* SearchField::searchField(QWidget* parent) {
  auto* field = new SearchField(parent);
  field->setFont(systemFont());
  // Fields made here send on Return rather than after each edit, as userEdited checks this
  // setting.
  field->setSendsWholeSearchString(true);
  return field;
}

SearchField* SearchField::searchFieldWithMenuTemplate(QMenu* menu, SearchFieldDelegate* delegate, QWidget* parent) {
  SearchField* field = searchField(parent);
  field->setSearchMenuTemplate(menu);
  field->setDelegate(delegate);
  return field;
}

void SearchField::setProgressValue(double value) {
  if (value == progressValue_) return;
  progressValue_ = value;
  // paintEvent draws no bar while the field has focus, so a repaint would show nothing new.
  if (!hasFocus()) {
    ++progressRepaints_;
    update();
  }
}

void SearchField::setAlternateStringValue(const QString& text) {
  setPlaceholderText(text);
  update();
}

void SearchField::setShowAlwaysCancelButton(bool yes) {
  showAlwaysCancelButton_ = yes;
  updateCancelButton();
  update();
}

bool SearchField::isCancelButtonVisible() const { return cancelAction_->isVisible(); }

void SearchField::updateCancelButton() { cancelAction_->setVisible(showAlwaysCancelButton_ || !text().isEmpty()); }

void SearchField::setSearchMenuTemplate(QMenu* menu) {
  searchMenu_ = menu;
  // The leading button is created once and then only shown or hidden. Its handler reads
  // searchMenu_ when triggered, so a later menu needs no new connection.
  if (menu && !menuAction_) {
    menuAction_ = addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    connect(menuAction_, &QAction::triggered, this, [this] {
      if (searchMenu_) popUpMenu(searchMenu_);
    });
  }
  if (menuAction_) menuAction_->setVisible(menu != nullptr);
}

void SearchField::setFrame(const QRect& frame) {
  QRect f = frame;
  bool inToolbar = false;
  // The tool bar may be any ancestor, not just the direct parent, but the width below is the
  // direct parent's.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (qobject_cast<QToolBar*>(w)) {
      inToolbar = true;
      break;
    }
  if (inToolbar) {
    const int width = parentWidget() ? parentWidget()->width() : 0;
    // Only y and height of the request survive in a tool bar: in a parent 300 wide the field gets
    // x 12 and width 276.
    f = QRect(12, frame.y(), width - 24, frame.height());
  }
  setGeometry(f);
}

void SearchField::textDidChange() {
  if (delegate_) delegate_->searchFieldDidChange(this);
}

void SearchField::userEdited() {
  // Cleared before the callbacks, so that only something that happens during this edit can hold
  // back the send below.
  sentDuringChange_ = false;
  textDidChange();
  if (!sendsWholeSearchString_ && !sentDuringChange_) sendAction();
}

bool SearchField::performKeyEquivalent(QKeyEvent* event) {
  // Shift, Control or Command alone leave the arrows to the line edit; no modifier, or Option
  // alone, goes on to the menu.
  if (selectionOrMenuModifiersPressed(modifierFlagsFromQt(event->modifiers()))) return false;
  if (!hasFocus()) return false;
  const char16_t key = pressedKey(*event);
  if (key != UpArrowFunctionKey && key != DownArrowFunctionKey) return false;
  if (!searchMenu_) return false;
  popUpMenu(searchMenu_);
  return true;
}

void SearchField::popUpMenu(QMenu* menu) {
  // popup returns at once, so performKeyEquivalent reports the key as handled while the menu is
  // still open.
  if (menu) menu->popup(mapToGlobal(QPoint(0, height())));
}

void SearchField::didCancelSearch() {
  if (delegate_) {
    // The text is cleared first, so the delegate finds an empty field. It is told even when the
    // field was empty already.
    setText(QStringLiteral(""));
    delegate_->didClearSearchField(this);
  } else if (!text().isEmpty()) {
    setText(QStringLiteral(""));
  }
}

void SearchField::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape cancels; with any modifier it goes on to the normal handling.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    didCancelSearch();
    return;
  }
  if (performKeyEquivalent(event)) return;
  QLineEdit::keyPressEvent(event);
}

bool SearchField::event(QEvent* event) {
  // Escape must reach the field even inside a dialog that would take it.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      // Accepting the override makes Qt deliver Escape as an ordinary key press, which
      // keyPressEvent then handles, instead of trying it as a shortcut.
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void SearchField::resizeEvent(QResizeEvent* event) { QLineEdit::resizeEvent(event); }

void SearchField::paintEvent(QPaintEvent* event) {
  {
    // The block ends this painter before the line edit opens its own on the same widget; two
    // active painters on one widget are not allowed.
    QPainter painter(this);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), base_);
    // The bar spans the field's bounds; not while the user edits.
    if (!hasFocus() && progressValue_ >= 0 && progressValue_ < 1)
      drawProgress(painter, progressValue_, QRectF(rect()), isDarkAquaInterfaceStyle());
  }
  QLineEdit::paintEvent(event);
}

// ---- CompletingSearchField ----

CompletingSearchField::CompletingSearchField(QWidget* parent) : SearchField(parent) {}

CompletingSearchField::~CompletingSearchField() { dataSource_ = nullptr; }

void CompletingSearchField::keyPressEvent(QKeyEvent* event) {
  // The deletion commands only note that the coming change is a deletion;
  // the line edit deletes.
  if (event == QKeySequence::Delete || event == QKeySequence::DeleteEndOfWord ||
      event == QKeySequence::DeleteEndOfLine || event == QKeySequence::DeleteCompleteLine) {
    didDelete_ = true;
  } else if (event->key() == Qt::Key_Backspace) {
    // Backspace at the start with no selection changes nothing, so no textDidChange would follow
    // to clear the flag, and the next typed letter would go without completion.
    if (hasSelectedText() || cursorPosition() > 0) didDelete_ = true;
  }
  // Must come after the flag is set: the line edit emits textEdited while it handles the key.
  SearchField::keyPressEvent(event);
}

void CompletingSearchField::textDidChange() {
  SearchField::textDidChange();
  // Completing after a deletion would put back the letters the user just removed.
  if (!didDelete_) complete();
  didDelete_ = false;
}

bool CompletingSearchField::complete() {
  if (!dataSource_) return false;
  if (!completeLastWord(*this, [this](const QString& wildcard) { return dataSource_->completionForWildcard(this, wildcard); }))
    return false;
  // Sent only when a completion was really inserted, so the action sees the completed text.
  if (sendAfterCompletion_) sendAction();
  return true;
}

// Offers the last word to the callback as a wildcard and appends what the answer adds, selected so
// that further typing replaces it. For "my re" and the answer "Report" the field becomes "my
// report" with "port" selected. False means the field was left untouched.
bool completeLastWord(QLineEdit& field, const std::function<QString(const QString& wildcard)>& completionForWildcard) {
  if (!completionForWildcard || field.hasSelectedText()) return false;
  const QString whole = field.text();
  if (whole.isEmpty()) return false;
  const char16_t last = whole.at(whole.size() - 1).unicode();
  // Text ending in a space or punctuation has no word in progress to complete.
  if (!text::characterPartOfSet(&last, 1, text::alphaNumCharacterSetRep())) return false;
  const int length = int(whole.size());
  const Range range = text::getWordRangeAtIndex(whole, NotFound);
  if (range.location == NotFound || range.length == 0) return false;
  const QString word = whole.mid(qsizetype(range.location), qsizetype(range.length));
  if (!text::containsAlphaCharacter(word)) return false;
  // A single letter asks for "a?*", a longer word for "re*".
  const QString wildcard = word + (word.size() < 2 ? QStringLiteral("?*") : QStringLiteral("*"));
  const QString completion = completionForWildcard(wildcard);
  if (completion.isNull()) return false;
  // The answer must be longer than the word, so at least one character is added.
  if (word.size() >= completion.size()) return false;
  // The answer must begin with the word, ignoring case, since only its tail is used; the typed
  // letters keep their own case.
  if (QStringView(completion).left(word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
  const QString added = completion.mid(word.size()).toLower();
  field.setText(whole + added);
  // The selection starts at the old text length, taken before setText. A field with a selection is
  // refused above, so a second call does not extend the completion.
  field.setSelection(length, int(added.size()));
  return true;
}

// ---- tool bars ----

SearchField* toolbarSearchField(QMainWindow* window) {
  if (!window) return nullptr;
  for (QToolBar* bar : window->findChildren<QToolBar*>())
    if (auto* field = bar->findChild<SearchField*>(QStringLiteral("searchField"))) return field;
  return nullptr;
}

SearchField* visibleToolbarSearchField(QMainWindow* window) {
  if (!window) return nullptr;
  for (QToolBar* bar : window->findChildren<QToolBar*>()) {
    // isVisible is false while any ancestor is hidden, so a window that is not shown yields null.
    // A hidden field does not end the search; the next bar is tried.
    if (!bar->isVisible()) continue;
    if (auto* field = bar->findChild<SearchField*>(QStringLiteral("searchField")); field && field->isVisible())
      return field;
  }
  return nullptr;
}

}  // namespace orvix::ui
