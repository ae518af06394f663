#pragma once
// TDialolgGrid: chooses the diagram frame's two grids, the position grid (an avatar's
// top-left corner snaps to it while dragged) and the size grid (its width and height
// snap to it). Each group offers "Off" (step 1), the presets 5, 25, 50, 100 and
// "User defined:" with two edits. Typing in an edit switches its group to
// "User defined:" and takes the typed number over, limited to 1..250 (the frame keeps
// each step in one byte); a text that is not a number leaves that step as it was.
//
// GUI thread only.

#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;
class TFrameDiagram;

class TDialolgGrid : public QDialog {
  Q_OBJECT

public:
  TDialolgGrid(QWidget* owner, int positionX, int positionY, int sizeX, int sizeY);

  // The steps, each limited to 1..250.
  void GetPosition(int& x, int& y) const;
  void GetSize(int& x, int& y) const;

  // The controls (tests). Preset index 0 "Off", 1 "5", 2 "25", 3 "50", 4 "100",
  // 5 "User defined:".
  QRadioButton* PositionButton(int index) const { return FPosition[index]; }
  QRadioButton* SizeButton(int index) const { return FSize[index]; }
  QLineEdit* EditPositionX() const { return FEditPositionX; }
  QLineEdit* EditPositionY() const { return FEditPositionY; }
  QLineEdit* EditSizeWidth() const { return FEditSizeWidth; }
  QLineEdit* EditSizeHeight() const { return FEditSizeHeight; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

private:
  void Update();
  void RadioButtonPositionClick(int index);
  void RadioButtonSizeClick(int index);
  void EditPositionXChange();
  void EditSizeWidthChange();
  static void UpdateGroup(QRadioButton* const* buttons, int x, int y);
  static void CheckOnly(QRadioButton* const* buttons, int index);

  int FPositionX, FPositionY, FSizeX, FSizeY;
  bool FBusy = false;
  QRadioButton* FPosition[6] = {};
  QRadioButton* FSize[6] = {};
  QLineEdit* FEditPositionX;
  QLineEdit* FEditPositionY;
  QLineEdit* FEditSizeWidth;
  QLineEdit* FEditSizeHeight;
  QPushButton* FButtonOk;
  QPushButton* FButtonCancel;
};

// The pop-up item "&Grid...": opens the dialog on the frame's current grid and, after
// "&Ok", gives the frame the new steps; true then. The new grid shows with the next render.
bool EditGrid(TFrameDiagram& frame);
