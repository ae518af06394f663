// The sub-system window's script state: the functions through which the diagram frame
// changes the level (open, toggle, delete, wire, rename and delete names, paste,
// paste as a new sub-system). Each text of the frame runs in a fresh restricted state
// that is closed afterwards; the window sits in item slot 0.
//
// Pasting reads the clipboard table as data (ReadDiagramPasteTable): nothing of it runs.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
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
constexpr int AnswerYes = 6;

TFormShowSubSystem& Form(lua_State* L) {
  TLuaHostRecord* host = LuaHostRecord(L);
  if (!host || !host->Slots[0]) throw TError(SourceName, __LINE__, "No sub-system window");
  return *static_cast<TFormShowSubSystem*>(host->Slots[0]);
}

TUUID UUIDArgument(lua_State* L, int index) {
  TUUID uuid(TUUID::Nil);
  ParseUUIDString(uuid, luaL_checkstring(L, index));
  return uuid;
}

TBlockPool& Level(TFormShowSubSystem& form) {
  TBlockPool* pool = form.SubSystem()->GetNestedBlockPool();
  if (!pool) throw TError(SourceName, __LINE__, "The sub-system has no level");
  return *pool;
}

int LuaSource(lua_State* L) {
  const std::string source = Form(L).AvatarSource(UUIDArgument(L, 1));
  lua_pushlstring(L, source.data(), source.size());
  return 1;
}

int LuaEdit(lua_State* L) {
  TFormShowSubSystem& form = Form(L);
  const TUUID uuid = UUIDArgument(L, 1);
  if (TBlock* inner = Level(form).FindByUUID(uuid)) {
    if (inner->Flags().Test(TBlock::MouseReactiv) && Services::ShellState().IsSimulationRunning()) {
      if (TTokens* tokens = ProgramTokens()) tokens->Set("." + UUIDToString(uuid), "trigger");
    } else {
      inner->ShowForm(false);
    }
    return 0;
  }
  form.InputPinEdit()->EditPin(uuid);
  form.OutputPinEdit()->EditPin(uuid);
  return 0;
}

int LuaFunc(lua_State* L) {
  TFormShowSubSystem& form = Form(L);
  if (TBlock* inner = Level(form).FindByUUID(UUIDArgument(L, 1))) {
    inner->SetDisabled(!inner->IsDisabled());
    inner->Touch();
  }
  return 0;
}

int LuaDelete(lua_State* L) {
  TFormShowSubSystem& form = Form(L);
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
  TBlockPool& level = Level(form);
  if (ask) {
    QString text = QStringLiteral("Delete blocks?");
    for (const TUUID& uuid : uuids)
      if (TBlock* block = level.FindByUUID(uuid))
        text += QStringLiteral("\n'") + QString::fromStdString(block->GetName()) + QLatin1Char('\'');
    if (Services::MessageBox().ShowMessageBox(text, QStringLiteral("Delete blocks"), 36) != AnswerYes) {
      lua_pushboolean(L, false);
      return 1;
    }
  }
  lua_Integer count = 0;
  for (const TUUID& uuid : uuids) {
    if (TBlock* block = level.FindByUUID(uuid)) {
      if (form.DeleteBlock(block)) ++count;
    } else {
      // A pin avatar: the pin itself stays.
      form.Frame()->DetachAvatar(uuid);
      form.SubSystem()->GetAvatarPool()->RemoveByUUID(uuid);
    }
  }
  lua_pushinteger(L, count);
  return 1;
}

int LuaPaste(lua_State* L) {
  lua_pushboolean(L, Form(L).Paste());
  return 1;
}

int LuaPasteAsSubSystem(lua_State* L) {
  lua_pushboolean(L, Form(L).PasteAsSubSystem());
  return 1;
}

