// The sub-system window as the host of its frame's script state (see DiagramSarvo.h):
// open, delete, wire, rename and delete names, paste, and its own functions func (toggle
// a block off and on) and pasteAsSubSystem. Its texts run with the restricted libraries.
//
// Pasting reads the clipboard table as data (ReadDiagramPasteTable): nothing of it runs.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/DiagramSarvo.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Frames/Diagram/DiagramClipboard.h"
#include "Frames/Diagram/FrameDiagram.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaUtils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"

#include <QInputDialog>

#include <lua.hpp>

#include <algorithm>
#include <climits>

namespace {

constexpr const char* SourceName = "Blocks\\ShowSubSystemFrm";

TBlockPool& Level(TFormShowSubSystem& form) {
  TBlockPool* pool = form.SubSystem()->GetNestedBlockPool();
  if (!pool) throw TError(SourceName, __LINE__, "The sub-system has no level");
  return *pool;
}

TFormShowSubSystem& Form(lua_State* L) { return static_cast<TFormShowSubSystem&>(DiagramSarvoHost(L)); }

int LuaFunc(lua_State* L) {
  TFormShowSubSystem& form = Form(L);
  if (TBlock* inner = Level(form).FindByUUID(DiagramSarvoUUID(L, 1))) {
    inner->SetDisabled(!inner->IsDisabled());
    inner->Touch();
  }
  return 0;
}

int LuaPasteAsSubSystem(lua_State* L) {
  lua_pushboolean(L, Form(L).PasteAsSubSystem());
  return 1;
}

// Every pin of the pools whose slot holds the old signal takes the new one.
int RenameSignal(TPinPool& pool, const std::string& oldSignal, const std::string& newSignal, int slot) {
  int count = 0;
  for (int i = 0; i < pool.Count(); ++i) {
    TPin* pin = pool.GetPin(i);
    if (pin->GetSignal(slot) == oldSignal) {
      pin->SetSignal(newSignal, slot);
      ++count;
    }
  }
  return count;
}

}  // namespace

TFrameDiagram::TSarvo* MakeShowSubSystemSarvo(TFormShowSubSystem* form) { return MakeDiagramSarvo(*form); }

// The level's texts get the restricted libraries; a nil answer and a failure are told
// to the frame as text.
TDiagramSarvoHost::TRules TFormShowSubSystem::SarvoRules() const { return {TLua::MaskRestricted, true, true}; }

std::string TFormShowSubSystem::AvatarSource(const TUUID& uuid) {
  if (TBlock* inner = Level(*this).FindByUUID(uuid)) return inner->GetAvatarSource();
  if (TPin* pin = FBlock->Inputs().FindByUUID(uuid)) return PinAvatarSource(*pin, true);
  if (TPin* pin = FBlock->Outputs().FindByUUID(uuid)) return PinAvatarSource(*pin, false);
  return {};
}

void TFormShowSubSystem::EditAvatar(const TUUID& uuid) {
  if (TBlock* inner = Level(*this).FindByUUID(uuid)) {
    if (inner->Flags().Test(TBlock::MouseReactiv) && Services::ShellState().IsSimulationRunning()) {
      if (TTokens* tokens = ProgramTokens()) tokens->Set("." + UUIDToString(uuid), "trigger");
    } else {
      inner->ShowForm(false);
    }
    return;
  }
  FInputPins->EditPin(uuid);
  FOutputPins->EditPin(uuid);
}

QString TFormShowSubSystem::DeleteCaption() const { return QStringLiteral("Delete blocks"); }

std::string TFormShowSubSystem::BlockName(const TUUID& uuid) {
  const TBlock* block = Level(*this).FindByUUID(uuid);
  return block ? block->GetName() : std::string();
}

bool TFormShowSubSystem::DeleteAvatar(const TUUID& uuid) {
  if (TBlock* block = Level(*this).FindByUUID(uuid)) return DeleteBlock(block);
  // A pin avatar: the pin itself stays.
  FFrame->DetachAvatar(uuid);
  FBlock->GetAvatarPool()->RemoveByUUID(uuid);
  return false;
}

