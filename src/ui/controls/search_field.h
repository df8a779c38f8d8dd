// The toolkit's search fields on QLineEdit: `SearchField` with a thin
// progress bar behind its text, a cancel button that can stay visible on an
// empty field, a search menu that Up or Down opens, and a fixed frame in a
// tool bar; `CompletingSearchField`, which completes the last typed word
// from a data source while the user types, the added part selected so that
// typing on replaces it.
//
//   auto* field = new CompletingSearchField(panel);
//   field->setDataSource(&controller);          // completionForWildcard("bo*") → "Book"
//   connect(field, &SearchField::action, ...);  // Return, or every change when live
//
// Main thread only.
#pragma once

#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <functional>

class QMainWindow;

namespace orvix::ui {

class SearchField;

// What a search field tells its delegate (both optional).
class SearchFieldDelegate {
 public:
  virtual ~SearchFieldDelegate() = default;
  // After every change of the text by the user.
  virtual void searchFieldDidChange(SearchField*) {}
  // The cancel button or Escape emptied the field.
  virtual void didClearSearchField(SearchField*) {}
};

class SearchField : public QLineEdit {
  Q_OBJECT
 public:
  explicit SearchField(QWidget* parent = nullptr);
  ~SearchField() override;

  // A field with the regular size, the system font, sending the whole
  // search string (the action only on Return).
  static SearchField* searchField(QWidget* parent = nullptr);
  static SearchField* searchFieldWithMenuTemplate(QMenu* menu, SearchFieldDelegate* delegate,
                                                  QWidget* parent = nullptr);

  SearchFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(SearchFieldDelegate* delegate) { delegate_ = delegate; }

  // -1 (after construction): no bar. Values below 0 or of 1 and more draw
  // no bar; the bar is not drawn while the field has the focus.
  double progressValue() const { return progressValue_; }
  void setProgressValue(double value);
  // Repaints requested by setProgressValue (for tests).
  int progressRepaints() const { return progressRepaints_; }

  // The placeholder text ("" when none).
  QString alternateStringValue() const { return placeholderText(); }
  void setAlternateStringValue(const QString& text);
  bool showAlwaysCancelButton() const { return showAlwaysCancelButton_; }
  void setShowAlwaysCancelButton(bool yes);
  bool isCancelButtonVisible() const;
  QAction* cancelAction() const { return cancelAction_; }
  QMenu* searchMenuTemplate() const { return searchMenu_; }
  void setSearchMenuTemplate(QMenu* menu);

  // Whole string: the action fires on Return only; otherwise also after
  // every change the user makes.
  bool sendsWholeSearchString() const { return sendsWholeSearchString_; }
  void setSendsWholeSearchString(bool yes) { sendsWholeSearchString_ = yes; }

  // Inside a tool bar the frame becomes x 12 and width (parent width - 24),
  // keeping y and height.
  virtual void setFrame(const QRect& frame);
  // The user changed the text: the delegate hears of it.
  virtual void textDidChange();
  // Up or Down with the field focused and no selection or menu modifier
  // opens the search menu; true when handled.
  virtual bool performKeyEquivalent(QKeyEvent* event);
  // Opens `menu` under the field.
  virtual void popUpMenu(QMenu* menu);
  // The cancel button or Escape: empties the field and tells the delegate.
  virtual void didCancelSearch();

  // Sends the field's action.
  void sendAction() {
    sentDuringChange_ = true;
    emit action();
  }

 signals:
  void action();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateCancelButton();
  void userEdited();
  SearchFieldDelegate* delegate_ = nullptr;
  bool sentDuringChange_ = false;
  double progressValue_ = -1.0;
  int progressRepaints_ = 0;
  bool showAlwaysCancelButton_ = false;
  bool sendsWholeSearchString_ = true;
  QAction* cancelAction_ = nullptr;
  QAction* menuAction_ = nullptr;
  QPointer<QMenu> searchMenu_;
  QColor base_;
};

// The data source of a completing field.
class CompletingSearchFieldDataSource {
 public:
  virtual ~CompletingSearchFieldDataSource() = default;
  // The completion of a word with its wildcard ("b?*", "bo*"), or null.
  virtual QString completionForWildcard(SearchField* field, const QString& wildcard) = 0;
};

class CompletingSearchField : public SearchField {
  Q_OBJECT
 public:
  explicit CompletingSearchField(QWidget* parent = nullptr);
  ~CompletingSearchField() override;

  CompletingSearchFieldDataSource* dataSource() const { return dataSource_; }
  void setDataSource(CompletingSearchFieldDataSource* source) { dataSource_ = source; }
  bool sendSearchStringAfterCompletion() const { return sendAfterCompletion_; }
  void setSendSearchStringAfterCompletion(bool yes) { sendAfterCompletion_ = yes; }

  // Completes the last word (see the file comment); true when it did.
  bool complete();
  void textDidChange() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CompletingSearchFieldDataSource* dataSource_ = nullptr;
  bool didDelete_ = false;
  bool sendAfterCompletion_ = true;
};

// Completes the last word of a line edit as a completing field does: no
// completion while text is selected, when the text does not end in a
// letter or digit, or when its last word holds no letter; the wildcard is
// the word with "?*" (one character) or "*"; the answer must be longer than
// the word and begin with it ignoring case. The added part is appended in
// lower case (the index keeps words in upper case) and selected, so that
// typing on replaces it. True when the field was completed.
bool completeLastWord(QLineEdit& field, const std::function<QString(const QString& wildcard)>& completionForWildcard);

// The search field of a main window's tool bar: the widget named
// "searchField" in one of its tool bars (null without one); the visible
// form only when it is shown.
SearchField* toolbarSearchField(QMainWindow* window);
SearchField* visibleToolbarSearchField(QMainWindow* window);

}  // namespace orvix::ui
