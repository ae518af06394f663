// The diagram window and its script state (source, edit, delete, setInputPinSignal,
// setOutputPinSignal, signalEdit, signalDelete, paste).
#include "Blocks/Forms/ShowDiagramFrm.h"
#include "Libraries/LibraryDlg.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/Forms/BlockForms.h"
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

constexpr const char* SourceName = "Blocks\\ShowDiagramFrm";
constexpr int AnswerYes = 6;

TFormShowDiagram& Form(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (!host || !host->Slots[0]) throw TError(SourceName, __LINE__, "No diagram window");
  return *static_cast<TFormShowDiagram*>(host->Slots[0]);
}

TUUID UUIDArgument(lua_State* L, int index) {
  TUUID uuid(TUUID::Nil);
  ParseUUIDString(uuid, luaL_checkstring(L, index));
  return uuid;
}

TBlock* PoolBlock(TFormShowDiagram& form, const TUUID& uuid) {
  TBlockPool* pool = form.Pool();
  return pool ? pool->FindByUUID(uuid) : nullptr;
}

int LuaSource(lua_State* L) {
  TFormShowDiagram& form = Form(L);
  std::string source;
  if (TBlock* block = PoolBlock(form, UUIDArgument(L, 1))) source = block->GetAvatarSource();
  lua_pushlstring(L, source.data(), source.size());
  return 1;
}

int LuaEdit(lua_State* L) {
  TFormShowDiagram& form = Form(L);
  if (TBlock* block = PoolBlock(form, UUIDArgument(L, 1))) block->ShowForm(false);
  return 0;
}

int LuaDelete(lua_State* L) {
  TFormShowDiagram& form = Form(L);
  const bool ask = lua_toboolean(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  std::vector<TUUID> uuids;
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, 1, i);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    TUUID uuid(TUUID::Nil);
    ParseUUIDString(uuid, luaL_checkstring(L, -1));
    uuids.push_back(uuid);
    lua_pop(L, 1);
  }
  if (ask) {
    QString text = QStringLiteral("Remove blocks?");
    for (const TUUID& uuid : uuids)
      if (TBlock* block = PoolBlock(form, uuid))
        text += QStringLiteral("\n'") + QString::fromStdString(block->GetName()) + QLatin1Char('\'');
    if (Services::MessageBox().ShowMessageBox(text, QStringLiteral("Remove blocks"), 36) != AnswerYes) {
      lua_pushboolean(L, false);
      return 1;
    }
  }
  lua_Integer count = 0;
  for (const TUUID& uuid : uuids)
    if (PoolBlock(form, uuid)) {
      form.RemoveAvatar(uuid);
      ++count;
    }
  lua_pushinteger(L, count);
  return 1;
}

void SetPinSignal(lua_State* L, bool input) {
  TFormShowDiagram& form = Form(L);
  TBlock* block = PoolBlock(form, UUIDArgument(L, 1));
  const TUUID pinUUID = UUIDArgument(L, 2);
  const std::string signal = luaL_optstring(L, 3, "");
  if (!block) return;
  TPin* pin = input ? block->Inputs().FindByUUID(pinUUID) : block->Outputs().FindByUUID(pinUUID);
  if (!pin) return;
  pin->SetSignal(signal, 0);
  block->Touch();
  form.SetModified(true);
}

int LuaSetInputPinSignal(lua_State* L) {
  SetPinSignal(L, true);
  return 0;
}

int LuaSetOutputPinSignal(lua_State* L) {
  SetPinSignal(L, false);
  return 0;
}

int LuaSignalEdit(lua_State* L) {
  const std::string result = Form(L).SignalEdit(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
  if (result == "true")
    lua_pushboolean(L, true);
  else
    lua_pushlstring(L, result.data(), result.size());
  return 1;
}

int LuaSignalDelete(lua_State* L) {
  Form(L).SignalDelete(luaL_checkstring(L, 1));
  return 0;
}

int LuaPaste(lua_State* L) {
  lua_pushboolean(L, Form(L).Paste());
  return 1;
}

class TFormShowDiagramSarvo : public TFrameDiagram::TSarvo {
public:
  explicit TFormShowDiagramSarvo(TFormShowDiagram* form) : FForm(form) {}
  void Execute(const std::string& script, std::string& result) override { FForm->RunSarvo(script, result); }

private:
  TFormShowDiagram* FForm;
};

}  // namespace

TFormBase* TFormShowDiagram::Create(TBlock& block, bool) {
  auto* diagram = dynamic_cast<TBlockShowDiagram*>(&block);
  return diagram ? new TFormShowDiagram(FormServices::Host().MainWindow(), diagram) : nullptr;
}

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

  QObject::disconnect(FFrame->Timer(), &QTimer::timeout, FFrame, nullptr);
  connect(FFrame->Timer(), &QTimer::timeout, this, [this] { TimerTimer(); });
  if (!DiagramPackagePath().empty()) FFrame->SetPackagePath(DiagramPackagePath());
  FFrame->SetModel(false, FBlock->GetAvatarPool(), new TFormShowDiagramSarvo(this), FBlock->GetWireAttributePool());
  FFrame->Timer()->setInterval(250);
  if (QMenu* menu = FFrame->PopupMenu()) {
    QAction* wmf = menu->addAction(QStringLiteral("Copy to WMF"));
    connect(wmf, &QAction::triggered, this, [this] { CopyDiagramPicture(*FFrame); });
  }
  UpdateControls();
}

TFormShowDiagram::~TFormShowDiagram() {
  if (FFrame && !FUnbound) FFrame->Unbind();
}

TBlockPool* TFormShowDiagram::Pool() const { return FBlock->GetOwner(); }

QToolButton* TFormShowDiagram::Button(const char* name) const {
  return findChild<QToolButton*>(QString::fromLatin1(name));
}

