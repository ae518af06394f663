#pragma once
// TDialogConnectionWarning: what the two warnings before a wire is drawn share (the
// type-restraint warning and the class-difference warning): a rich-text explanation at
// the top, a splitter, a picture of the output pin on the left and the input pin on the
// right, and "&Accept" (OK, the caller makes the connection) and "&Cancel".
// The picture's parts (badges, message pills, the two pin headings) are drawn by the
// helpers below so that both warnings look alike.
//
// GUI thread only.

#include <QColor>
#include <QDialog>
#include <QString>

#include <string>

class QLabel;
class QPainter;
class QPushButton;
class QSplitter;

class TDialogConnectionWarning : public QDialog {
  Q_OBJECT

public:
  // The explanation as the warning words it (HTML; empty when there is nothing to say).
  const QString& Text() const { return FText; }
  QLabel* Label() const { return FLabel; }
  QWidget* PaintBox() const { return FPaintBox; }
  QPushButton* ButtonAccept() const { return FButtonAccept; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }
  // The picture at the paint box's size (tests, control images).
  QImage Picture() const;

protected:
  TDialogConnectionWarning(QWidget* owner, int width, int height, std::string outputName, std::string inputName);
  // Shows the explanation. Its font sizes are given in points ("<font size=\"10\">"), which
  // Qt's rich text would read as the HTML size scale: the label gets them as points.
  void SetText(const QString& text);
  // Paints the picture on a white background of width w.
  virtual void PaintPicture(QPainter& painter, int w) const = 0;

  // The code font at a point size.
  static QFont CodeFont(int size);
  // A rounded rectangle w x h centred at (x, y) in the colour, the text centred on it.
  static void Badge(QPainter& painter, int x, int y, int w, int h, const QColor& color, const QString& text,
                    const QColor& textColor, bool italic = false);
  // A message pill 220 x 16 in its colour with white text.
  static void Pill(QPainter& painter, int x, int y, const QColor& color, const QString& text);
  // "Output pin '<name>' emits" on the left and "Input pin '<name>' requests" on the right.
  void Headings(QPainter& painter, int w) const;

private:
  class TPaintBox;
  QString FText;
  std::string FOutputName;
  std::string FInputName;
  QLabel* FLabel;
  QSplitter* FSplitter;
  QWidget* FPaintBox;
  QPushButton* FButtonAccept;
  QPushButton* FButtonCancel;
};
