#pragma once
// The shell's HTML labels take the program's mini-HTML: the tags of Qt's rich text
// (<b>, <i>, <u>, <font>, <a href>, <br>, ...) with colours that may also be written as
// the program's colour names ("clRed", "clWebOrange", "clWindowText"), and backgrounds
// given as bgcolor of <font> and <p>. MiniHtmlToRichText turns those colour values into
// "#RRGGBB" and those backgrounds into the tag's CSS ("background-color:#RRGGBB;", in
// its style attribute), so that Qt's rich text shows them; other text passes unchanged.

#include <QString>

QString MiniHtmlToRichText(const QString& html);
