#pragma once
// The H2P viewer: TFrameImportH2P lists the sections of a plant layout file in a tree,
// describes the selected one in mini-HTML and draws a plan in metres (tables and their
// placements as outlines, the ground model as dots); TDialogImportH2P ("Import H2P") hosts
// it. The wheel zooms, the scroll bars move the origin, dragging with the mouse down marks
// the placements near the pointer, a double click on a placement toggles its mark.
//
// GUI thread only.

#include "Tools/H2PFile.h"

#include <QDialog>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWheelEvent;
class TH2PPaintBox;

class TFrameImportH2P : public QWidget {
  Q_OBJECT

public:
  explicit TFrameImportH2P(QWidget* parent = nullptr);
  ~TFrameImportH2P() override;

  // Reads a file into the tree and fits the view; errors are shown in the error dialog.
  void LoadFile(const QString& path);
  // Loads the built-in sample plant.
  void LoadDefault();
  // The same reading from a text; the path only names the root.
  void LoadText(const QString& path, const std::string& text);

  // Zooms by 0.7 (delta <= 0) or 1/0.7 and repaints.
  void FrameMouseWheel(int delta);

  TRealCanvas& Canvas() { return *FCanvas; }
  const TH2PFile& File() const { return FFile; }
  QTreeWidget* Tree() const { return FTree; }
  QLabel* InfoLabel() const { return FInfo; }
  QCheckBox* ShowDGM() const { return FShowDGM; }
  QLineEdit* CoordinateEdit() const { return FCoordinates; }
  QWidget* PaintBox() const;
  // The mini-HTML of the last selection.
  const QString& InfoHtml() const { return FInfoHtml; }

  // Paints the plan (black, gray axes, the items) on a painter of the paint box's size.
  void PaintPlan(QPainter& painter, bool withItems = true);
  void ShowInfo(QTreeWidgetItem* node);
  // The pointer moved to pixel (x, y) of the paint box.
  void PointerMoved(int x, int y);
  void SetMouseDown(bool down) { FMouseDown = down; }
  // True while a scroll bar's thumb is dragged.
  bool Tracking() const { return FTracking; }
  void ToggleMark(QTreeWidgetItem* node);
  // Fits the view of a file loaded before the paint box had its size.
  void FitWhenSized();

private:
  void Fit();
  void Scrolled();

  TH2PFile FFile;
  std::unique_ptr<TRealCanvas> FCanvas;
  bool FMouseDown = false;
  bool FScrollEvents = true;
  bool FFitPending = false;
  bool FTracking = false;
  QString FInfoHtml;
  QTreeWidget* FTree = nullptr;
  QLabel* FInfo = nullptr;
  TH2PPaintBox* FPaintBox = nullptr;
  QScrollBar* FScrollX = nullptr;
  QScrollBar* FScrollY = nullptr;
  QLineEdit* FCoordinates = nullptr;
  QCheckBox* FShowDGM = nullptr;
};

class TDialogImportH2P : public QDialog {
  Q_OBJECT

public:
  // Loads the sample plant on creation.
  explicit TDialogImportH2P(QWidget* owner);
  TFrameImportH2P* Frame() const { return FFrame; }

protected:
  void wheelEvent(QWheelEvent* event) override;

private:
  TFrameImportH2P* FFrame;
};