void TFormShowSubSystem::SetPinSignal(const TUUID& blockUUID, const TUUID& pinUUID, const std::string& signal,
                                      bool input) {
  // Inside, an own output pin is an input and an own input pin an output.
  TPinPool& own = input ? static_cast<TPinPool&>(FBlock->Outputs()) : static_cast<TPinPool&>(FBlock->Inputs());
  if (TPin* pin = own.FindByUUID(pinUUID)) {
    pin->SetSignal(signal, 1);
    (input ? FOutputPins : FInputPins)->Refresh();
    PinChanged(pin);
    return;
  }
  TBlock* inner = Level(*this).FindByUUID(blockUUID);
  if (!inner) return;
  TPin* pin = input ? inner->Inputs().FindByUUID(pinUUID) : inner->Outputs().FindByUUID(pinUUID);
  if (!pin) return;
  pin->SetSignal(signal, 0);
  if (input && inner->Flags().Test(TBlock::AutoAddInputPin)) inner->Inputs().AutoAddPin();
  if (!input && inner->Flags().Test(TBlock::AutoAddOutputPin)) inner->Outputs().AutoAddPin();
  inner->Touch();
  BlockChanged();
}

void TFormShowSubSystem::RegisterMore(TLua& lua) {
  lua.Register("func", &LuaFunc);
  lua.Register("pasteAsSubSystem", &LuaPasteAsSubSystem);
}

void TFormShowSubSystem::RunSarvo(const std::string& script, std::string& result) {
  RunDiagramSarvo(*this, script, result);
  SarvoDone();
}

// What the script changed shows at once, not at the next tick of the timer.
void TFormShowSubSystem::SarvoDone() { ReloadChangedAvatars(); }

void TFormShowSubSystem::AddAvatar(TBlock& block, const TRect& rect) {
  FBlock->GetAvatarPool()->Add(new TAvatar(rect, block.GetUUID()));
  FFrame->AttachAvatar(block.GetUUID(), block.GetAvatarSource());
  SetModified(true);
}

bool TFormShowSubSystem::DeleteBlock(TBlock* block) {
  if (!block) return false;
  const TUUID uuid = block->GetUUID();
  TAvatar* avatar = FBlock->GetAvatarPool()->FindByUUID(uuid);
  const TRect rect = avatar ? avatar->GetRect() : TRect{0, 0, 0, 0};
  FFrame->DetachAvatar(uuid);
  if (!FBlock->GetAvatarPool()->RemoveByUUID(uuid)) return false;
  try {
    block->MoveToDeleted();
  } catch (...) {
    // Files that cannot move keep the block where it is: it keeps its place too.
    AddAvatar(*block, rect);
    throw;
  }
  block->Remove();
  FBlock->Touch();
  SetModified(true);
  return true;
}

void TFormShowSubSystem::BlockChanged() {
  FBlock->Touch();
  SetModified(true);
}

bool TFormShowSubSystem::Paste() {
  std::string table;
  const int kind = ReadDiagramClipboard(table);
  if (kind == 0) return false;
  std::vector<TCopyItem> items = ReadCopyItems(FBlock->GetModel(), table);
  TBlockPool& level = Level(*this);
  if (!items.empty()) {
    const std::vector<std::string> map = PasteSignalMap(items);
    const TRect b = BoundingRect(items);
    const TRect place = FFrame->FindFreePlace(50, 50, b.Left, b.Top, 25, 25, b.Width(), b.Height());
    const int dx = place.Left - b.Left;
    const int dy = place.Top - b.Top;
    for (TCopyItem& item : items) {
      const std::string name = GetNamePool().MakeUnique(item.Source->GetName());
      std::unique_ptr<TBlock> copy = CloneBlock(*item.Source, name, TUUID());
      copy->Inputs().MapSignals(map, true);
      copy->Outputs().MapSignals(map, true);
      item.Rect = {item.Rect.Left + dx, item.Rect.Top + dy, item.Rect.Right + dx, item.Rect.Bottom + dy};
      item.Copy = copy.get();
      level.Add(std::move(copy));
      item.Copy->RenewPinUUIDs();
      AddAvatar(*item.Copy, item.Rect);
    }
    FBlock->Touch();
  }
  if (kind == 2)
    for (const TCopyItem& item : items) DeleteBlock(item.Source);
  return true;
}

