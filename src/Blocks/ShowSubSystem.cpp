// The sub-system block: its nested level on disk (store, reload, rename, delete),
// copies, and the library block text.
#include "Blocks/ShowSubSystem.h"

#include "Avatar/Avatar.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Generic.h"
#include "Blocks/SearchTree.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Core/Utils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Wires/WireAttributePool.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

constexpr const char* SourceName = "Blocks\\ShowSubSystem";

}  // namespace

TBlockShowSubSystem::TBlockShowSubSystem(const std::string& name, TModel* model, TProject* project)
    : TBlock(name, QString()),
      FAvatars(std::make_unique<TAvatarPool>("TBlockShowSubSystem")),
      FWireAttributes(std::make_unique<TWireAttributePool>()) {
  Flags().Set(IsSubSystem);
  Flags().Set(CanGenerateCode);
  Flags().Set(CanStopSimulation);
  MakePool(model, project);
}

TBlockShowSubSystem::TBlockShowSubSystem(const std::string& name, const std::string& libraryText, TModel* model,
                                         TProject* project)
    : TBlockShowSubSystem(name, model, project) {
  // The delegated constructor has already made the pool if a model was given. With a null model
  // only the block's own table is read, and the content entries are left out.
  ReadLibraryText(libraryText);
}

TBlockShowSubSystem::~TBlockShowSubSystem() {
  // The pool goes first, while the avatars and wire looks still exist. Left to the member order it
  // would go last, since FPool is declared before them.
  FPool.reset();
  FAvatars.reset();
  FWireAttributes.reset();
}

void TBlockShowSubSystem::MakePool(TModel* model, TProject* project) {
  // A pool that exists is kept, so a later change of owner never drops the inner blocks; without a
  // model there is nothing to make.
  if (FPool || !model) return;
  FPool = std::make_unique<TBlockPool>(model, project);
  FPool->SetParentBlock(this);
}

void TBlockShowSubSystem::SetOwner(TBlockOwner* owner, int index) {
  TBlock::SetOwner(owner, index);
  if (owner) MakePool(owner->GetModel(), owner->GetProject());
  // Set on each call, also when the pool is older than this owner, so that the pool follows the
  // path the block has now.
  if (FPool) FPool->SetFolder(GetOwnHiddenDataPath(false));
}

// The window comes from the shell's registry (the mask block's window stands in for it
// there when the sub-system has one).
TFormBase* TBlockShowSubSystem::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

void TBlockShowSubSystem::FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) {
  if (FPool) FPool->FillStructureTree(tree, node, namesOnly);
  TBlock::FillStructureTree(tree, node, namesOnly);
}

TBlock* TBlockShowSubSystem::GetMaskBlock() const {
  if (!FPool) return nullptr;
  for (int i = 0; i < FPool->Count(); ++i) {
    TBlock* block = FPool->Get(i);
    if (!block->IsDisabled() && block->Flags().Test(SubSystemMask)) return block;
  }
  return nullptr;
}

bool TBlockShowSubSystem::IsInitial() const {
  if (!FPool) return true;
  for (int i = 0; i < FPool->Count(); ++i) {
    TBlock* block = FPool->Get(i);
    // This test comes first, so an inner sub-system is judged by its content and not by its own
    // pins: one with two inputs and an empty level still counts as initial.
    if (auto* inner = dynamic_cast<TBlockShowSubSystem*>(block)) {
      if (!inner->IsInitial()) return false;
    } else if (block->Flags().Test(CanGenerateCode) && (block->Inputs().Count() > 0 || block->Outputs().Count() > 0)) {
      return false;
    }
  }
  return true;
}

int TBlockShowSubSystem::CountBlocks() {
  // Starts at 1 for the block itself: an empty sub-system gives 1, one that holds two empty
  // sub-systems gives 3.
  int count = 1;
  if (FPool)
    for (int i = 0; i < FPool->Count(); ++i) count += FPool->Get(i)->CountBlocks();
  return count;
}

bool TBlockShowSubSystem::IsRealtime() {
  if (Flags().Test(Realtime)) return true;
  // Inner sub-systems answer through this same method, so one real-time block at any depth makes
  // all the levels around it real-time.
  if (FPool)
    for (int i = 0; i < FPool->Count(); ++i)
      if (FPool->Get(i)->IsRealtime()) return true;
  return false;
}

// --- Block file and level ------------------------------------------------------------

