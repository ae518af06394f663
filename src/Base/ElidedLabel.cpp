#include "Base/ElidedLabel.h"

#include "Base/RichText.h"

#include <QFontMetrics>
#include <QtMath>
#include <QTextDocument>

#include <algorithm>

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(1);
}

void TElidedLabel::SetText(const QString& text) {
  const bool changed = text != FFullText;
  FFullText = text;
  Elide();
  // The size hint follows the whole text, also when the part shown stays the same.
  if (changed) updateGeometry();
}

QSize TElidedLabel::minimumSizeHint() const {
  return QSize(1, QLabel::minimumSizeHint().height());
}

QSize TElidedLabel::sizeHint() const {
  // The width that shows the whole text uncut: the text's own width and the room
  // Elide keeps free beside it.
  int text = 0;
  if (IsRich()) {
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    document.setHtml(FFullText);
    text = OneLineWidth(document);
  } else {
    text = qCeil(QFontMetricsF(font()).horizontalAdvance(FFullText));  // as elidedText measures
  }
  const int around = width() - contentsRect().width() + 2 * margin() + 2 * indent() + 4;
  return QSize(FFullText.isEmpty() ? 0 : text + around, QLabel::minimumSizeHint().height());
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

bool TElidedLabel::IsRich() const {
  return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(FFullText));
}

void TElidedLabel::Elide() {
  const int room = contentsRect().width() - 2 * margin() - 2 * indent() - 4;
  if (!IsRich()) {
    const QString shown = fontMetrics().elidedText(FFullText, Qt::ElideRight, std::max(room, 0));
    FElided = shown != FFullText;
    QLabel::setText(shown);
    return;
  }
  QTextDocument document;
  document.setDefaultFont(font());
  document.setDocumentMargin(0);
  document.setHtml(FFullText);
  FElided = ElideRichText(document, room);
  QLabel::setText(FElided ? document.toHtml() : FFullText);
}
