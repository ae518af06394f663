#pragma once
// Long words made breakable for a label that wraps: a path or another long run without
// a blank would otherwise set the label's least width (a message box then grows wider
// than the screen). A zero-width space (U+200B, a place where a line may break, shown
// as nothing) goes after each separator of such a word ("/", "\", "_", "-", ".", ",",
// ":", ";", "=", "&") and into each run of MaxRun characters without one.
//
// The break points are the label's, not the text's: what a person copies from a label
// that shows such a text (Ctrl+C, the context menu's Copy, and on X11 the selection
// that a middle click pastes) is the text without them, so that a copied path names
// its file. SetLabelText gives a label both.
#include <QString>

class QLabel;

namespace BreakableText {

inline constexpr int MaxRun = 24;

// The text with its long words made breakable. In rich text (html) the tags and
// entities stay as they are; only the text between them changes.
QString Of(const QString& text, bool html);

// Shows the text in the label with its long words breakable (Of), and makes what is
// copied from the label's selection, to the clipboard or to the X11 selection, the
// text without the break points. Call it again for each new text. GUI thread only.
void SetLabelText(QLabel& label, const QString& text, bool html);

// The text the label shows without the break points: the text last given to
// SetLabelText while the label still shows it, else the label's own text without
// zero-width spaces.
QString LabelText(const QLabel& label);

}  // namespace BreakableText
