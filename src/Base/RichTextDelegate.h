#pragma once
// TRichTextDelegate: the item delegate of views whose item texts are the program's
// mini-HTML (the global find's tree of hits, ...). An item's display text is shown as
// the rich text it is, its colour names ("clBlue") turned into colours by
// MiniHtmlToRichText, on one line with its blanks as written:
// - a text wider than its cell is cut at the right with "…", keeping the formats of the
//   part that shows; the item's tool tip (when it has none of its own) then shows it whole;
// - the size hint is the room the whole text wants (at least the height of a plain row);
// - a selected item shows in the selection's colours: its text in the highlighted-text
//   colour, except parts with a background of their own (a highlighted hit), which keep
//   their colours, so that they stay readable.
// Icons, check boxes, backgrounds and the focus frame are drawn by the style as for
// plain items. Item texts are HTML: a view that puts outside text into them escapes it.
//
// GUI thread only.

#include <QStyledItemDelegate>

class QTextDocument;

class TRichTextDelegate : public QStyledItemDelegate {
  Q_OBJECT

public:
  explicit TRichTextDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The document that paint draws for the item in its option's rectangle (option as the
  // view passes it): the item's text, cut to the room of the cell, in the selection's
  // colours when the item is selected. Returns whether the text was cut.
  bool ItemDocument(QTextDocument& document, const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
  // The room of the text inside the cell.
  QRect TextRect(const QStyleOptionViewItem& option) const;
};
