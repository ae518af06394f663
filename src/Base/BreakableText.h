#pragma once
// Long words made breakable for a label that wraps: a path or another long run without
// a blank would otherwise set the label's least width (a message box then grows wider
// than the screen). A zero-width space (U+200B, a place where a line may break, shown
// as nothing) goes after each separator of such a word ("/", "\", "_", "-", ".", ",",
// ":", ";", "=", "&") and into each run of MaxRun characters without one.
#include <QString>

namespace BreakableText {

inline constexpr int MaxRun = 24;

// The text with its long words made breakable. In rich text (html) the tags and
// entities stay as they are; only the text between them changes.
QString Of(const QString& text, bool html);

}  // namespace BreakableText