void TBlockShowSubSystem::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteUUID("uuid", GetUUID(), map);
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  saver.WriteInteger("grid", FGrid);
  saver.WriteBoolean("lock", FLock);
  // Pins and avatars are written with the same map. A pin's avatar is found by the pin's UUID, so
  // both must be translated alike or the pair would come apart. The inner blocks are not part of
  // this table: StoreAll or SaveContent writes them.
  Inputs().Save(saver, map);
  Outputs().Save(saver, map);
  FAvatars->Save(saver, map);
  FWireAttributes->Save(saver);
  saver.Close();
}

void TBlockShowSubSystem::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  // A missing key resets grid to 0 and lock to false instead of keeping the old value, so a reload
  // leaves no setting behind that the file no longer has.
  FGrid = table->Find("grid") ? static_cast<std::int32_t>(table->AsInteger()) : 0;
  FLock = table->Find("lock") ? table->AsBoolean() : false;
  FAvatars->Load(*table);
  FWireAttributes->Load(*table);
}

void TBlockShowSubSystem::Reload() {
  FAvatars->Clear();
  FWireAttributes->Clear();
  // Its own file is read as every kind's is, so that a store finds another's change.
  ReloadFile();
  if (!FPool) return;
  // The level is read again from disk, so edits of inner blocks that were not stored are lost
  // here; ReloadKeptFile is the way that keeps them.
  FPool->Clear();
  FPool->Load(GetOwnHiddenDataPath(false));
  // Comes last because it needs both sides: the avatars from the block's own file and the blocks
  // from the folder, matched by UUID.
  PlaceInnerAvatars();
}

void TBlockShowSubSystem::ReloadKeptFile() {
  FAvatars->Clear();
  FWireAttributes->Clear();
  ReloadFile();
  // The inner blocks were not reloaded, but their avatars were. A block that the file does not
  // know yet gets the default rectangle here.
  if (FPool) PlaceInnerAvatars();
}

void TBlockShowSubSystem::PlaceInnerAvatars() {
  // Both start at 0, so only negative positions cause a move. With inner blocks at Left -30 and
  // 50, left becomes -30 and the blocks end at 0 and 80; blocks at 20 and 50 stay.
  int left = 0, top = 0;
  std::vector<TAvatar*> inner;
  for (int i = 0; i < FPool->Count(); ++i) {
    TBlock* block = FPool->Get(i);
    TAvatar* avatar = FAvatars->FindByUUID(block->GetUUID());
    // The rectangle is the same for each block without an avatar, so several new blocks lie on top
    // of each other until they are moved.
    if (!avatar) avatar = FAvatars->Get(FAvatars->Add(new TAvatar(TAvatar::DefaultRect, block->GetUUID())));
    inner.push_back(avatar);
    left = std::min(left, avatar->GetRect().Left);
    top = std::min(top, avatar->GetRect().Top);
  }
  // No inner block lies left of or above the origin; pin avatars stay where they are.
  if (left < 0 || top < 0)
    for (TAvatar* avatar : inner) {
      // Opposite edges move by the same amount, so the size stays, and all inner blocks move
      // together, so their layout stays too.
      TRect r = avatar->GetRect();
      r.Left -= left;
      r.Right -= left;
      r.Top -= top;
      r.Bottom -= top;
      avatar->SetRect(r);
    }
}

void TBlockShowSubSystem::Store() {
  // The own file is written before the level. If that throws, no inner block has been stored yet.
  StoreFile();
  const QString folder = GetOwnHiddenDataPath(true);
  // Without a folder path the store ends here, with only the block's own file written.
  if (folder.isEmpty()) return;
  if (!QFileInfo(folder).isDir())
    throw TError(SourceName, __LINE__, QStringLiteral("Can't create the folder '%1' of the sub-system").arg(folder));
  if (!FPool) return;
  // The pool must know the folder before StoreAll, because the inner blocks are stored below it.
  FPool->SetFolder(folder);
  FPool->StoreAll();
}

void TBlockShowSubSystem::Rename(const std::string& newName) {
  const QString newFolder = GetHiddenDataPath(newName, false);
  // Checked before anything moves: a folder that already has the new name would otherwise collide
  // with this one halfway through the rename.
  if (!newFolder.isEmpty() && QFileInfo::exists(newFolder)) throw TError(SourceName, __LINE__, "Block already exists");
  // The file moves first and the folder after it; a folder that cannot move puts the
  // file back, so file and folder always carry the same name.
  RenameFiles(newName, true);
  // The pool still holds the old folder here; without this a later store of the inner blocks would
  // go to a path that has moved away.
  if (FPool) FPool->SetFolder(GetOwnHiddenDataPath(false));
}

