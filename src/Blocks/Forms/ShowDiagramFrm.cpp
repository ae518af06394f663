// The diagram window, also the host of its frame's script state (see DiagramSarvo.h).
#include "Blocks/Forms/ShowDiagramFrm.h"
#include "Libraries/LibraryDlg.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/DiagramSarvo.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/ToolBar.h"
#include "Blocks/ShowDiagram.h"
#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Core/Services.h"
#include "Core/Signature.h"
#include "Core/UUID.h"
#include "Dialogs/DialogCheckListBox.h"
#include "Frames/Diagram/DiagramClipboard.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Wires/WireAttributePool.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <lua.hpp>

namespace {

// Goes with the line number into the error that SignalEdit throws.
constexpr const char* SourceName = "Blocks\\ShowDiagramFrm";

}  // namespace

// Returns null for a block that is not a TBlockShowDiagram, so the caller must check the result.
// The second parameter is ignored.
TFormBase* TFormShowDiagram::Create(TBlock& block, bool) {
  auto* diagram = dynamic_cast<TBlockShowDiagram*>(&block);
  return diagram ? new TFormShowDiagram(FormServices::Host().MainWindow(), diagram) : nullptr;
}

// The block must not be null: its avatar and wire attribute pools are handed to the frame here,
// and later methods use it without a check.
TFormShowDiagram::TFormShowDiagram(QWidget* owner, TBlockShowDiagram* block) : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormShowDiagram"));
  resize(1000, 600);
  auto* center = new QWidget(this);
  auto* layout = new QVBoxLayout(center);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(center);
  bar->setFixedHeight(61);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  QToolButton* open = MakeToolButton(bar, "ButtonOpen", QStringLiteral("Open"), false);
  QToolButton* save = MakeToolButton(bar, "ButtonSave", QStringLiteral("Save"), false);
  QToolButton* saveAs = MakeToolButton(bar, "ButtonSaveAs", QStringLiteral("Save as..."), false);
  saveAs->setEnabled(false);
  QToolButton* edit = MakeToolButton(bar, "ButtonEdit", QStringLiteral("Edit"), true);
  QToolButton* library = MakeToolButton(bar, "ButtonLibrary", QStringLiteral("Library"), false,
                                    QStringLiteral("[Alt+L] Create a new global block from the library"));
  QToolButton* copy = MakeToolButton(bar, "ButtonCopy", QStringLiteral("Copy"), false);
  QToolButton* paste = MakeToolButton(bar, "ButtonPaste", QStringLiteral("Paste"), false);
  QToolButton* add = MakeToolButton(bar, "ButtonAdd", QStringLiteral("Add"), false, QStringLiteral("Add one ore more blocks"));
  QToolButton* remove = MakeToolButton(bar, "ButtonRemove", QStringLiteral("Remove"), false);
  QToolButton* wireAdd =
      MakeToolButton(bar, "ButtonWireAdd", QStringLiteral("Add"), true, QStringLiteral("Add one ore more wires"));
  QToolButton* wireEdit = MakeToolButton(bar, "ButtonWireEdit", QStringLiteral("Propertys"), true,
                                     QStringLiteral("Edit a wire or, with [shift] show wire editor"));
  QToolButton* wireDelete =
      MakeToolButton(bar, "ButtonWireDelete", QStringLiteral("Delete"), true, QStringLiteral("Delete one ore more wiress"));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Diagram"), {open, save, saveAs}));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Global Block"), {edit, library, copy, paste, add, remove}));
  row->addWidget(MakeToolPanel(bar, QStringLiteral("Wire"), {wireAdd, wireEdit, wireDelete}));
  row->addStretch(1);
  layout->addWidget(bar);
  FFrame = new TFrameDiagram(center);
  FFrame->setObjectName(QStringLiteral("FrameDiagram"));
  layout->addWidget(FFrame, 1);
  setCentralWidget(center);

  connect(save, &QToolButton::clicked, this, Guarded([this] { Save(); }));
  connect(edit, &QToolButton::clicked, this, Guarded([this] { FFrame->SetEditMode(); }));
  connect(library, &QToolButton::clicked, this, Guarded([this] { Library(); }));
  connect(copy, &QToolButton::clicked, this, Guarded([this] { FFrame->Copy(); }));
  connect(paste, &QToolButton::clicked, this, Guarded([this] { FFrame->Paste(); }));
  connect(add, &QToolButton::clicked, this, Guarded([this] { AddBlocks(); }));
  connect(remove, &QToolButton::clicked, this, Guarded([this] { FFrame->SetBlockDeleteMode(); }));
  connect(wireAdd, &QToolButton::clicked, this, Guarded([this] { FFrame->SetWireAddMode(); }));
  connect(wireEdit, &QToolButton::clicked, this, Guarded([this] { FFrame->SetWireEditMode(); }));
  connect(wireDelete, &QToolButton::clicked, this, Guarded([this] { FFrame->SetWireDeleteMode(); }));

  // Drops the frame's own handling of its timer, so a tick arrives at this window's TimerTimer
  // first. That method brings the avatars in line with the blocks and then calls the frame's
  // TimerTimer itself; with both connections in place the frame could be ticked twice.
  QObject::disconnect(FFrame->Timer(), &QTimer::timeout, FFrame, nullptr);
  connect(FFrame->Timer(), &QTimer::timeout, this, [this] { TimerTimer(); });
  // The path is set before SetModel, so it is already in place when the frame receives its script
  // state and avatars.
  if (!DiagramPackagePath().empty()) FFrame->SetPackagePath(DiagramPackagePath());
  FFrame->SetModel(false, FBlock->GetAvatarPool(), MakeDiagramSarvo(*this), FBlock->GetWireAttributePool());
  // 250 ms gives about four ticks a second, which is also how soon a changed or deleted block
  // shows up in the diagram.
  FFrame->Timer()->setInterval(250);
  if (QMenu* menu = FFrame->PopupMenu()) {
    QAction* wmf = menu->addAction(QStringLiteral("Copy to WMF"));
    connect(wmf, &QAction::triggered, this, [this] { CopyDiagramPicture(*FFrame); });
  }
  UpdateControls();
}

