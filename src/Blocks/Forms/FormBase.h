#pragma once
// TFormBase: the base of every block window. It binds a window to the block it edits,
// carries the window's modified flag and its closable flag, offers the block commands
// in the window's "Block" menu (the commands of the window menu: 100 "Save", 104
// "Settings..." and the ids 101..107 that kinds add) and routes them to virtual
// operations, asks whether to save when a modified window closes, opens the block
// settings dialog, and has the hooks that the shell, the pin list and the block-link
// server call on every open block window.
//
// A window joins the main window's pool of block windows (FormServices::Host) when it is
// made and leaves it when it closes; the shell reaches windows of every kind through
// this class (save-all, the before-run hand-over, the modified query). A closed window
// deletes itself.
//
// GUI thread only.

#include <QMainWindow>

#include <functional>

class QAction;
class QMenu;
class TBlock;
class TPin;

class TFormBase : public QMainWindow {
  Q_OBJECT

public:
  // Ids of the window-menu commands.
  enum : int {
    CommandSave = 100,
    Command101 = 101,
    Command102 = 102,
    CommandModify = 103,
    CommandSettings = 104,
    CommandReset = 105,
    CommandLoad = 106,
    CommandSaveAs = 107,
  };

  // The window of a block (which may be null); not shown yet. With a block, the caption
  // is set, and when the block belongs to a project the "Block" menu gets "Save" and
  // "Settings...". The window then joins the main window's block-window pool.
  TFormBase(QWidget* owner, TBlock* block);
  ~TFormBase() override;

  TBlock* GetBlock() const { return FBlock; }
  virtual void SetModified(bool modified);
  virtual bool IsModified();
  bool IsClosable() const { return FClosable; }

  // Runs the command of the window menu with that id: ids 100..107 go to their
  // operations and set handled; afterwards, when handled, the block's change stamp steps
  // so that views of the model redraw. Other ids change nothing.
  virtual void SysCommand(int id, bool& handled);
  // 100: stores the block.
  virtual void SysMenuSave();
  virtual void SysMenu101();
  virtual void SysMenu102();
  virtual void SysMenuModify();
  // 104: the block settings dialog, 50 pixels right of and 30 below the window.
  virtual void SysMenuSettings();
  virtual void SysMenuReset();
  virtual void SysMenuLoad();
  virtual void SysMenuSaveAs();

  // From now on the window minimizes instead of closing.
  virtual void Lock();
  // Lets a locked window close again: closing its project closes it at every user level.
  void Unlock() { FClosable = true; }
  // Applies the window to the block, stores the block and clears the modified flag.
  virtual void Save() = 0;
  // Hands the window's edits to the block before a run is generated; nothing here.
  virtual void BeforeRun();
  // The pin list reports its edits; nothing here.
  virtual void PinAdded(TPin* pin);
  virtual void PinChanged(TPin* pin);
  // False here; the pin list does not look at the answer.
  virtual bool PinDeleted(TPin* pin);
  // A datagram of the block-link server addressed to this block, with its sender's
  // address text; nothing here.
  virtual void BlockLinkReceived(const QByteArray& datagram, const QString& sender);

  // The caption of a block's window: class name, "--", block name, and with the
  // project's NameMangling " [" + the UUID's short code + "]".
  static QString Caption(const TBlock& block);
  // Sets the caption again (after a rename).
  void UpdateCaption();
  // The "Block" menu; null for a window without block or outside a project. Kinds add
  // their own commands with AddCommand.
  QMenu* SystemMenu() const { return FSystemMenu; }
  // Appends a command with the id to the "Block" menu (nothing without the menu).
  QAction* AddCommand(const QString& text, int id);
  QAction* Command(int id) const;

  // The result that a modal use of the window returns (TBlock::ShowModal).
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int result) { FModalResult = result; }

signals:
  // The window agreed to close.
  void Closed();

protected:
  // Runs a command of the window: a Lua error or program error it raises is shown, not
  // passed on into Qt's event loop.
  void RunShowingErrors(const std::function<void()>& action);
  // The command as a slot of a button or menu item: run through RunShowingErrors, then
  // the window's controls are brought up to date.
  std::function<void()> Guarded(std::function<void()> action);
  // Brings the window's own controls up to date after a command; nothing here.
  virtual void UpdateControls() {}
  void closeEvent(QCloseEvent* event) override;
  // The close query: false keeps the window open. A modified window asks whether to save
  // the block; Yes with a save that fails shows why and keeps the window open and
  // modified. closeEvent shows any error of the query and keeps the window open.
  bool FormCloseQuery();
  // Raises and activates the shown window again after a box of the main window took the
  // front (a window manager raises an owner with its dialog).
  void BackToFront();

private:
  TBlock* FBlock;
  bool FClosable = true;
  bool FModified = false;
  bool FLeft = false;
  int FModalResult = 0;
  QMenu* FSystemMenu = nullptr;
};
