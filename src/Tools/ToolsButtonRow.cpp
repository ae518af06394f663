/*
 * Makes two push buttons as children of the given parent, puts them in a new horizontal layout and
 * hands back all three.
 */
#include "Tools/ToolsButtonRow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

TToolsButtonRow ToolsButtonRow(QWidget* parent, const QString& defaultCaption, const QString& defaultName,
                               const QString& otherCaption, const QString& otherName) {
  auto* buttons = new QHBoxLayout;
  // The stretch ahead of the buttons takes the spare width.
  buttons->addStretch(1);
  auto* first = new QPushButton(defaultCaption, parent);
  first->setObjectName(defaultName);
  first->setDefault(true);
  auto* second = new QPushButton(otherCaption, parent);
  second->setObjectName(otherName);
  buttons->addWidget(first);
  buttons->addWidget(second);
  return {buttons, first, second};
}
