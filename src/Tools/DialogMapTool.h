#pragma once
// TDialogMapTool ("Map"): the SRTM map tool. Page "Import" chooses a folder and an import
// processor and lists the tiles; a click on a tile loads and renders it through the
// gradient editor. Page "Edit" shows the picture (zoom out, in, 1:1, fit) and lets the
// user drag a subrange from its lower-left to its upper-right corner; page "Export"
// shows the subrange in tile units and degrees and copies it to the clipboard as a Lua
// table of heights. Folder and processor are kept in the settings file, section
// "MapTool", keys "Path" and "Processor".
//
// GUI thread only.

#include "Tools/ImportProcessor.h"

#include <QDialog>
#include <QImage>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QTabWidget;
class QTimer;
class TFrameGradient;
class TMapPicture;

class TDialogMapTool : public QDialog {
  Q_OBJECT

public:
  explicit TDialogMapTool(QWidget* owner);
  ~TDialogMapTool() override;

  // Chooses list entry index (0 to 2; -1 for none).
  void ChooseProcessor(int index);
  // Applies the folder to the file list.
  void SetFolder(const QString& folder);
  // Loads a tile file with the current processor.
  void LoadTile(const QString& fileName);
  // Renders the bitmap anew and sizes the picture.
  void Render();

  void SetZoom(int level);
  int Zoom() const { return FZoom; }
  void Fit();

  // The mouse on the picture, in its pixels.
  void PictureDown(int x, int y);
  void PictureMove(int x, int y);
  void PictureUp(int x, int y);

  // The tile fields as the user sees them; TileChanged recomputes the Geo fields.
  void SetTileFields(const TTileRect& tile);
  void TileChanged();
  // Builds the Lua matrix of the tile fields; false (and an error shown) when they are
  // not integers or leave the tile.
  bool ExportToClipboard();

  TImportProcessor* Processor() const { return FProcessor.get(); }
  const QImage& Bitmap() const { return FBitmap; }
  TFrameGradient* GradientFrame() const { return FGradient; }
  QTabWidget* Pages() const { return FPages; }
  QListWidget* Files() const { return FFiles; }
  QListWidget* Processors() const { return FProcessors; }
  QLabel* Info() const { return FInfo; }
  QLineEdit* TileEdit(int i) const { return FTile[i]; }  // 0 left, 1 right, 2 top, 3 bottom
  QLineEdit* GeoEdit(int i) const { return FGeo[i]; }
  const TTileRect& Selection() const { return FSelection; }
  bool Dragging() const { return FDragging; }
  QWidget* Picture() const;

  void PaintPicture(QPainter& painter);

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  int ToTile(int pixel) const;
  int ToPixel(int tile) const;
  void SizePicture();
  void ShowInfo();

  std::unique_ptr<TImportProcessor> FProcessor;
  QImage FBitmap;
  bool FDragging = false;
  int FDownX = 0, FDownY = 0;
  int FZoom = 0;
  TTileRect FSelection;
  int FProcessorIndex = -1;
  QTabWidget* FPages = nullptr;
  QLineEdit* FFolder = nullptr;
  QListWidget* FProcessors = nullptr;
  QListWidget* FFiles = nullptr;
  QLabel* FInfo = nullptr;
  QScrollArea* FScroll = nullptr;
  TMapPicture* FPicture = nullptr;
  TFrameGradient* FGradient = nullptr;
  QLineEdit* FTile[4] = {};
  QLineEdit* FGeo[4] = {};
  QTimer* FIdle = nullptr;
};