void TBlockShowSubSystem::MoveToDeleted() {
  // Taken before the base call moves the block's file, so the steps below work with the path as it
  // was while the block was still in place.
  const QString folder = GetOwnHiddenDataPath(false);
  const QString file = GetOwnDataPath(false);
  TBlock::MoveToDeleted();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  const QFileInfo info(folder);
  // The folder goes into a ".deleted" folder beside it and keeps its name: ".ShowSubSystem--A"
  // becomes ".deleted/.ShowSubSystem--A".
  const QString deleted = info.path() + QStringLiteral("/.deleted");
  const QString target = deleted + QLatin1Char('/') + info.fileName();
  // An earlier deleted folder of the same name makes room, so only the latest one is kept.
  if (QFileInfo::exists(target)) DeleteDirectory(target);
  if (!CreateDirectoryChecked(deleted) || !MoveFileTo(folder, target, true))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't move block folder '%1' to '%2'").arg(folder, target));
  (void)file;
}

// --- Copies --------------------------------------------------------------------------

TBlock* TBlockShowSubSystem::NewInstance(const std::string& name) {
  // Without a pool here the copy gets no model, and so no pool either, until it is given an owner.
  // The sub-system's own pins are not copied by this method; for an inner sub-system the loop
  // below assigns them after its NewInstance.
  auto copy = std::make_unique<TBlockShowSubSystem>(name, FPool ? FPool->GetModel() : nullptr,
                                                    FPool ? FPool->GetProject() : nullptr);
  if (FPool && copy->FPool) {
    for (int i = 0; i < FPool->Count(); ++i) {
      TBlock* block = FPool->Get(i);
      // Inner names are made unique through the name pool, so an inner block of the copy need not
      // have the name of its source.
      const std::string innerName = GetNamePool().MakeUnique(block->GetName());
      std::unique_ptr<TBlock> inner(block->NewInstance(innerName));
      if (!inner) continue;
      inner->Inputs().Assign(block->Inputs());
      inner->Outputs().Assign(block->Outputs());
      const TAvatar* avatar = FAvatars->FindByUUID(block->GetUUID());
      const TRect rect = avatar ? avatar->GetRect() : TAvatar::DefaultRect;
      // The avatar is keyed by the new block's UUID, not the source's. This must come before the
      // Add below, which moves the pointer away and leaves inner empty.
      copy->FAvatars->Add(new TAvatar(rect, inner->GetUUID()));
      copy->FPool->Add(std::move(inner));
    }
  }
  return copy.release();
}

TBlock* TBlockShowSubSystem::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  TBlock* copy = NewInstance(name);
  // Only the UUID of the sub-system itself is replaced; the inner blocks keep those that
  // NewInstance gave them.
  copy->SetUUID(uuid);
  return copy;
}

void TBlockShowSubSystem::RenewPinUUIDs() {
  // The casts give both pools one common type, which the braced list needs.
  for (TPinPool* pool : {static_cast<TPinPool*>(&Inputs()), static_cast<TPinPool*>(&Outputs())})
    for (int i = 0; i < pool->Count(); ++i) {
      TPin* pin = pool->GetPin(i);
      // Looked up before the pin changes, because the avatar is still filed under the old UUID. It
      // then takes over the pin's new one, so the pair stays joined.
      TAvatar* avatar = FAvatars->FindByUUID(pin->GetUUID());
      pin->SetUUID(TUUID());
      if (avatar) avatar->SetUUID(pin->GetUUID());
    }
}

// --- Library block -------------------------------------------------------------------

