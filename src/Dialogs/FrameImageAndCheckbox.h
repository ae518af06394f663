#pragma once
// TFrameImageAndCheckbox: a 16-pixel-wide picture at the left and a check box (checked
// when created). The status-code window places one per category of code indexes as its
// filter; the frame itself has no behaviour.

#include <QtWidgets/QFrame>

class QCheckBox;
class QLabel;

class TFrameImageAndCheckbox : public QFrame {
  Q_OBJECT
public:
  explicit TFrameImageAndCheckbox(QWidget* parent = nullptr);

  QLabel* Image() const { return FImage; }
  QCheckBox* CheckBox() const { return FCheckBox; }

private:
  QLabel* FImage;
  QCheckBox* FCheckBox;
};
