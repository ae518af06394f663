#include "Blocks/Forms/FormBase.h"

#include "Blocks/Block.h"
#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/FormHost.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Dialogs/DialogBlockSettings.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include <memory>

namespace {

// The message box answers the close query gives.
constexpr int AnswerCancel = 2;
constexpr int AnswerYes = 6;
// Yes and No buttons with the question icon.
constexpr unsigned QuestionYesNo = 36;

}  // namespace

TFormBase::TFormBase(QWidget* owner, TBlock* block) : QMainWindow(owner, Qt::Window), FBlock(block) {
  setObjectName(QStringLiteral("FormBase"));
  setWindowTitle(QStringLiteral("FormBase"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(389, 124);
  SetModified(false);
  if (FBlock) {
    if (FBlock->GetProject()) {
      FSystemMenu = menuBar()->addMenu(QStringLiteral("&Block"));
      FSystemMenu->setObjectName(QStringLiteral("SystemMenu"));
      FSystemMenu->addSeparator();
      AddCommand(QStringLiteral("Save"), CommandSave);
      AddCommand(QStringLiteral("Settings..."), CommandSettings);
    }
    UpdateCaption();
  }
  FormServices::Host().AddForm(this);
}

TFormBase::~TFormBase() {
  // A window deleted without closing still lets go of its block and its pool.
  if (!FLeft) {
    if (FBlock && FBlock->GetForm() == this) FBlock->FormClosed(this);
    FormServices::Host().RemoveForm(this);
  }
}

void TFormBase::SetModified(bool modified) { FModified = modified; }

bool TFormBase::IsModified() { return FModified; }

QString TFormBase::Caption(const TBlock& block) {
  std::string caption = block.GetClassName() + "--" + block.GetName();
  if (BlockServices::UsesNameMangling(block)) caption += " [" + block.GetName(true) + "]";
  return QString::fromStdString(caption);
}

void TFormBase::UpdateCaption() {
  if (FBlock) setWindowTitle(Caption(*FBlock));
}

QAction* TFormBase::AddCommand(const QString& text, int id) {
  if (!FSystemMenu) return nullptr;
  QAction* action = FSystemMenu->addAction(text);
  action->setData(id);
  action->setObjectName(QStringLiteral("Command%1").arg(id));
  connect(action, &QAction::triggered, this, [this, id] {
    RunShowingErrors([this, id] {
      bool handled = false;
      SysCommand(id, handled);
    });
  });
  return action;
}

void TFormBase::RunShowingErrors(const std::function<void()>& action) {
  try {
    action();
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

std::function<void()> TFormBase::Guarded(std::function<void()> action) {
  return [this, action = std::move(action)] {
    RunShowingErrors(action);
    UpdateControls();
  };
}

QAction* TFormBase::Command(int id) const {
  if (!FSystemMenu) return nullptr;
  for (QAction* action : FSystemMenu->actions())
    if (action->data().toInt() == id && !action->isSeparator()) return action;
  return nullptr;
}

void TFormBase::SysCommand(int id, bool& handled) {
  switch (id) {
    case CommandSave: {
      // The user asked for this save: a file changed outside is asked about.
      const TBlockStoresAsk asks;
      SysMenuSave();
      break;
    }
    case Command101: SysMenu101(); break;
    case Command102: SysMenu102(); break;
    case CommandModify: SysMenuModify(); break;
    case CommandSettings: SysMenuSettings(); break;
    case CommandReset: SysMenuReset(); break;
    case CommandLoad: SysMenuLoad(); break;
    case CommandSaveAs: SysMenuSaveAs(); break;
    default: return;
  }
  handled = true;
  if (FBlock) FBlock->Touch();
}

void TFormBase::SysMenuSave() {
  if (FBlock) FBlock->Store();
}

void TFormBase::SysMenu101() {}
void TFormBase::SysMenu102() {}
void TFormBase::SysMenuModify() {}

void TFormBase::SysMenuSettings() {
  if (!FBlock) return;
  auto dialog = std::make_unique<TDialogBlockSettings>(this, FBlock);
  dialog->move(pos() + QPoint(50, 30));
  const int result = ExecModal(*dialog);
  // A rename is done at once, also when the dialog is cancelled afterwards.
  UpdateCaption();
  // Only a change marks the window; OK on an unchanged dialog keeps the flag as it was.
  // The dialog changed the block itself: its stamp records that, also where the window
  // is closed without saving (the save-all query then offers the block).
  if (result == QDialog::Accepted && dialog->IsModified()) {
    SetModified(true);
    FBlock->Touch();
  }
}

void TFormBase::SysMenuReset() {}
void TFormBase::SysMenuLoad() {}
void TFormBase::SysMenuSaveAs() {}

void TFormBase::Lock() { FClosable = false; }

void TFormBase::BeforeRun() {}
void TFormBase::PinAdded(TPin*) {}
void TFormBase::PinChanged(TPin*) {}
bool TFormBase::PinDeleted(TPin*) { return false; }
void TFormBase::BlockLinkReceived(const QByteArray&, const QString&) {}

bool TFormBase::FormCloseQuery() {
  if (!FClosable) {
    setWindowState(windowState() | Qt::WindowMinimized);
    return false;
  }
  if (FBlock && IsModified()) {
    const QString text = QStringLiteral("Block ") + QString::fromStdString(FBlock->GetClassName()) +
                         QStringLiteral("--") + QString::fromStdString(FBlock->GetName()) +
                         QStringLiteral(" was modifyed, but not saved.\n\nDo you want to save the block?");
    const int answer = Services::MessageBox().ShowMessageBox(text, QStringLiteral("Modified"), QuestionYesNo);
    if (answer == AnswerCancel) return false;
    if (answer == AnswerYes) {
      // A failed save keeps the window open and in the pool, in front: the error's box
      // belongs to the main window, which a window manager raises with it.
      try {
        // The user is there to answer about files changed outside, the level's too.
        const TBlockStoresAsk asks;
        Save();
      } catch (const TLuaError& e) {
        ShowLuaError(e);
        BackToFront();
        return false;
      } catch (const TError& e) {
        TError::Show(e);
        BackToFront();
        return false;
      }
    } else {
      // Not saved: what the window applied to the block itself (a drag in a level, the
      // settings) stays in the block, and its stamp records that, so that the save-all
      // query offers the block while its file does not hold it.
      FBlock->Touch();
    }
  }
  if (FBlock && FBlock->GetForm() == this) FBlock->FormClosed(this);
  FormServices::Host().RemoveForm(this);
  FLeft = true;
  return true;
}

void TFormBase::BackToFront() {
  if (!isVisible()) return;
  raise();
  activateWindow();
}

void TFormBase::closeEvent(QCloseEvent* event) {
  // An error of the close query keeps the window open and is shown: out of a close event
  // it would reach the event loop and end the program.
  bool close = false;
  RunShowingErrors([&] { close = FormCloseQuery(); });
  if (!close) {
    event->ignore();
    return;
  }
  event->accept();
  emit Closed();
}
