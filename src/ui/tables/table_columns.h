// Table columns as plain descriptors that a TableView applies to its
// header: identifier, title, widths and limits, resizability and
// editability. Copies are faithful by value. Fixed widths can be computed
// from a template text, in particular for a short date and time in the
// user's locale.
#pragma once

#include <QFont>
#include <QString>

namespace orvix::ui {

// The widths, limits and switches a column is made with.
struct TableColumnSettings {
  double width = 100;     // the column's width
  double minWidth = 10;   // the narrowest the column may be
  double maxWidth = 1e6;  // the widest the column may be
  bool resizable = true;  // the user and the table may resize the column
  bool editable = false;  // the column's cells can be edited in place
};

struct TableColumn {
  QString identifier;
  QString title;
  double width = 100;
  double minWidth = 10;
  double maxWidth = 1e6;
  bool resizable = true;  // by the user and with the table
  bool editable = false;
  bool hidden = false;

  TableColumn() = default;
  TableColumn(const QString& id, const QString& t, bool isResizable, bool isEditable)
      : identifier(id), title(t), resizable(isResizable), editable(isEditable) {}
  TableColumn(const QString& id, const QString& t, const TableColumnSettings& settings)
      : identifier(id),
        title(t),
        width(settings.width),
        minWidth(settings.minWidth),
        maxWidth(settings.maxWidth),
        resizable(settings.resizable),
        editable(settings.editable) {}

  // Minimum, maximum and width all become the value, in that order: the user
  // cannot resize the column.
  void setFixWidth(double value);
  // The width of the template text in the font, rounded down, plus margin.
  void setFixWidthUsingTemplate(const QString& text, const QFont& font, double margin);
  void setFixWidthForShortDateAndTime(const QFont& font, double margin);

  // <TableColumn "Title": identifier>
  QString description() const;
  bool operator==(const TableColumn&) const = default;
};

// 31 December 2007, 10:59:59 local time in the user's short date-and-time
// format (or "00:00:0000 00-00-00" when the locale gives nothing), measured
// in the font, rounded down, plus the margin (at least 2).
double widthForShortDateAndTime(const QFont& font, double margin);

}  // namespace orvix::ui