// The frame is a child widget and outlives this destructor body, while its script state refers
// back to this window as host. It is therefore unbound here, unless an accepted close has already
// done so.
TFormShowDiagram::~TFormShowDiagram() {
  if (FFrame && !FUnbound) FFrame->Unbind();
}

// Can be null when the block has no owner, which is why the callers test the result before using
// it.
TBlockPool* TFormShowDiagram::Pool() const { return FBlock->GetOwner(); }

// Gives null when no button has that object name.
QToolButton* TFormShowDiagram::Button(const char* name) const {
  return findChild<QToolButton*>(QString::fromLatin1(name));
}

void TFormShowDiagram::SysMenuSave() { Save(); }

void TFormShowDiagram::Save() {
  FBlock->Store();
  // The frame's mark has to be cleared as well, because UpdateControls below copies it to the
  // window and would mark the diagram modified again straight after saving.
  FFrame->SetModified(false);
  SetModified(false);
  UpdateControls();
}

// Leaves any wire or delete mode before the run starts.
void TFormShowDiagram::BeforeRun() { FFrame->SetEditMode(); }

// The base class goes first because it may refuse the close; the frame then has to stay bound and
// usable. After an accepted close FUnbound keeps the destructor from unbinding again and makes
// later timer ticks return at once.
void TFormShowDiagram::closeEvent(QCloseEvent* event) {
  TFormBase::closeEvent(event);
  if (event->isAccepted() && !FUnbound) {
    FFrame->Unbind();
    FUnbound = true;
  }
}

void TFormShowDiagram::keyPressEvent(QKeyEvent* event) {
  // The modifiers are compared for equality, so Ctrl+Shift+C does not copy but goes on to the base
  // class.
  if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_C) {
    FFrame->Copy();
    return;
  }
  if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_V) {
    FFrame->Paste();
    return;
  }
  TFormBase::keyPressEvent(event);
}

void TFormShowDiagram::RunSarvo(const std::string& script, std::string& result) {
  RunDiagramSarvo(*this, script, result);
}

