#pragma once
// Mini draw: a workbench for the drawing code of block avatars. The code is run in a
// restricted state with the draw library and drawn live on a grid (10 ms after an edit,
// then once a second); a click on the picture inserts its coordinates into the code,
// the tool buttons insert draw calls. The matrix tool is a grid editor for a table of
// numbers.
//
// GUI thread only.

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QColor;
class QLabel;
class QTableWidget;
class QTimer;
class QToolButton;
class TDraw;
class TFrameAdvMemo;
class TLua;

// One argument of the draw call under the caret.
struct TSequenceEntry {
  int Kind = 0;  // 0 a number, 1 px(...), 2 py(...)
  double Value = 0;
  bool AtCaret = false;
};
// Splits the arguments of a call line ("draw.line(px(15), py(50))"); caret is the
// column of the caret in the trimmed line (-1: none).
std::vector<TSequenceEntry> ParseSequence(const std::string& line, int caret);
// The text a click inserts for the picture point (x, y) in zoomed pixels.
std::string PickText(int x, int y, int zoom, int offsetX, int offsetY, bool relative, bool afterParenthesis);

class TFrameMiniDraw : public QWidget {
  Q_OBJECT

public:
  explicit TFrameMiniDraw(QWidget* parent = nullptr);
  ~TFrameMiniDraw() override;

  void Reset();
  void Render();
  const QImage& Bitmap() const { return FBitmap; }
  int Zoom() const { return FZoom; }
  void ZoomIn();
  void ZoomOut();
  QString Code() const;
  void SetCode(const QString& code);
  QString StatusText() const;
  // A click at the paint box pixel.
  void PickPoint(int x, int y);
  void SetRelative(bool on);
  void SetCaret(int line, int column);
  void InsertCall(const QString& caption);
  // "draw.setColorA('clRed')" for a colour with a classic name, else with its red,
  // green and blue parts; function is "setColorA" or "setColorB".
  void InsertColor(const QString& function, const QColor& color);
  void CaretMoved();
  const std::vector<TSequenceEntry>& Sequence() const { return FSequence; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QImage FBitmap;
  std::unique_ptr<TDraw> FDraw;
  std::unique_ptr<TLua> FLua;
  std::vector<TSequenceEntry> FSequence;
  int FZoom = 2;
  QWidget* FPaintBox = nullptr;
  QCheckBox* FRelative = nullptr;
  TFrameAdvMemo* FEditor = nullptr;
  QLabel* FStatus = nullptr;
  QTimer* FTimer = nullptr;
  std::vector<QToolButton*> FTools;
};

class TDialogMiniDraw : public QDialog {
  Q_OBJECT

public:
  explicit TDialogMiniDraw(QWidget* owner);
  TFrameMiniDraw* Frame() const { return FFrame; }

private:
  TFrameMiniDraw* FFrame;
};

class TFrameMatrix : public QWidget {
  Q_OBJECT

public:
  explicit TFrameMatrix(QWidget* parent = nullptr);
  void SetSize(int columns, int rows);
  QTableWidget* Grid() const { return FGrid; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QTableWidget* FGrid;
};

class TDialogMatrix : public QDialog {
  Q_OBJECT

public:
  explicit TDialogMatrix(QWidget* owner);
  TFrameMatrix* Frame() const { return FFrame; }

private:
  TFrameMatrix* FFrame;
};
