#pragma once
// TImageConverter: a picture window with two halves. The left shows a picture loaded
// with "Open" (the last path is kept in the settings file, section "ImageConverter",
// key "PathLeft") and its size; "Convert" makes an output picture of the same size,
// which the right half shows. The conversion itself is not defined yet: the output
// stays blank, and "Save" and "Save as..." do nothing.
//
// GUI thread only.

#include <QDialog>
#include <QImage>

class QLabel;
class QWidget;

class TImageConverter : public QDialog {
  Q_OBJECT

public:
  // projectFolder: where the open dialog starts when no picture was opened before.
  TImageConverter(QWidget* owner, const QString& projectFolder);

  // Loads the picture into the left half, stores its path and shows its size; false
  // (nothing changed) when the file holds no picture this program reads.
  bool LoadPicture(const QString& path);
  // The output picture: blank, of the left picture's size.
  void Convert();

  const QImage& Picture() const { return FPicture; }
  const QImage& Output() const { return FOutput; }
  QString SizeText() const;

private:
  void OpenClicked();

  QString FStartFolder;
  QImage FPicture;
  QImage FOutput;
  QLabel* FImage = nullptr;
  QLabel* FLabel = nullptr;
  QWidget* FPaintBox = nullptr;
};
