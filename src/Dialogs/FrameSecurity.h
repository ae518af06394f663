#pragma once
// TFrameSecurity ("Security"): the page of the simulation settings on which the user
// allows or forbids each of the eleven standard Lua libraries, for a local simulation
// and for a target simulation. It works on copies of the two masks and writes them back
// only through Apply (the dialog's OK after its checks); the third mask (main Lua
// thread) is neither shown nor changed. Target simulation is editable above level 2.

#include <QWidget>

#include <cstdint>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
namespace ProjectSettings {
class TSecurity;
}

class TFrameSecurity : public QWidget {
  Q_OBJECT

public:
  explicit TFrameSecurity(QWidget* owner);

  // Binds the object, copies its local and target masks (low 16 bits) and fills the list.
  void Init(ProjectSettings::TSecurity& security, int userLevel);
  // Writes the working masks back as values 0 to 65535.
  void Apply();

  // Risk class of a library bit: 1 harmless, 2 debug, 3 io and os.
  static int RiskClass(int bit);
  // The working mask of column 1 (local) or 2 (target).
  std::uint16_t Mask(int column) const { return FMasks[column]; }
  bool IsColumnEditable(int column) const { return (FEditable >> column) & 1; }

  // A click on a cell: shows the chooser over an editable value cell.
  void CellClicked(QTreeWidgetItem* item, int column);
  // The chooser's choice for the remembered cell: 0 "No", 1 "Yes".
  void Choose(int index);

  QTreeWidget* TreeList() const { return FTreeList; }
  QComboBox* ComboBox() const { return FComboBox; }

private:
  void PaintCell(QTreeWidgetItem* item, int column);

  ProjectSettings::TSecurity* FSecurity = nullptr;
  std::uint16_t FMasks[3] = {0, 0, 0};
  std::uint16_t FEditable = 65534;
  QTreeWidget* FTreeList;
  QComboBox* FComboBox;
  QTreeWidgetItem* FChooserItem = nullptr;
  int FChooserColumn = 0;
};