void TBlockShowSubSystem::SaveContent(TSaver& saver, TGenericUUID* map, int level, int& counter,
                                      const std::string& nesting) {
  if (!FPool) return;
  for (int i = 0; i < FPool->Count(); ++i) {
    TBlock* block = FPool->Get(i);
    // The counter is shared by all levels, so the entries form one flat list, depth first. With
    // sub-system A holding B, followed by C, the list is 1 A, 2 B (level 1, nesting "A"), 3 C.
    // ReadLibraryText relies on a sub-system coming before its content.
    saver.OpenIndex(++counter);
    saver.WriteInteger("level", level);
    if (!nesting.empty()) saver.WriteString("nesting", nesting);
    saver.WriteString("class", block->GetClassName());
    saver.WriteString("name", block->GetName());
    // Each block is written into a saver of its own and stored as one string, in the form its Load
    // reads again. The shared map keeps its UUID equal to the key of its avatar in the level
    // above.
    TSaver inner;
    block->Save(inner, map);
    saver.WriteLongString("source", inner.Text());
    saver.Close();
    if (auto* sub = dynamic_cast<TBlockShowSubSystem*>(block))
      sub->SaveContent(saver, map, level + 1, counter, nesting.empty() ? block->GetName() : nesting + "." + block->GetName());
  }
}

namespace {

void WriteLibrary(TBlockShowSubSystem& block, TSaver& saver) {
  saver.Comment("Library block generated from subsystem at " +
                QDateTime::currentDateTime().toString(Qt::TextDate).toStdString());
  saver.Comment("Orginal subsystem name " + block.GetName());
  saver.Comment("");
  // One map serves the block's table and the whole content; two maps would give an inner block and
  // its avatar different new UUIDs.
  TBlock::TSpareUUID map;
  block.Save(saver, &map);
  saver.Open("content");
  // SaveContent counts up before it writes, so the first entry has index 1, where the reader
  // starts.
  int counter = 0;
  block.SaveContent(saver, &map, 0, counter, {});
  saver.Close();
}

}  // namespace

std::string TBlockShowSubSystem::LibraryText() {
  TSaver saver;
  WriteLibrary(*this, saver);
  return saver.Text();
}

void TBlockShowSubSystem::SaveAsLibraryBlock(const QString& fileName) {
  TSaver saver(fileName.toUtf8().toStdString());
  WriteLibrary(*this, saver);
  Touch();
  // The inner blocks are stored before the commit, so if a store throws, the library file is not
  // committed.
  if (FPool) FPool->StoreAll();
  saver.Commit();
}

void TBlockShowSubSystem::ReadLibraryText(const std::string& text) {
  // One scope per library text: every read hands out its own fresh UUIDs, and the
  // block files of the content meet the same fresh UUIDs as the avatar keys.
  TLoader::TRegainScope scope;
  TLoader loader(text, TLoader::TFromText{});
  Load(loader, true);
  auto content = loader.GetTable("content");
  // With no content table, or no pool to put blocks in, the block keeps just what its own table
  // gave.
  if (!content || !FPool) return;
  struct TEntry {
    std::string ClassName, Name, Source, Nesting;
  };
  std::vector<TEntry> entries;
  // Reading ends at the first missing index. An entry that is no table, or lacks a string for
  // class, name or source, is passed over; nesting may be missing and then means the top level.
  for (int i = 1; content->Find(i); ++i) {
    auto entry = content->SubTable();
    if (!entry) continue;
    TEntry e;
    if (!entry->Find("class") || !entry->IsString()) continue;
    e.ClassName = entry->AsString();
    if (!entry->Find("name") || !entry->IsString()) continue;
    e.Name = entry->AsString();
    if (!entry->Find("source") || !entry->IsString()) continue;
    e.Source = entry->AsString();
    if (entry->Find("nesting") && entry->IsString()) e.Nesting = entry->AsString();
    // All the values are in e by now, so the sub-table is let go before the next lookup in
    // content.
    entry.reset();
    // The class names the block's file ("<class>--<name>") and its kind: a text that
    // is no Lua name could not be written back. Refused before anything is added.
    if (!IsLuaName(e.ClassName))
      throw TError(SourceName, __LINE__,
                   "Library block: the class '" + e.ClassName + "' of block '" + e.Name + "' is not a valid lua identifier");
    entries.push_back(std::move(e));
  }
  // The blocks are added in the order of the list, so a sub-system is in place before the entries
  // nested in it look for it.
  for (TEntry& e : entries) {
    const std::string& className = e.ClassName;
    const std::string& name = e.Name;
    const std::string& source = e.Source;
    const std::string& nesting = e.Nesting;

    // A class that no kind carries becomes a generic block (the factory's fallback).
    std::unique_ptr<TBlock> block = BlockFactory::CreateForFile(className, name);
    TBlockShowSubSystem* target = this;
    // The path is walked one name at a time. For "A.B" the first turn finds A in this pool and
    // leaves "B", the second finds B in A's pool. An empty nesting leaves target at this block,
    // and a name that is not found ends the walk with null.
    std::string path = nesting;
    while (target && !path.empty()) {
      const std::string head = SplitAtChar(path, '.');
      target = target->FPool ? dynamic_cast<TBlockShowSubSystem*>(target->FPool->FindByClassAndName(ClassName, head))
                             : nullptr;
    }
    if (!target || !target->FPool) {
      TError::Show(TError(SourceName, __LINE__,
                          "Library block: no sub-system '" + nesting + "' for block '" + className + "--" + name + "'"));
      continue;
    }
    // Added before it is loaded: the factory was given no model, so an inner sub-system gets its
    // pool only through its owner, and later entries need that pool.
    TBlock* added = target->FPool->Get(target->FPool->Add(std::move(block)));
    TLoader blockLoader(source, TLoader::TFromText{});
    added->Load(blockLoader, false);
  }
}

