#include "Blocks/Forms/ToolBar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QToolButton>

QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& caption, bool toggle,
                            const QString& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setCheckable(toggle);
  button->setFixedSize(55, 42);
  if (!hint.isEmpty()) button->setToolTip(hint);
  return button;
}

QWidget* MakeToolPanel(QWidget* parent, const QString& caption, const std::vector<QToolButton*>& buttons) {
  auto* panel = new QWidget(parent);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(2, 2, 2, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(1);
  for (QToolButton* button : buttons) {
    button->setParent(panel);
    row->addWidget(button);
  }
  column->addLayout(row);
  auto* label = new QLabel(caption, panel);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral("background: palette(mid); color: palette(bright-text); font-size: 8pt;"));
  column->addWidget(label);
  return panel;
}