// The diagram's texts get the base library only; a script error goes on to the frame.
TDiagramSarvoHost::TRules TFormShowDiagram::SarvoRules() const { return {TLua::LibBase, false, false}; }

// An unknown UUID, or a block without a pool, gives an empty source rather than an error.
std::string TFormShowDiagram::AvatarSource(const TUUID& uuid) {
  TBlockPool* pool = Pool();
  TBlock* block = pool ? pool->FindByUUID(uuid) : nullptr;
  return block ? block->GetAvatarSource() : std::string();
}

void TFormShowDiagram::EditAvatar(const TUUID& uuid) {
  TBlockPool* pool = Pool();
  if (TBlock* block = pool ? pool->FindByUUID(uuid) : nullptr) block->ShowForm(false);
}

QString TFormShowDiagram::DeleteCaption() const { return QStringLiteral("Remove blocks"); }

std::string TFormShowDiagram::BlockName(const TUUID& uuid) {
  TBlockPool* pool = Pool();
  const TBlock* block = pool ? pool->FindByUUID(uuid) : nullptr;
  return block ? block->GetName() : std::string();
}

// Removing takes only the avatar out of the view; the block stays in the model.
bool TFormShowDiagram::DeleteAvatar(const TUUID& uuid) {
  TBlockPool* pool = Pool();
  // False tells the caller that no such block exists and that the diagram was left as it was.
  if (!pool || !pool->FindByUUID(uuid)) return false;
  RemoveAvatar(uuid);
  return true;
}

// Changes the pin in the model directly, with the input argument choosing the pool to search. A
// block or pin that cannot be found is ignored, and the diagram is then not marked modified.
void TFormShowDiagram::SetPinSignal(const TUUID& blockUUID, const TUUID& pinUUID, const std::string& signal,
                                    bool input) {
  TBlockPool* pool = Pool();
  TBlock* block = pool ? pool->FindByUUID(blockUUID) : nullptr;
  if (!block) return;
  TPin* pin = input ? block->Inputs().FindByUUID(pinUUID) : block->Outputs().FindByUUID(pinUUID);
  if (!pin) return;
  pin->SetSignal(signal, 0);
  block->Touch();
  SetModified(true);
}

// The avatar is entered in the pool before the frame is told to attach it; RemoveAvatar undoes the
// two steps in reverse order. Both act on the diagram alone and leave the block pool as it is.
void TFormShowDiagram::AddAvatar(TBlock& block, const TRect& rect) {
  FBlock->GetAvatarPool()->Add(new TAvatar(rect, block.GetUUID()));
  FFrame->AttachAvatar(block.GetUUID(), block.GetAvatarSource());
  SetModified(true);
}

void TFormShowDiagram::RemoveAvatar(const TUUID& uuid) {
  FFrame->DetachAvatar(uuid);
  FBlock->GetAvatarPool()->RemoveByUUID(uuid);
  SetModified(true);
}

void TFormShowDiagram::Library() {
  TDialogLibrary dialog(this);
  if (ExecModal(dialog) != QDialog::Accepted) return;
  std::unique_ptr<TBlock> block = dialog.NewBlock();
  TBlockPool* pool = Pool();
  if (!block || !pool) return;
  // The move below empties the unique_ptr, so the plain pointer is taken first. From then on the
  // pool owns the block.
  TBlock* placed = block.get();
  pool->Add(std::move(block));
  // The new block is stored at once, whereas the diagram that shows it is merely marked modified
  // and waits for Save.
  placed->Store();
  AddAvatar(*placed, TRect{50, 50, 101, 101});
  FFrame->SetEditMode();
}

