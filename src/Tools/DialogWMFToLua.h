#pragma once
// The metafile viewer: TFrameWMFToLua shows a Windows metafile played by the program's
// own record player (page "WMF") and the Lua drawing code for the draw library that the
// same records give (page "Lua"); TDialogWMFToLua ("WMF to Lua") hosts it.
//
// GUI thread only.

#include "Tools/WMFExtractor.h"

#include <QDialog>
#include <QWidget>

class QPlainTextEdit;
class QTabWidget;
class TWMFArea;

class TFrameWMFToLua : public QWidget {
  Q_OBJECT

public:
  explicit TFrameWMFToLua(QWidget* parent = nullptr);

  // Loads the file, repaints and converts it; false when it cannot be read.
  bool LoadFile(const QString& fileName);
  // The same from bytes.
  void LoadBytes(const QString& name, std::string bytes);

  TWMFExtractor& Extractor() { return FExtractor; }
  QPlainTextEdit* LuaEditor() const { return FLua; }
  QTabWidget* Pages() const { return FPages; }
  QWidget* Area() const;

  void PaintArea(QPainter& painter);

private:
  TWMFExtractor FExtractor;
  QTabWidget* FPages = nullptr;
  TWMFArea* FArea = nullptr;
  QPlainTextEdit* FLua = nullptr;
};

class TDialogWMFToLua : public QDialog {
  Q_OBJECT

public:
  explicit TDialogWMFToLua(QWidget* owner);
  TFrameWMFToLua* Frame() const { return FFrame; }

private:
  TFrameWMFToLua* FFrame;
};
