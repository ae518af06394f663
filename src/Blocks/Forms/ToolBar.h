#pragma once
// The tool bars of the diagram windows: buttons with their caption below the glyph, in
// panels captioned by a strip below them.

#include <QString>

#include <vector>

class QToolButton;
class QWidget;

// A tool-bar button of 55 x 42 named `name`; `toggle` makes it checkable.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& caption, bool toggle,
                            const QString& hint = {});
// A panel holding `buttons` in a row (they move into it) with `caption` in a strip below.
QWidget* MakeToolPanel(QWidget* parent, const QString& caption, const std::vector<QToolButton*>& buttons);