// Kind 0 means nothing usable was on the clipboard. The items refer to blocks of the model, which
// are cloned; kind 2 also takes the source avatars out of this diagram afterwards. A clipboard
// without matching items still returns true.
bool TFormShowDiagram::Paste() {
  std::string table;
  const int kind = ReadDiagramClipboard(table);
  if (kind == 0) return false;
  std::vector<TCopyItem> items = ReadCopyItems(FBlock->GetModel(), table);
  TBlockPool* pool = Pool();
  if (!pool) return false;
  if (!items.empty()) {
    // The signal map and the bounding box are made once for the whole group, before the first
    // copy. Since the copies share one map, pins that had the same signal before still share one
    // after pasting.
    const std::vector<std::string> map = PasteSignalMap(items);
    const TRect b = BoundingRect(items);
    const TRect place = FFrame->FindFreePlace(50, 50, b.Left, b.Top, 25, 25, b.Width(), b.Height());
    // One offset for the whole group keeps the blocks' relative positions. If the group's corner
    // is at 200,120 and the free place at 50,50, dx is -150 and dy is -70, so a block at 260,150
    // lands at 110,80.
    const int dx = place.Left - b.Left, dy = place.Top - b.Top;
    for (TCopyItem& item : items) {
      std::unique_ptr<TBlock> copy =
          CloneBlock(*item.Source, GetNamePool().MakeUnique(item.Source->GetName()), TUUID());
      copy->Inputs().MapSignals(map, true);
      copy->Outputs().MapSignals(map, true);
      item.Rect = {item.Rect.Left + dx, item.Rect.Top + dy, item.Rect.Right + dx, item.Rect.Bottom + dy};
      // Taken before the move, which leaves copy empty; the pool owns the clone afterwards.
      item.Copy = copy.get();
      pool->Add(std::move(copy));
      item.Copy->RenewPinUUIDs();
      AddAvatar(*item.Copy, item.Rect);
    }
  }
  // Runs after the copies are made, since cloning needs the sources. RemoveAvatar takes the
  // originals out of the view but leaves their blocks in the pool.
  if (kind == 2)
    for (const TCopyItem& item : items) RemoveAvatar(item.Source->GetUUID());
  return true;
}

// Returns "true" on success and the error text otherwise; the error is also shown here and does
// not reach the caller. The work takes two passes over the pool, so that a name clash found in the
// last block leaves no pin renamed in the first.
std::string TFormShowDiagram::SignalEdit(const std::string& oldSignal, const std::string& newSignal) {
  try {
    TBlockPool* pool = Pool();
    if (!pool) return "true";
    for (int i = 0; i < pool->Count(); ++i) {
      TBlock* block = pool->Get(i);
      if (block->Inputs().FindBySignal(newSignal, 0) || block->Outputs().FindBySignal(newSignal, 0))
        throw TError(SourceName, __LINE__,
                     "The signal name '" + newSignal + "' already exists.\nUse a different name");
    }
    for (int i = 0; i < pool->Count(); ++i) {
      TBlock* block = pool->Get(i);
      bool changed = false;
      // The casts bring both pin pools to their common base type, so a single loop can handle
      // them. The search does not stop at the first match, because one signal can feed several
      // pins.
      for (TPinPool* pins : {static_cast<TPinPool*>(&block->Inputs()), static_cast<TPinPool*>(&block->Outputs())})
        for (int j = 0; j < pins->Count(); ++j)
          if (pins->GetPin(j)->GetSignal(0) == oldSignal) {
            pins->GetPin(j)->SetSignal(newSignal, 0);
            changed = true;
          }
      // One touch covers the block, however many of its pins were renamed.
      if (changed) block->Touch();
    }
    SetModified(true);
    return "true";
  } catch (const TError& e) {
    const std::string text = e.Text();
    TError::Show(e);
    return text;
  }
}

void TFormShowDiagram::SignalDelete(const std::string& signal) {
  TBlockPool* pool = Pool();
  if (!pool) return;
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* block = pool->Get(i);
    int cleared = block->Inputs().ClearSignal(signal, 0);
    if (cleared == 0) cleared = block->Outputs().ClearSignal(signal, 0);
    if (cleared > 0) {
      // Detaching and attaching again makes the frame rebuild the avatar from the block's present
      // source, as TimerTimer does for a changed block.
      FFrame->DetachAvatar(block->GetUUID());
      FFrame->AttachAvatar(block->GetUUID(), block->GetAvatarSource());
      block->Touch();
    }
  }
}

