#pragma once
// The button row at the foot of a tool dialog: the default button and a second one,
// right-aligned, each with its caption and object name.

class QHBoxLayout;
class QPushButton;
class QString;
class QWidget;

struct TToolsButtonRow {
  QHBoxLayout* Layout;  // to be added to the dialog's layout, which then owns it
  QPushButton* Default;
  QPushButton* Other;
};

TToolsButtonRow ToolsButtonRow(QWidget* parent, const QString& defaultCaption, const QString& defaultName,
                               const QString& otherCaption, const QString& otherName);