// --- Run code ------------------------------------------------------------------------

void TBlockShowSubSystem::GenerateCode(TProgressService* progress, std::string&, const QString& subFolder,
                                       const QString& runFolder, const std::string& target) {
  // The module needs the sequencer, which lives in the model layer.
  auto generator = BlockServices::SubSystemGenerator();
  // Checked before the call, so a program that registered no generator gets an error that says so.
  if (!generator) throw TError(SourceName, __LINE__, "No code generator for sub-systems is registered");
  generator(*this, progress, subFolder, runFolder, target);
}

// --- Avatar and search ---------------------------------------------------------------

std::string TBlockShowSubSystem::GetAvatarSource() {
  TDefaultAvatarConfig config;
  // Null both without an enabled mask block and with one that is not generic; either way the plain
  // picture below is used.
  if (auto* mask = dynamic_cast<TBlockGeneric*>(GetMaskBlock())) {
    // The theme is set on the sub-system itself and is not part of config, so asking for the
    // avatar source changes this block.
    SetTheme(mask->GetTheme());
    const TBlockGeneric::TDefaultAvatarConfig& m = mask->MaskDefaultAvatarConfigOrDefault();
    // The two configurations are different types and are copied field by field; a setting added to
    // the mask's must be added here too, or it has no effect on the sub-system's picture.
    config.Type = static_cast<std::int16_t>(m.Type);
    config.RectRestrains = m.RectRestrains;
    config.DrawSymbolHighlight = m.DrawSymbolHighlight;
    config.DrawSymbol = m.DrawSymbol;
    config.CenterTextSource = m.CenterTextSource;
    config.CenterDrawSource = m.CenterDrawSource;
    config.FillColorSource = m.FillColorSource;
    config.LineColorSource = m.LineColorSource;
    config.PinNameColorSource = m.PinNameColorSource;
    config.PinSignalColorSource = m.PinSignalColorSource;
    config.SelectColorSource = m.SelectColorSource;
    config.InputPinsSource = m.InputPinsSource;
    config.OutputPinsSource = m.OutputPinsSource;
    config.DragInfo = m.DragInfo;
  } else {
    config.FillColorSource = "0.95, 0.95, 0.95";
    config.CenterDrawSource = "  draw.rect(3, 3, 9, 9)\n  draw.line(5, 7, 10, 7)\n  draw.line(7, 5, 7, 10)";
  }
  return GetDefaultAvatar(config);
}

void TBlockShowSubSystem::FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) {
  if (!FPool) return;
  // Only a search tree can tell and delete empty nodes; a plain structure tree keeps
  // every block's node.
  auto* search = dynamic_cast<TSearchTree*>(&tree);
  for (int i = 0; i < FPool->Count(); ++i) {
    TBlock* block = FPool->Get(i);
    TStructureTree::TNode child =
        tree.AddChild(node,
                      "<font color=\"clBlue\"><u>" + EscapeHtml(block->GetClassName() + "--" + block->GetName()) +
                          "</u></font>",
                      TStructureTree::NoImage, TStructureTree::NoImage, false);
    block->FindText(tree, child, text);
    // Tested after the block has searched itself. An inner sub-system has by then removed its own
    // empty nodes, so a whole branch without hits disappears from the bottom up.
    if (search && search->ChildCount(child) == 0) search->DeleteNode(child);
  }
}
