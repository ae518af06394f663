#pragma once
// One-line rich texts as the labels and item views that cut them lay them out.
// - SetOneLineHtml: the program's mini-HTML (colour names converted by
//   MiniHtmlToRichText) as a document on one line, without margin, its blanks as
//   written (an item text such as a source line keeps its indentation).
// - OneLineWidth: the width a document takes on one line.
// - ElideRichText: cuts a one-line document at the right so that, with "…" behind the
//   part kept, it is at most the given width; the ellipsis takes the format of the last
//   character kept, so colours and bold go on up to the cut. Returns false, leaving the
//   document whole, when it fits as it is.
//
// GUI thread only (QTextDocument layouts need the application's fonts).

class QString;
class QTextDocument;

void SetOneLineHtml(QTextDocument& document, const QString& html);
bool ElideRichText(QTextDocument& document, int width);
int OneLineWidth(QTextDocument& document);
