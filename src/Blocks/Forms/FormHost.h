#pragma once
// What a block window needs of the main window: the pool of block windows that it
// joins at construction and leaves when it closes, and the main window as the owner of
// the dialogs it opens. The shell registers its implementation at start-up; headless
// (tests, tools) no pool is kept and dialogs have no owner.

class QWidget;
class TFormBase;

class TFormHost {
public:
  virtual ~TFormHost() = default;
  virtual void AddForm(TFormBase* form) = 0;
  virtual void RemoveForm(TFormBase* form) = 0;
  // The main window, or null.
  virtual QWidget* MainWindow() = 0;
  // The user level (headless: 1).
  virtual int UserLevel() = 0;
};

namespace FormServices {

TFormHost& Host();
// Registers an implementation; null restores the headless default. The caller keeps
// ownership and unregisters before destroying it.
void SetHost(TFormHost* host);

}  // namespace FormServices

// The block windows as blocks reach them (TBlockWindowService): showing, locking,
// closing and the modal use, done on the TFormBase of a block. Registered by the shell
// with BlockServices::SetWindows.
class TBlockWindowService;
TBlockWindowService& FormBaseWindowService();