void TFormShowDiagram::SysMenuSave() { Save(); }

void TFormShowDiagram::Save() {
  FBlock->Store();
  FFrame->SetModified(false);
  SetModified(false);
  UpdateControls();
}

void TFormShowDiagram::BeforeRun() { FFrame->SetEditMode(); }

void TFormShowDiagram::closeEvent(QCloseEvent* event) {
  TFormBase::closeEvent(event);
  if (event->isAccepted() && !FUnbound) {
    FFrame->Unbind();
    FUnbound = true;
  }
}

void TFormShowDiagram::keyPressEvent(QKeyEvent* event) {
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
  result.clear();
  try {
    if (TUUID uuid(TUUID::Nil); IsSourceCall(script, uuid)) {
      TBlockPool* pool = Pool();
      if (TBlock* block = pool ? pool->FindByUUID(uuid) : nullptr) result = block->GetAvatarSource();
      return;
    }
    TLua lua(QStringLiteral("Sarvo"), script, TLua::LibBase);
    lua.SetSlot(0, this);
    lua.Register("source", &LuaSource);
    lua.Register("edit", &LuaEdit);
    lua.Register("delete", &LuaDelete);
    lua.Register("setInputPinSignal", &LuaSetInputPinSignal);
    lua.Register("setOutputPinSignal", &LuaSetOutputPinSignal);
    lua.Register("signalEdit", &LuaSignalEdit);
    lua.Register("signalDelete", &LuaSignalDelete);
    lua.Register("paste", &LuaPaste);
    const int count = lua.Run(1);
    lua_State* L = lua.State();
    if (count >= 1) {
      if (lua_type(L, -1) == LUA_TBOOLEAN)
        result = lua_toboolean(L, -1) ? "true" : "false";
      else if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
        result = lua_tostring(L, -1);
    }
  } catch (const TLuaError&) {
    throw;
  } catch (const TError& e) {
    TError::Show(e);
    result.clear();
  }
}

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
  TBlock* placed = block.get();
  pool->Add(std::move(block));
  placed->Store();
  AddAvatar(*placed, TRect{50, 50, 101, 101});
  FFrame->SetEditMode();
}

bool TFormShowDiagram::Paste() {
  std::string table;
  const int kind = ReadDiagramClipboard(table);
  if (kind == 0) return false;
  std::vector<TCopyItem> items = ReadCopyItems(FBlock->GetModel(), table);
  TBlockPool* pool = Pool();
  if (!pool) return false;
  if (!items.empty()) {
    const std::vector<std::string> map = PasteSignalMap(items);
    const TRect b = BoundingRect(items);
    const TRect place = FFrame->FindFreePlace(50, 50, b.Left, b.Top, 25, 25, b.Width(), b.Height());
    const int dx = place.Left - b.Left, dy = place.Top - b.Top;
    for (TCopyItem& item : items) {
      std::unique_ptr<TBlock> copy =
          CloneBlock(*item.Source, GetNamePool().MakeUnique(item.Source->GetName()), TUUID());
      copy->Inputs().MapSignals(map, true);
      copy->Outputs().MapSignals(map, true);
      item.Rect = {item.Rect.Left + dx, item.Rect.Top + dy, item.Rect.Right + dx, item.Rect.Bottom + dy};
      item.Copy = copy.get();
      pool->Add(std::move(copy));
      item.Copy->RenewPinUUIDs();
      AddAvatar(*item.Copy, item.Rect);
    }
  }
  if (kind == 2)
    for (const TCopyItem& item : items) RemoveAvatar(item.Source->GetUUID());
  return true;
}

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
      for (TPinPool* pins : {static_cast<TPinPool*>(&block->Inputs()), static_cast<TPinPool*>(&block->Outputs())})
        for (int j = 0; j < pins->Count(); ++j)
          if (pins->GetPin(j)->GetSignal(0) == oldSignal) {
            pins->GetPin(j)->SetSignal(newSignal, 0);
            changed = true;
          }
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
    if (!block->Flags().Test(TBlock::CanPlaceToDiagram) || FBlock->GetAvatarPool()->FindByUUID(block->GetUUID()))
      continue;
    dialog.AddItem(QString::fromStdString(block->GetClassName() + "--" + block->GetName()));
  }
  if (ExecModal(dialog) != QDialog::Accepted) return;
  int y = 50;
  for (const QString& text : dialog.CheckedItems()) {
    const std::string name = text.mid(text.indexOf(QStringLiteral("--")) + 2).toStdString();
    TBlock* block = pool->FindByName(name);
    if (!block) continue;
    AddAvatar(*block, TRect{50, y, 100, y + 50});
    y += 60;
  }
  SetModified(true);
}

void TFormShowDiagram::TimerTimer() {
  if (FUnbound) return;
  TAvatarPool* avatars = FBlock->GetAvatarPool();
  TBlockPool* pool = Pool();
  for (int i = avatars->Count() - 1; i >= 0; --i) {
    TAvatar* avatar = avatars->Get(i);
    const TUUID uuid = avatar->GetUUID();
    TBlock* block = pool ? pool->FindByUUID(uuid) : nullptr;
    if (block) {
      if (TSignature::Update(block->Stamp(), avatar->SeenStamp(), "TFormShowDiagram " + block->GetName())) {
        FFrame->DetachAvatar(uuid);
        FFrame->AttachAvatar(uuid, block->GetAvatarSource());
      }
    } else {
      FFrame->DetachAvatar(uuid);
      avatars->RemoveByUUID(uuid);
    }
  }
  FFrame->TimerTimer();
  UpdateControls();
}

void TFormShowDiagram::UpdateControls() {
  if (FFrame->IsModified()) SetModified(true);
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
