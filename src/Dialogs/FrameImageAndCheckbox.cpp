/*
 * Builds a row without outer margins from a picture label and a check box; adding both to the
 * frame's layout makes the frame their owner.
 */
#include "Dialogs/FrameImageAndCheckbox.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

TFrameImageAndCheckbox::TFrameImageAndCheckbox(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("FrameImageAndCheckbox"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  FImage = new QLabel;
  FImage->setFixedWidth(16);
  layout->addWidget(FImage);
  FCheckBox = new QCheckBox;
  FCheckBox->setChecked(true);
  layout->addWidget(FCheckBox);
}
