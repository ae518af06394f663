/*
 * Lays rich text out on one line, measures it and shortens it to a width. ElideRichText tries its
 * cuts on clones measured by OneLineWidth and changes the caller's document only once the best cut
 * is known.
 */
#include "Base/RichText.h"

#include "Base/MiniHtml.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QtMath>

#include <memory>

namespace {

const QString Ellipsis = QStringLiteral("\u2026");

// Replaces everything from the position on by the ellipsis.
void CutAt(QTextDocument& document, int position) {
  QTextCursor cursor(&document);
  cursor.setPosition(position);
  cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.insertText(Ellipsis);
}

}  // namespace

void SetOneLineHtml(QTextDocument& document, const QString& html) {
  document.setDocumentMargin(0);
  QTextOption option = document.defaultTextOption();
  option.setWrapMode(QTextOption::NoWrap);
  document.setDefaultTextOption(option);
  // A block around the text keeps its blanks.
  document.setHtml(QStringLiteral("<div style=\"white-space:pre\">") + MiniHtmlToRichText(html) +
                   QStringLiteral("</div>"));
  document.setTextWidth(-1);
}

bool ElideRichText(QTextDocument& document, int width) {
  if (OneLineWidth(document) <= width) return false;
  // The longest start of the text that fits with the ellipsis behind it.
  const int length = document.characterCount() - 1;
  // A binary search: of 10 characters where 6 fit, it tries 5, 8, 6 and 7. When nothing fits, fits
  // stays 0 and the ellipsis stands alone, even if wider than width.
  int fits = 0, low = 0, high = length;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const std::unique_ptr<QTextDocument> trial(document.clone());
    // The trial must be laid out with the document's own settings, or its width would not hold for
    // the final cut.
    trial->setDefaultFont(document.defaultFont());
    trial->setDocumentMargin(document.documentMargin());
    trial->setDefaultTextOption(document.defaultTextOption());
    CutAt(*trial, middle);
    if (OneLineWidth(*trial) <= width) {
      fits = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  CutAt(document, fits);
  return true;
}

int OneLineWidth(QTextDocument& document) {
  // Drops any text width set before, so that no wrapping narrows the result; a fraction is rounded
  // up.
  document.setTextWidth(-1);
  return qCeil(document.idealWidth());
}