bool TFormShowSubSystem::PasteAsSubSystem() {
  std::string table;
  const int kind = ReadDiagramClipboard(table);
  if (kind == 0) return false;
  // The whole text is checked before anything changes.
  std::vector<TCopyItem> items = ReadCopyItems(FBlock->GetModel(), table);
  TBlockPool& level = Level(*this);
  if (!items.empty()) {
    const std::vector<TBlock*> sources = SourceBlocks(items);
    std::vector<TBlock*> rest;
    for (int i = 0; i < level.Count(); ++i)
      if (std::find(sources.begin(), sources.end(), level.Get(i)) == sources.end()) rest.push_back(level.Get(i));
    const std::vector<std::string> names = CollectSignals(sources);

    // The name.
    std::string name = GetNamePool().MakeUnique("SubSystem");
    for (;;) {
      QInputDialog dialog(this);
      dialog.setObjectName(QStringLiteral("InputQuery"));
      dialog.setWindowTitle(QStringLiteral("New subsystem"));
      dialog.setLabelText(QStringLiteral("Name"));
      dialog.setTextValue(QString::fromStdString(name));
      if (ExecModal(dialog) != QDialog::Accepted) return false;
      name = dialog.textValue().toStdString();
      if (!GetNamePool().Contains(name) && IsLuaName(name)) break;
      Services::MessageBox().ShowMessageBox(
          QStringLiteral("The name '") + QString::fromStdString(name) +
              QStringLiteral("' already exists or is not valid.\n\nValid names start with a letter or '_' and "
                             "continue with letter, digit or '_'.\nAlso invalid are Lua keywords like 'if', 'then', "
                             "'for', 'function', ...\nand internal names like 'sys', 'sim', 'gui', 'profiler', "
                             "...\n\nHint: Let names start with an uppercase letter minimize conflicts with other "
                             "names!"),
          QStringLiteral("Existing or invalid name"), 48);
    }
    GetNamePool().Add(name);
    const int index = level.Add(std::make_unique<TBlockShowSubSystem>(name, FBlock->GetModel(), FBlock->GetProject()));
    auto* subSystem = static_cast<TBlockShowSubSystem*>(level.Get(index));
    const QString folder = subSystem->GetOwnHiddenDataPath(true);
    if (!folder.isEmpty()) subSystem->GetNestedBlockPool()->SetFolder(folder);

    // The copies, in the new level, with fresh identities and unique names.
    const TRect b = BoundingRect(items);
    for (TCopyItem& item : items) {
      std::unique_ptr<TBlock> copy =
          CloneBlock(*item.Source, GetNamePool().MakeUnique(item.Source->GetName()), TUUID());
      copy->RenewPinUUIDs();
      const TRect rect{item.Rect.Left + 200 - b.Left, item.Rect.Top + 50 - b.Top, item.Rect.Right + 200 - b.Left,
                       item.Rect.Bottom + 50 - b.Top};
      subSystem->GetAvatarPool()->Add(new TAvatar(rect, copy->GetUUID()));
      item.Copy = copy.get();
      subSystem->GetNestedBlockPool()->Add(std::move(copy));
    }

    // A pin for every signal that crosses the new boundary; it takes the outer signal it
    // replaces, so the level keeps its connections.
    int outputs = 0, inputs = 0;
    for (const std::string& signal : names) {
      const int use = SignalUse(rest, signal);
      if (use == 1) {
        ++outputs;
        auto* pin = TPin::CreateWithSignals(DefaultOutputPinName(outputs - 1), signal, signal, TPin::KindOutput, "");
        subSystem->Outputs().Add(pin);
        const int x = b.Width() + 300, y = 50 * outputs;
        subSystem->GetAvatarPool()->Add(new TAvatar(TRect{x, y, x + 51, y + 21}, pin->GetUUID()));
      } else if (use == 2 || use == 3) {
        ++inputs;
        auto* pin = TPin::CreateWithSignals(DefaultInputPinName(inputs - 1), signal, signal, TPin::KindInput, "");
        subSystem->Inputs().Add(pin);
        const int y = 50 * inputs;
        subSystem->GetAvatarPool()->Add(new TAvatar(TRect{50, y, 101, y + 21}, pin->GetUUID()));
      }
    }

    const TRect place = FFrame->FindFreePlace(50, 50, 50, 50, 25, 25, 50, 50);
    AddAvatar(*subSystem, place);
    subSystem->ShowForm(false);
    if (TFormBase* window = subSystem->GetForm()) window->SetModified(true);
  }
  FBlock->Touch();
  SetModified(true);
  if (kind == 2)
    for (const TCopyItem& item : items) DeleteBlock(item.Source);
  return true;
}

