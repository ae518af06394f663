/*
 * Finds, adds, snapshots and deletes the blocks of a model, working on one top-level pool and the
 * pools nested inside its blocks. The searches by UUID, class and avatar recurse through free
 * helpers, while a dotted path is walked level by level. Snapshots and deletions share one scheme:
 * find the service folder beside the block's own file, pick a free time stamp, then copy or move
 * the file and its hidden folder under that stamp. Loading, storing, text search and the tree's
 * block nodes are left to the pool.
 */
#include "Model/Model.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Avatar/Avatar.h"
#include "Blocks/AvatarPoolHolder.h"
#include "Blocks/Block.h"
#include "Blocks/BlockFactory.h"
#include "Blocks/BlockPool.h"
#include "Model/ModelServices.h"

namespace {

constexpr const char* SourceName = "Model\\Model";

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The folder of the block's file joined with the service folder, made when missing.
QString ServiceFolder(TBlock* block, const char* name) {
  // The folder comes from the block's own file path, so a block in a nested pool gets the service
  // folder of its own level. mkdir creates just this last level, and its result is ignored because
  // the folder usually exists already.
  const QString folder = QFileInfo(block->GetOwnDataPath(false)).path() + QLatin1Char('/') + QLatin1String(name);
  QDir().mkdir(folder);
  return folder;
}

// Asks the pool itself first and descends only when it has no match, so a hit on this level wins
// over one deeper down. Blocks without a nested pool are skipped.
TBlock* FindByUUIDIn(const TBlockPool* pool, const TUUID& uuid) {
  if (TBlock* block = pool->FindByUUID(uuid)) return block;
  for (int i = 0; i < pool->Count(); ++i)
    if (const TBlockPool* nested = pool->Get(i)->GetNestedBlockPool())
      if (TBlock* block = FindByUUIDIn(nested, uuid)) return block;
  return nullptr;
}

TAvatar* FindAvatarIn(const TBlockPool* pool, const TUUID& uuid) {
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* block = pool->Get(i);
    // The cast picks out the blocks that can hold avatars. A holder may have no avatar pool yet or
    // no match in it; its nested blocks are searched all the same.
    if (auto* holder = dynamic_cast<TAvatarPoolHolder*>(block))
      if (TAvatarPool* avatars = holder->GetAvatarPool())
        if (TAvatar* avatar = avatars->FindByUUID(uuid)) return avatar;
    if (const TBlockPool* nested = block->GetNestedBlockPool())
      if (TAvatar* avatar = FindAvatarIn(nested, uuid)) return avatar;
  }
  return nullptr;
}

void CollectByClass(const TBlockPool* pool, const std::string& className, QStringList& list) {
  for (int i = 0; i < pool->Count(); ++i) {
    TBlock* block = pool->Get(i);
    // The block is listed before its nested blocks, which gives the pre-order. The helper only
    // appends, so the caller must start with an empty list.
    if (block->GetClassName() == className) list.append(FromUtf8(UUIDToString(block->GetUUID())));
    if (const TBlockPool* nested = block->GetNestedBlockPool()) CollectByClass(nested, className, list);
  }
}

}  // namespace

// The pool receives this model while it is still under construction. FBlockPool is declared as the
// last member, so the other members have their values by then; keep it last. It is also destroyed
// first.
TModel::TModel(TProject* project) : FProject(project), FBlockPool(std::make_unique<TBlockPool>(this, project)) {}

// Defined here and not in the header, because deleting the pool needs the complete TBlockPool,
// which the header only forward declares.
TModel::~TModel() = default;

void TModel::SetBytecodeSizes(std::int32_t size, std::int32_t stripped) {
  FBytecodeSize = size;
  FStrippedBytecodeSize = stripped;
}

std::unique_ptr<TBlock> TModel::CreateBlock(const std::string& className, const std::string& name) {
  return BlockFactory::Create(className, name);
}

TBlock* TModel::AddBlock(TBlockPool* pool, const std::string& className, bool show, const std::string& name) {
  VELA_ASSERT(pool);
  // All checks and the creation come before Add, so a refused block never touches the pool. A Lua
  // name holds neither dashes nor dots, which keeps "<Class>--<name>" and dotted paths
  // unambiguous.
  if (!IsLuaName(className)) throw TError(SourceName, __LINE__, "Class name is not valid");
  if (!IsLuaName(name)) throw TError(SourceName, __LINE__, "Name is not valid");
  if (pool->FindByName(name)) throw TError(SourceName, __LINE__, "Block '" + name + "' already exists");
  std::unique_ptr<TBlock> created = CreateBlock(className, name);
  if (!created) throw TError(SourceName, __LINE__, "Unknown block class name '" + className + "'");
  // The pool takes ownership here, so the block is reached through the pool from now on. Storing
  // precedes showing: when the store raises, no window opens.
  TBlock* block = pool->Get(pool->Add(std::move(created)));
  block->Store();
  if (show) block->ShowForm(false);
  return block;
}

// For "Sub.Inner" the first round finds "Sub", cuts four characters off the path and switches to
// that block's nested pool; the second finds "Inner", sees no further dot and returns it. In
// "Sub..Inner" the second head is empty, which gives null.
TBlock* TModel::FindBlockByPath(std::string_view path) const {
  const TBlockPool* pool = FBlockPool.get();
  while (true) {
    const auto dot = path.find('.');
    const std::string_view head = path.substr(0, dot);
    if (head.empty()) return nullptr;
    TBlock* block = pool->FindByName(head);
    if (!block) return nullptr;
    // Either no dot is left or the dot is the last character: in "Sub." the dot is at 3 and the
    // size is 4, so "Sub" is returned.
    if (dot == std::string_view::npos || dot + 1 == path.size()) return block;
    path.remove_prefix(dot + 1);
    pool = block->GetNestedBlockPool();
    if (!pool) return nullptr;
  }
}

