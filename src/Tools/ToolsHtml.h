#pragma once
// The tools' mini-HTML shown in Qt rich text. Beyond MiniHtmlToRichText (colour names)
// it turns the tags Qt's rich text does not know into ones it does:
// - <font color=.. bgcolor=.. size=N face=..> into a span with CSS (size in pixels);
// - <p ... bgcolor=..> into a paragraph with a background;
// - <ind x="N">: text before it in a cell N pixels wide, text after it beside it; at
//   the start of a line, the run up to the next <br> indented by N pixels.
//
// GUI thread only (QString work, no widgets).

#include <QString>

QString ToolsHtmlToRichText(const QString& html);