std::string TFormShowSubSystem::SignalEdit(const std::string& oldSignal, const std::string& newSignal) {
  try {
    TBlockPool& level = Level(*this);
    bool exists = false;
    for (int i = 0; i < level.Count() && !exists; ++i) {
      TBlock* block = level.Get(i);
      exists = block->Inputs().FindBySignal(newSignal, 0) || block->Outputs().FindBySignal(newSignal, 0);
    }
    // The sub-system's own pins carry the level's names in their inner slot.
    exists = exists || FBlock->Inputs().FindBySignal(newSignal, 1) || FBlock->Outputs().FindBySignal(newSignal, 1);
    if (exists)
      throw TError(SourceName, __LINE__,
                   "The signal name '" + newSignal + "' already exists.\nUse a different name");
    for (int i = 0; i < level.Count(); ++i) {
      TBlock* block = level.Get(i);
      if (RenameSignal(block->Inputs(), oldSignal, newSignal, 0) + RenameSignal(block->Outputs(), oldSignal, newSignal, 0))
        block->Touch();
    }
    for (TPinPool* own : {static_cast<TPinPool*>(&FBlock->Inputs()), static_cast<TPinPool*>(&FBlock->Outputs())})
      for (int i = 0; i < own->Count(); ++i) {
        TPin* pin = own->GetPin(i);
        if (pin->GetSignal(1) != oldSignal) continue;
        pin->SetSignal(newSignal, 1);
        PinChanged(pin);
      }
    FInputPins->Refresh();
    FOutputPins->Refresh();
    BlockChanged();
    return "true";
  } catch (const TError& e) {
    const std::string text = e.Text();
    TError::Show(e);
    return text;
  }
}

void TFormShowSubSystem::SignalDelete(const std::string& signal) {
  TBlockPool& level = Level(*this);
  for (int i = 0; i < level.Count(); ++i) {
    TBlock* block = level.Get(i);
    int cleared = block->Inputs().ClearSignal(signal, 0);
    if (cleared == 0) cleared = block->Outputs().ClearSignal(signal, 0);
    if (cleared > 0) {
      FFrame->DetachAvatar(block->GetUUID());
      FFrame->AttachAvatar(block->GetUUID(), block->GetAvatarSource());
      block->Touch();
    }
  }
  for (TPinPool* own : {static_cast<TPinPool*>(&FBlock->Inputs()), static_cast<TPinPool*>(&FBlock->Outputs())})
    for (int i = 0; i < own->Count(); ++i) {
      TPin* pin = own->GetPin(i);
      if (pin->GetSignal(1) != signal) continue;
      pin->SetSignal(std::string(), 1);
      PinChanged(pin);
    }
  BlockChanged();
}
