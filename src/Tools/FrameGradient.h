#pragma once
// TFrameGradient: a narrow, tall editor of a colour gradient (Tools/Gradient.h): a scale
// of the value range on the left, the colour bar, and a column of stops as swatches. A
// stop other than the first and the last is dragged with the mouse; a double click
// chooses a colour for the selected stop or adds a stop where the mouse went down; the
// context menu deletes a stop (with one step of undo), applies a preset and copies the
// stops. Every change of the stops sets the gradient's changed flag, which the owner
// polls and clears.
//
// GUI thread only.

#include "Tools/Gradient.h"

#include <QWidget>

#include <functional>
#include <memory>

class QColor;
class QMenu;

class TFrameGradient : public QWidget {
  Q_OBJECT

public:
  explicit TFrameGradient(QWidget* parent = nullptr);
  ~TFrameGradient() override;

  TGradient& Gradient() { return FGradient; }
  // Stores the range and repaints the scale when either value differs.
  void SetRange(double maximum, double minimum);
  void FillColorTable(std::uint32_t* table, int n) const { FGradient.FillColorTable(table, n); }

  // The y of a position on the bar and back (bar height H: y = trunc(H - 8 - (H - 16) p)).
  int PositionToY(double position) const;
  double YToPosition(int y) const;

  // The stop column's mouse, in its own coordinates.
  void StopMouseDown(int x, int y);
  void StopMouseMove(int x, int y);
  void StopMouseUp();
  void StopDoubleClick();
  void DeleteSelected();
  void UndoDelete();
  void ApplyPreset(TGradient::TPreset preset);

  TGradient::TItem* Selected() const { return FSelected; }
  bool CanUndo() const { return FDeleted != nullptr; }
  QMenu* Menu() const { return FMenu; }
  // The colour dialog's answer; tests replace it. Gets the current colour and the custom
  // colour lines ("ColorA=BBGGRR"...), returns false when cancelled.
  std::function<bool(QColor& color, const QStringList& customColors)> ChooseColor;

  QWidget* ScaleBox() const { return FScale; }
  QWidget* BarBox() const { return FBar; }
  QWidget* StopBox() const { return FStops; }

  void PaintScale(QPainter& painter);
  void PaintBar(QPainter& painter);
  void PaintStops(QPainter& painter);

private:
  void Repaint();

  TGradient FGradient;
  TGradient::TItem* FSelected = nullptr;
  std::unique_ptr<TGradient::TItem> FDeleted;
  int FSkipMouseDown = 0;
  bool FDragging = false;
  int FDownX = 0, FDownY = 0;
  QWidget* FScale = nullptr;
  QWidget* FBar = nullptr;
  QWidget* FStops = nullptr;
  QMenu* FMenu = nullptr;
};