void SetPinSignal(lua_State* L, bool input) {
  TFormShowSubSystem& form = Form(L);
  const TUUID blockUUID = UUIDArgument(L, 1);
  const TUUID pinUUID = UUIDArgument(L, 2);
  const std::string signal = luaL_optstring(L, 3, "");
  TBlockShowSubSystem* block = form.SubSystem();
  // Inside, an own output pin is an input and an own input pin an output.
  TPinPool& own = input ? static_cast<TPinPool&>(block->Outputs()) : static_cast<TPinPool&>(block->Inputs());
  if (TPin* pin = own.FindByUUID(pinUUID)) {
    pin->SetSignal(signal, 1);
    (input ? form.OutputPinEdit() : form.InputPinEdit())->Refresh();
    form.PinChanged(pin);
    return;
  }
  TBlock* inner = Level(form).FindByUUID(blockUUID);
  if (!inner) return;
  TPin* pin = input ? inner->Inputs().FindByUUID(pinUUID) : inner->Outputs().FindByUUID(pinUUID);
  if (!pin) return;
  pin->SetSignal(signal, 0);
  if (input && inner->Flags().Test(TBlock::AutoAddInputPin)) inner->Inputs().AutoAddPin();
  if (!input && inner->Flags().Test(TBlock::AutoAddOutputPin)) inner->Outputs().AutoAddPin();
  inner->Touch();
  form.BlockChanged();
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

class TFormShowSubSystemSarvo : public TFrameDiagram::TSarvo {
public:
  explicit TFormShowSubSystemSarvo(TFormShowSubSystem* form) : FForm(form) {}
  void Execute(const std::string& script, std::string& result) override { FForm->RunSarvo(script, result); }

private:
  TFormShowSubSystem* FForm;
};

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

TFrameDiagram::TSarvo* MakeShowSubSystemSarvo(TFormShowSubSystem* form) { return new TFormShowSubSystemSarvo(form); }

std::string TFormShowSubSystem::AvatarSource(const TUUID& uuid) {
  if (TBlock* inner = Level(*this).FindByUUID(uuid)) return inner->GetAvatarSource();
  if (TPin* pin = FBlock->Inputs().FindByUUID(uuid)) return PinAvatarSource(*pin, true);
  if (TPin* pin = FBlock->Outputs().FindByUUID(uuid)) return PinAvatarSource(*pin, false);
  return {};
}

void TFormShowSubSystem::RunSarvo(const std::string& script, std::string& result) {
  result.clear();
  try {
    if (TUUID uuid(TUUID::Nil); IsSourceCall(script, uuid)) {
      result = AvatarSource(uuid);
      return;
    }
    TLua lua(QStringLiteral("Sarvo"), script, TLua::MaskRestricted);
    lua.SetSlot(0, this);
    lua.Register("source", &LuaSource);
    lua.Register("edit", &LuaEdit);
    lua.Register("func", &LuaFunc);
    lua.Register("delete", &LuaDelete);
    lua.Register("paste", &LuaPaste);
    lua.Register("pasteAsSubSystem", &LuaPasteAsSubSystem);
    lua.Register("setInputPinSignal", &LuaSetInputPinSignal);
    lua.Register("setOutputPinSignal", &LuaSetOutputPinSignal);
    lua.Register("signalEdit", &LuaSignalEdit);
    lua.Register("signalDelete", &LuaSignalDelete);
    const int count = lua.Run(1);
    lua_State* L = lua.State();
    if (count >= 1) {
      switch (lua_type(L, -1)) {
        case LUA_TNIL:
          result = "nil";
          break;
        case LUA_TBOOLEAN:
          result = lua_toboolean(L, -1) ? "true" : "false";
          break;
        case LUA_TNUMBER:
        case LUA_TSTRING: {
          size_t length = 0;
          const char* text = lua_tolstring(L, -1, &length);
          result.assign(text, length);
          break;
        }
        default:
          break;
      }
    }
  } catch (const TLuaError& e) {
    result = "nil, " + e.Message();
    ShowLuaError(e);
  } catch (const TError& e) {
    result = "nil, " + e.Text();
    TError::Show(e);
  }
  // What the script changed shows at once, not at the next tick of the timer.
  ReloadChangedAvatars();
}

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
