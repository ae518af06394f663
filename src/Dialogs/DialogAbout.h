#pragma once
// TDialogAbout: the about box. A white window with the program's picture at the left
// and, beside it, the program's caption (name and version), its maker, its licence
// (GPL-3.0-or-later) and the libraries it uses with their versions. A click anywhere
// in it (window, picture or text), Enter or Escape closes it.
//
// GUI thread only.

#include <QDialog>

class QLabel;
class QPixmap;
class QSize;

// The program's picture (a sail over the name) at a size, for the about box and the
// licence notice.
QPixmap ProgramPicture(const QSize& size);

class TDialogAbout : public QDialog {
  Q_OBJECT

public:
  // caption: the main window's caption; it replaces every "VERSION" of the text.
  TDialogAbout(QWidget* owner, const QString& caption);

  QLabel* Label() const { return FLabel; }
  QLabel* Image() const { return FImage; }
  // The text shown, with "VERSION" replaced (rich text).
  static QString Text(const QString& caption);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QLabel* FLabel;
  QLabel* FImage;
};
