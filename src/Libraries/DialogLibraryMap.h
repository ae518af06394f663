#pragma once
// TDialogLibraryMap: a map of all block libraries against all targets. One grid column
// per library folder, one cell per block, and in each cell the targets (and the local
// simulation) whose Lua version the block's code runs on, grouped by the block's Lua
// versions. Beside the grid a tree lists the local simulation and every target script
// with the Lua version it runs. The browser's library tree is read, not changed.
// GUI thread only.

#include <QDialog>

#include <vector>

#include "Libraries/TargetCompatibility.h"

class QProgressBar;
class QTableWidget;
class QTimer;
class QTreeWidget;
class TFrameLibrary;

class TDialogLibraryMap : public QDialog {
  Q_OBJECT

public:
  // The address of a library's project page: this prefix, "Vela2-" and its name.
  static constexpr const char* ProjectPagePrefix = "https://github.com/vela-libraries/";

  TDialogLibraryMap(QWidget* owner, TFrameLibrary* library);

  // Fills the target tree and asks every script for its Lua version (the timer runs it
  // once, then refreshes and shows the grid).
  void AnalyseTargets();
  // Rebuilds the grid from the tree's current data ("Refresh").
  void Refresh();
  // The target list of a refresh: the local simulation, then every script node.
  std::vector<TargetCompatibility::TTarget> Targets() const;
  // The grid as an HTML page, hidden columns left out.
  QString GridHtml() const;
  void HideColumn(int column);
  void UnhideAllColumns();

  QTreeWidget* TreeList() const { return FTree; }
  QTableWidget* Grid() const { return FGrid; }
  // The mini-HTML of a grid cell.
  QString CellText(int row, int column) const;

private:
  void SetCell(int row, int column, const QString& html);
  void SaveHtml();

  TFrameLibrary* FLibrary;
  QTreeWidget* FTree;
  QTableWidget* FGrid;
  QProgressBar* FProgress;
  QTimer* FTimer;
};
