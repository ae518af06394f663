#pragma once
// The shell's HTML labels take the program's mini-HTML: the tags of Qt's rich text
// (<b>, <i>, <u>, <font>, <a href>, <br>, ...) with colours that may also be written as
// the program's colour names ("clRed", "clWebOrange", "clWindowText"), and backgrounds
// given as bgcolor of <font> and <p>. MiniHtmlToRichText turns those colour values into
// "#RRGGBB" and those backgrounds into the tag's CSS ("background-color:#RRGGBB;", in
// its style attribute), so that Qt's rich text shows them. Inside a font run with a
// background the blanks that Qt would drop become non-breaking spaces, so that they keep
// their width: all of a run that is blanks alone (a swatch "<font bgcolor=..>  </font>"
// shows) and all but the first of two or more in a row; a single blank between words
// stays a place where a line may break. A bgcolor that is no colour is left out (the
// tag shows on the background around it); other text passes unchanged.

#include <QString>

QString MiniHtmlToRichText(const QString& html);