TBlock* TModel::FindBlockByUUID(const TUUID& uuid) const { return FindByUUIDIn(FBlockPool.get(), uuid); }

QStringList TModel::FindBlocksByClassName(const std::string& className) const {
  QStringList list;
  CollectByClass(FBlockPool.get(), className, list);
  return list;
}

TAvatar* TModel::FindAvatarByUUID(const TUUID& uuid) const { return FindAvatarIn(FBlockPool.get(), uuid); }

// Case matters in the format: MM is the month, mm the minute, HH the 24-hour clock. The fixed
// width makes the names sort by time.
QString TModel::TimeStamp(const QDateTime& time) { return time.toString(QStringLiteral("yyyyMMddHHmmss")); }

// A stamp counts as taken when either the file name or the hidden folder name exists, so that both
// parts of one copy can carry the same stamp. With "S" and "S-1" taken, the result is "S-2".
QString TModel::FreeTimeStamp(const QString& folder, const QString& stamp, const QString& name) {
  auto taken = [&](const QString& s) {
    return QFileInfo::exists(folder + QLatin1Char('/') + s + QLatin1Char(' ') + name) ||
           QFileInfo::exists(folder + QLatin1Char('/') + s + QLatin1String(" .") + name);
  };
  if (!taken(stamp)) return stamp;
  for (int n = 1;; ++n) {
    const QString numbered = stamp + QLatin1Char('-') + QString::number(n);
    if (!taken(numbered)) return numbered;
  }
}

void TModel::SnapshotBlock(const std::string& blockFileName) { Snapshot(FBlockPool.get(), blockFileName); }

void TModel::Snapshot(TBlockPool* pool, const std::string& blockFileName) {
  // Only the part after the dashes selects the block; the class part is not checked. The copy is
  // named with the text as passed, whereas MoveToDeleted builds the name from the block.
  TBlock* block = pool->FindByName(TextAfterDashes(blockFileName));
  if (!block) throw TError(SourceName, __LINE__, "Block '" + blockFileName + "' not found");
  const QString folder = ServiceFolder(block, ".snapshoot");
  const QString name = FromUtf8(blockFileName);
  const QString stamp = FreeTimeStamp(folder, TimeStamp(QDateTime::currentDateTime()), name);
  // Failed copies (a data folder that was never made) are not reported.
  CopyFileTo(block->GetOwnDataPath(false), folder + QLatin1Char('/') + stamp + QLatin1Char(' ') + name, false);
  const QString hidden = block->GetOwnHiddenDataPath(false);
  if (QFileInfo(hidden).isDir())
    CopyDirectory(hidden, folder + QLatin1Char('/') + stamp + QLatin1String(" .") + name);
}

void TModel::MoveBlockToDeleted(const std::string& blockFileName) {
  TBlock* block = FBlockPool->FindByName(TextAfterDashes(blockFileName));
  if (!block) throw TError(SourceName, __LINE__, "Block '" + blockFileName + "' not found");
  MoveToDeleted(FBlockPool.get(), block);
}

// The block must belong to this pool. Its paths and name are read before Remove, which destroys
// the block; the caller's pointer is invalid afterwards.
void TModel::MoveToDeleted(TBlockPool* pool, TBlock* block) {
  VELA_ASSERT(pool && block);
  const QString folder = ServiceFolder(block, ".deleted");
  const QString name = FromUtf8(block->GetClassName() + "--" + block->GetName());
  const QString stamp = FreeTimeStamp(folder, TimeStamp(QDateTime::currentDateTime()), name);
  // Failed moves (a data folder that was never made) are not reported.
  MoveFileTo(block->GetOwnDataPath(false), folder + QLatin1Char('/') + stamp + QLatin1Char(' ') + name, false);
  const QString hidden = block->GetOwnHiddenDataPath(false);
  if (QFileInfo(hidden).isDir())
    MoveFileTo(hidden, folder + QLatin1Char('/') + stamp + QLatin1String(" .") + name, false);
  // The block's destructor closes an open window.
  pool->Remove(block);
}

void TModel::ShowAvatarSource(TBlockPool* pool, const std::string& name) {
  VELA_ASSERT(pool);
  TBlock* block = pool->FindByName(name);
  if (!block) throw TError(SourceName, __LINE__, "Block '" + name + "' not found");
  ModelServices::TextDialog().ShowText(block->GetAvatarSource());
}

void TModel::SetDirectory(const QString& folder) {
  // The old blocks are freed before the folder changes, so none of them is carried over to the new
  // one. Block pointers obtained earlier are invalid after this call.
  FBlockPool->Clear();
  FBlockPool->SetFolder(folder);
}

void TModel::Load(const QString& folder) { FBlockPool->Load(folder); }

int TModel::StoreAll() { return FBlockPool->StoreAll(); }

void TModel::FillStructureTree(TStructureTree& tree, bool namesOnly) {
  TStructureTree::TNode root = tree.AddChild(nullptr, "Model", 1, 1, false);
  TStructureTree::TNode blocks = tree.AddChild(root, "Blocks", 2, TStructureTree::NoImage, false);
  FBlockPool->FillStructureTree(tree, blocks, namesOnly);
}

void TModel::FindText(TSearchTree& tree, const std::string& text) { FBlockPool->FindText(tree, text); }
