#include "Base/RichTextDelegate.h"

#include "Base/MiniHtml.h"
#include "Base/RichText.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>
#include <QtMath>

#include <algorithm>
#include <vector>

namespace {

QStyle* StyleOf(const QStyleOptionViewItem& option) {
  return option.widget ? option.widget->style() : QApplication::style();
}

QPalette::ColorGroup GroupOf(const QStyleOptionViewItem& option) {
  if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
  return (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

// Selected: text colours give way to the highlighted-text colour (the paint context's
// text colour); parts on a background of their own keep it and get the normal text
// colour where they have none.
void UseSelectionColours(QTextDocument& document, const QColor& normalText) {
  struct TRange {
    int Start;
    int Length;
    QTextCharFormat Format;
  };
  std::vector<TRange> ranges;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QTextCharFormat format = fragment.charFormat();
      if (format.hasProperty(QTextFormat::BackgroundBrush)) {
        if (format.hasProperty(QTextFormat::ForegroundBrush)) continue;
        format.setForeground(normalText);
      } else if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        format.clearForeground();
      } else {
        continue;
      }
      ranges.push_back({fragment.position(), fragment.length(), format});
    }
  }
  QTextCursor cursor(&document);
  for (const TRange& range : ranges) {
    cursor.setPosition(range.Start);
    cursor.setPosition(range.Start + range.Length, QTextCursor::KeepAnchor);
    cursor.setCharFormat(range.Format);
  }
}

}  // namespace

TRichTextDelegate::TRichTextDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QRect TRichTextDelegate::TextRect(const QStyleOptionViewItem& option) const {
  // The style lays the text out beside icon and check box; the text needs to be there
  // for it to give the text its room.
  QStyleOptionViewItem opt = option;
  if (opt.text.isEmpty()) opt.text = QStringLiteral(" ");
  QStyle* style = StyleOf(opt);
  const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
  // The margin the style keeps on either side of an item's text.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
  return rect.adjusted(margin, 0, -margin, 0);
}

bool TRichTextDelegate::ItemDocument(QTextDocument& document, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  document.setDefaultFont(opt.font);
  SetOneLineHtml(document, opt.text);
  const bool cut = ElideRichText(document, TextRect(opt).width());
  if (opt.state & QStyle::State_Selected)
    UseSelectionColours(document, opt.palette.color(GroupOf(opt), QPalette::Text));
  return cut;
}

void TRichTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QTextDocument document;
  ItemDocument(document, option, index);
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QRect text = TextRect(opt);
  // Background, selection, icon, check box and focus frame as for a plain item.
  opt.text.clear();
  StyleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

  const bool selected = opt.state & QStyle::State_Selected;
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = opt.palette;
  context.palette.setColor(QPalette::Text,
                           opt.palette.color(GroupOf(opt), selected ? QPalette::HighlightedText : QPalette::Text));
  painter->save();
  painter->setClipRect(text, Qt::IntersectClip);
  const int height = qCeil(document.size().height());
  painter->translate(text.left(), text.top() + (text.height() - height) / 2);
  document.documentLayout()->draw(painter, context);
  painter->restore();
}

QSize TRichTextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  QTextDocument document;
  document.setDefaultFont(opt.font);
  SetOneLineHtml(document, opt.text);
  // The style's size of the row with the text as plain text, widened or narrowed to the
  // rich text's own width and made taller where the rich text is.
  opt.text = document.toPlainText();
  QSize size = StyleOf(opt)->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
  const QFontMetrics metrics(opt.font);
  const int plain = opt.text.isEmpty() ? 0 : metrics.horizontalAdvance(opt.text);
  size.rwidth() += qCeil(document.idealWidth()) - plain;
  size.rheight() += std::max(0, qCeil(document.size().height()) - metrics.height());
  return size;
}

bool TRichTextDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (event && event->type() == QEvent::ToolTip && index.isValid() && !index.data(Qt::ToolTipRole).isValid()) {
    QTextDocument document;
    if (ItemDocument(document, option, index)) {
      QStyleOptionViewItem opt = option;
      initStyleOption(&opt, index);
      QToolTip::showText(event->globalPos(),
                         QStringLiteral("<div style=\"white-space:pre\">") + MiniHtmlToRichText(opt.text) +
                             QStringLiteral("</div>"),
                         view, option.rect);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}