void TFormShowDiagram::AddBlocks() {
  TBlockPool* pool = Pool();
  if (!pool) return;
  TDialogCheckListBox dialog(this);
  dialog.setWindowTitle(QStringLiteral("Add blocks to diagram"));
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* block = pool->Get(i);
    // Offers blocks that may be placed on a diagram and have no avatar here yet, so a block cannot
    // be added twice.
    if (!block->Flags().Test(TBlock::CanPlaceToDiagram) || FBlock->GetAvatarPool()->FindByUUID(block->GetUUID()))
      continue;
    dialog.AddItem(QString::fromStdString(block->GetClassName() + "--" + block->GetName()));
  }
  if (ExecModal(dialog) != QDialog::Accepted) return;
  int y = 50;
  for (const QString& text : dialog.CheckedItems()) {
    // Undoes the "class--name" caption built above: "Gain--g1" gives "g1". The cut is at the first
    // "--", so a block name may contain that sequence but a class name must not.
    const std::string name = text.mid(text.indexOf(QStringLiteral("--")) + 2).toStdString();
    TBlock* block = pool->FindByName(name);
    if (!block) continue;
    // The avatars are stacked downwards, 50 high at a pitch of 60: the first spans 50 to 100, the
    // second 110 to 160. A name that is no longer found is skipped and leaves no gap.
    AddAvatar(*block, TRect{50, y, 100, y + 50});
    y += 60;
  }
  SetModified(true);
}

void TFormShowDiagram::TimerTimer() {
  if (FUnbound) return;
  TAvatarPool* avatars = FBlock->GetAvatarPool();
  TBlockPool* pool = Pool();
  // Walks backwards because RemoveByUUID shortens the pool during the loop; going forwards would
  // skip the entry after a removed one.
  for (int i = avatars->Count() - 1; i >= 0; --i) {
    TAvatar* avatar = avatars->Get(i);
    // A copy, so it stays valid when the avatar it came from is removed below.
    const TUUID uuid = avatar->GetUUID();
    TBlock* block = pool ? pool->FindByUUID(uuid) : nullptr;
    if (block) {
      // Compares the block's stamp with the one this avatar last saw, so an avatar is rebuilt when
      // its block has changed and not on every tick.
      if (TSignature::Update(block->Stamp(), avatar->SeenStamp(), "TFormShowDiagram " + block->GetName())) {
        FFrame->DetachAvatar(uuid);
        FFrame->AttachAvatar(uuid, block->GetAvatarSource());
      }
    } else {
      // The block has gone from the pool, so its avatar leaves both the view and the diagram's
      // list.
      FFrame->DetachAvatar(uuid);
      avatars->RemoveByUUID(uuid);
    }
  }
  // Comes after the loop, so the frame does not work through a tick with avatars whose blocks are
  // gone.
  FFrame->TimerTimer();
  UpdateControls();
}

void TFormShowDiagram::UpdateControls() {
  // The frame's mark is only passed upwards; clearing it is left to Save.
  if (FFrame->IsModified()) SetModified(true);
  // The default of -1 for pressed leaves the check state alone, as for Save, Copy and Paste. The
  // mode buttons pass a bool, which becomes 0 or 1 and makes the pressed look follow the frame's
  // real mode, even after a click that did not change it.
  const auto set = [this](const char* name, bool enabled, int pressed = -1) {
    if (QToolButton* button = Button(name)) {
      button->setEnabled(enabled);
      if (pressed >= 0) button->setChecked(pressed != 0);
    }
  };
  set("ButtonSave", IsModified());
  set("ButtonEdit", FFrame->CanSetEditMode(), FFrame->IsEditMode());
  set("ButtonWireAdd", FFrame->CanSetWireAddMode(), FFrame->IsWireAddMode());
  set("ButtonWireEdit", FFrame->CanSetWireEditMode(), FFrame->IsWireEditMode());
  set("ButtonWireDelete", FFrame->CanSetWireDeleteMode(), FFrame->IsWireDeleteMode());
  set("ButtonCopy", FFrame->CanCopy());
  set("ButtonPaste", FFrame->CanPaste());
}
