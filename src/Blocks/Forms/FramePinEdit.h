#pragma once
// TFramePinEdit: the list editor of one pin pool of a block (its inputs or its outputs),
// embedded in block windows. It shows the pins with their connected signals; adds,
// edits, deletes and reorders pins; sets their type restraints and appearance; and tells
// the enclosing block window (TFormBase) about added, changed and deleted pins. It edits
// the pool in place and sets its modified flag; the window stores the block and clears
// the flag.
//
// "Add..." with Shift held asks for a count and a name proposal and adds that many pins
// at once. Pin names typed into the pin dialog are checked there (unique in the pool,
// an identifier) before anything changes.
//
// GUI thread only.

#include <QWidget>

#include "Core/Signature.h"

#include <cstdint>

class QAction;
class QDialog;
class QMenu;
class QPushButton;
class QTreeWidget;
class TFormBase;
class TPin;
class TPinPool;
class TUUID;

class TFramePinEdit : public QWidget {
  Q_OBJECT
  // What script-built GUIs read and write by name. X and Y address a cell; X counts the
  // extra columns after Name and Signal. Out-of-range addresses read as "" or 0 and
  // write nothing.
  Q_PROPERTY(int X READ GetX WRITE SetX)
  Q_PROPERTY(int Y READ GetY WRITE SetY)
  Q_PROPERTY(QString Cell READ GetCell WRITE SetCell)
  Q_PROPERTY(int ColCount READ GetColCount WRITE SetColCount)
  Q_PROPERTY(int RowCount READ GetRowCount)
  Q_PROPERTY(QString PinName READ GetPinName)
  Q_PROPERTY(int PinTypeRestrains READ GetPinTypeRestrains WRITE SetPinTypeRestrains)
  Q_PROPERTY(int PinTypeRestrainsEnabled READ GetPinTypeRestrainsEnabled WRITE SetPinTypeRestrainsEnabled)
  Q_PROPERTY(QString Content READ GetContent)

public:
  // Options.
  enum : std::uint8_t {
    OptionCheckBoxes = 0x01,
    OptionAllChecked = 0x02,
    OptionNoAdd = 0x04,
    OptionNoEdit = 0x08,
    OptionNoDelete = 0x10,
    OptionFixedTypes = 0x20,
    OptionNoAppearance = 0x80,
  };

  explicit TFramePinEdit(QWidget* parent);
  // Binds the pool (not owned; it must outlive the frame) and its kind (1 input,
  // 2 output), the type word of new pins and the options, and fills the list.
  void Init(TPinPool* pool, int kind, std::uint32_t newPinTypes, std::uint8_t options);
  // Refills the list from the pool; every row is checked again.
  void Refresh();
  // Refills the list when the pool changed since the list last showed it (its change
  // stamp moved on: a pin renamed or rewired in the diagram, added elsewhere); rows keep
  // their check marks and the selection by pin name. A timer of the frame calls it.
  // True when it refilled.
  bool RefreshIfChanged();

  bool IsModified() const { return FModified; }
  void SetModified(bool modified) { FModified = modified; }
  // Locked: nothing can be added, edited, deleted or moved (a run is going on).
  void SetLocked(bool locked);
  bool IsLocked() const { return FLocked; }
  bool IsChecked(int row) const;
  int GetSelectedIndex() const;
  void SelectRow(int row);
  // Selects the row of the pin and shows the pin dialog for it.
  void EditPin(const TUUID& uuid);
  // The enclosing block window, or null.
  TFormBase* OwnerWindow() const;
  std::uint32_t EnabledTypes() const { return FEnabledTypes; }
  std::uint32_t NewPinTypes() const { return FNewPinTypes; }
  std::uint8_t Options() const { return FOptions; }
  void SetEnabledTypes(std::uint32_t types) { FEnabledTypes = types; }

  int GetX() const { return FX; }
  void SetX(int x) { FX = x; }
  int GetY() const { return FY; }
  void SetY(int y) { FY = y; }
  QString GetCell() const;
  void SetCell(const QString& text);
  int GetColCount() const;
  // Adds or removes extra columns at the end; every row gets its signal cell and one
  // cell per extra column.
  void SetColCount(int count);
  int GetRowCount() const;
  QString GetPinName() const;
  int GetPinTypeRestrains() const;
  void SetPinTypeRestrains(int types);
  int GetPinTypeRestrainsEnabled() const { return int(FEnabledTypes); }
  void SetPinTypeRestrainsEnabled(int types) { FEnabledTypes = std::uint32_t(types); }
  // The pool as its table of a block file.
  QString GetContent() const;

  // The commands (buttons, menu, tests).
  void Add(bool multiple);
  void Edit();
  void Delete();
  void MoveSelected(int step);
  // Dragging a pin within the list: the selected pin moves to the row (the last place
  // for -1, a drop below the rows). Refused while locked.
  void DropPinAt(int row);
  // A selection dropped from a code editor: cut at every ",", each trimmed piece that is
  // an identifier becomes a new pin of the frame's kind (no signal, the pins' default
  // type word) at the end of the pool; no name check and no PinAdded. Refused while
  // locked. The number of pins added.
  int DropCodeSelection(const std::string& selection);
  // The code editor a drag comes from (the editor control, its viewport or the code
  // editor frame) when the list takes its drop: not locked and a non-empty selection;
  // else null.
  class QsciScintilla* CodeDropSource(QObject* source) const;
  // A type item of the menu: with toggleOnly (Shift) the bit is toggled, otherwise the
  // pins are restricted to that one type.
  void TypeItemClick(int bit, bool toggleOnly);
  void TypeDialog();
  void Appearance();
  void CheckAll(int mode);
  // The tip of the selected row: kind, name, wire names or constant, types.
  QString InfoTip() const;

  QTreeWidget* ListView() const { return FListView; }
  QPushButton* AddButton() const { return FButtonAdd; }
  QPushButton* EditButton() const { return FButtonEdit; }
  QPushButton* DeleteButton() const { return FButtonDelete; }
  QMenu* PopupMenu() const { return FPopupMenu; }
  // Sets the enabled and checked states of the menu as it would pop up.
  void UpdatePopupMenu();
  QAction* MenuItem(const QString& name) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool IsCellAddressed() const;
  void UpdateControls();
  TPin* SelectedPin() const;
  QList<int> SelectedRows() const;
  QWidget* DialogOwner() const;
  // Runs a dialog of the list over the block window (ExecModal); Rejected where the list
  // went away while it was open, so that the caller touches nothing of it.
  int ExecDialog(QDialog& dialog);
  void Changed();
  void Fill();

  TPinPool* FPool = nullptr;
  int FKind = 0;
  std::uint32_t FNewPinTypes = 8;
  std::uint32_t FEnabledTypes = 511;
  std::uint8_t FOptions = 0;
  bool FModified = false;
  bool FLocked = false;
  int FX = 0;
  int FY = 0;
  QTreeWidget* FListView;
  QPushButton* FButtonAdd;
  QPushButton* FButtonEdit;
  QPushButton* FButtonDelete;
  QMenu* FPopupMenu;
  TSignature FSeen;  // the pool's stamp when the list was filled
};

class QGroupBox;
class QSplitter;

// A column of a splitter holding a checkable group box with a pin list: the input and
// output panels at the sides of the Lua editor windows. A collapsed panel keeps its
// caption at the top of its column.
QWidget* AddPinEditColumn(QSplitter* splitter, QGroupBox*& panel, TFramePinEdit*& frame, const char* caption,
                          const char* name);
