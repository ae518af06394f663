#include "Blocks/Block.h"
#include "Blocks/BlockCheck.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <QHashFunctions>
#include <QRandomGenerator>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Avatar/Avatar.h"
#include "Blocks/BlockOwner.h"
#include "Blocks/BlockServices.h"
#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockStoreGroup.h"
#include "Blocks/BlockTextsAhead.h"
#include "Core/Assert.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

namespace {

constexpr const char* SourceName = "Blocks\\Block";

struct TFlagText {
  const char* Name;
  const char* Description;
  bool ScriptName;
};

constexpr TFlagText FlagTexts[TBlock::FlagCount] = {
    {"CanPlaceToDiagram", "Can place to diagram", false},
    {"CanGenerateCode", "Can generate code", true},
    {"CanStopSimulation", "Can stop simulation", true},
    {"IsSubSystem", "Is sub system", false},
    {"HasSubSampleOutput", "Has sub sample output", true},
    {"BreakAlgebraLoop", "Break algebra loop", true},
    {"IsEnabledSubSystem", "Is enabled subsystem", true},
    {"SupressStartFunctionCall", "Supress start function call", true},
    {"SupressStopFunctionCall", "Supress stop function call", true},
    {"MouseReactiv", "Mouse reactiv", true},
    {"Realtime", "Realtime", true},
    {"RemoteBlock", "Remoteb block", false},
    {"AutoAddInputPin", "Auto add input pin", true},
    {"AutoAddOutputPin", "Auto add output pin", true},
    {"SampleRateGate", "Sample rate gate", true},
    {"Protected", "Protected", true},
    {"TabbedGUI", "Tabbed GUI", true},
    {"BlockReturnsInitFunction", "Block returns init function", true},
    {"SubSystemMask", "The parent subsystem inherit the avatar and GUI from this block", true},
    {"Inline", "Inline the source as step function call", true},
};

const TBlockLuaFunction* LuaFunctionTable = nullptr;
int LuaFunctionCount = 0;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }


// Makes the folder when it is missing (one level, no parents).
void MakeFolder(const QString& folder) {
  if (folder.isEmpty() || QFileInfo(folder).isDir()) return;
  QDir().mkdir(folder);
}

bool FileExists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// The key under which a block knows where its file was (never 0, the key of nowhere).
std::size_t PathKey(const QString& path) { return qHash(path) | 1u; }

// The file name part of a block file name must not leave the folder.
void CheckBlockName(const std::string& name) {
  if (!IsLuaName(name))
    throw TError(SourceName, __LINE__, "Block '" + name + "' is not a valid lua identifier or a keyword");
}

}  // namespace

QString JoinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder + name;
  return folder + QLatin1Char('/') + name;
}

// ---------------------------------------------------------------------------------------
// TStepRate

int TStepRate::GetDivider(int d) { return d <= 0 ? 1 : d; }

std::string TStepRate::DividerText(int d) { return d <= 0 ? std::string("#") : "/" + std::to_string(d); }

bool TStepRate::IsCompatible(int base, int n) {
  if (n < 1) vela_detail::AssertionFailed("PreviosType.Mode >= Base", SourceName, false, __LINE__);
  if (base <= 1) return true;
  return n >= base && n % base == 0;
}

bool TStepRate::Merge(int& d, int n) {
  if (n < 1) n = 1;
  if (d < n) {
    if (d > 1 && n % d != 0) return false;
    d = n;
  }
  return true;
}

std::string TStepRate::Text() const {
  std::string text = "Request " + DividerText(Requested);
  if (Input == Output) {
    if (Input > 0) text += " realized as " + DividerText(Input);
  } else {
    text += " realized as resample from " + DividerText(Input) + " to " + DividerText(Output);
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// TSpareUUID

std::string TBlock::TSpareUUID::ToText(const TUUID& uuid) {
  bool known = false;
  for (const TUUID& u : FUUIDs) known = known || u == uuid;
  if (!known) FUUIDs.push_back(uuid);
  return "regainUUID('" + UUIDToString(uuid) + "')";
}

// ---------------------------------------------------------------------------------------
// Construction

TBlock::TBlock(const std::string& name, const QString& secondName)
    : FName(name),
      FInputs(std::make_unique<TInputPinPool>()),
      FOutputs(std::make_unique<TOutputPinPool>()) {
  if (!secondName.isEmpty()) Rare().SecondName = secondName;
  FInputs->Stamp().SetParent(&FStamp);
  FOutputs->Stamp().SetParent(&FStamp);
  FFlags.Set(CanPlaceToDiagram);
  FFlags.Set(CanGenerateCode);
}

TBlock::TRare& TBlock::Rare() {
  if (!FRare) FRare = std::make_unique<TRare>();
  return *FRare;
}

const TBlock::TRare& TBlock::NoRare() {
  static const TRare none;
  return none;
}

TBlock::~TBlock() {
  // The window may report its closing (FormClosed) while it goes.
  if (FForm) BlockServices::Windows().CloseAndFree(FForm);
  FForm = nullptr;
  // A block that goes steps no stamp above it (its owner decides that), and its pin
  // pools go while the block's stamp, their parent, still exists.
  FStamp.SetParent(nullptr);
  FInputs.reset();
  FOutputs.reset();
}

// ---------------------------------------------------------------------------------------
// Virtual operations with a base behaviour

void TBlock::SetOwner(TBlockOwner* owner, int index) {
  FOwner = owner;
  FIndex = index;
}

void TBlock::ClearOwner() {
  FOwner = nullptr;
  FIndex = -1;
}

bool TBlock::SetClassName(const std::string&) { return false; }

std::string TBlock::GetUUIDText() const { return UUIDToShortCode(FUUID, 4); }

TBlockPool* TBlock::GetNestedBlockPool() { return nullptr; }

TRect TBlock::GetDefaultRect() const { return TAvatar::DefaultRect; }

TFormBase* TBlock::CreateForm(bool) { return nullptr; }

void TBlock::FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) {
  tree.SetText(node, GetName(false));
  if (namesOnly) return;
  using T = TStructureTree;
  if (FInputs->Count() > 0) {
    T::TNode inputs = tree.AddChild(node, "Inputs", T::ImageInputs, T::ImageInputs, true);
    for (int i = 0; i < FInputs->Count(); ++i) {
      const TPin* pin = FInputs->GetPin(i);
      T::TNode pinNode = tree.AddChild(inputs, pin->GetName(), T::ImageInputPin, T::ImageInputPin, false);
      if (pin->HasSignal(TPin::SlotSignal))
        tree.AddChild(pinNode, pin->GetSignal(TPin::SlotSignal), T::ImageInputSignal, T::ImageInputSignal, false);
      if (pin->HasSignal(TPin::SlotInner))
        tree.AddChild(pinNode, pin->GetSignal(TPin::SlotInner), T::ImageInputInnerSignal, T::ImageInputInnerSignal,
                      false);
    }
  }
  if (FOutputs->Count() > 0) {
    T::TNode outputs = tree.AddChild(node, "Outputs", T::ImageOutputs, T::NoImage, true);
    for (int i = 0; i < FOutputs->Count(); ++i) {
      const TPin* pin = FOutputs->GetPin(i);
      T::TNode pinNode = tree.AddChild(outputs, pin->GetName(), T::ImageOutputPin, T::NoImage, false);
      if (pin->HasSignal(TPin::SlotSignal))
        tree.AddChild(pinNode, pin->GetSignal(TPin::SlotSignal), T::ImageOutputSignal, T::ImageOutputSignal, false);
      if (pin->HasSignal(TPin::SlotInner))
        tree.AddChild(pinNode, pin->GetSignal(TPin::SlotInner), T::ImageOutputInnerSignal, T::ImageOutputInnerSignal,
                      false);
    }
  }
}

std::uint32_t TBlock::GetEditableFlags() const { return 0; }

// A pool without a folder (a level that is in no project yet, such as a sub-system
// read from a library text) has no place on disk: its blocks have no paths, so nothing
// is written, least of all relative to the current folder.
QString TBlock::GetDataPath(const std::string& name, bool create) {
  if (!FOwner) return {};
  const QString folder = FOwner->GetFolder();
  if (folder.isEmpty()) return {};
  if (create) MakeFolder(folder);
  return JoinPath(folder, FromUtf8(GetClassName() + "--" + name));
}

QString TBlock::GetOwnDataPath(bool create) { return GetDataPath(FName, create); }

QString TBlock::GetHiddenDataPath(const std::string& name, bool create) {
  if (!FOwner) return {};
  const QString folder = FOwner->GetFolder();
  if (folder.isEmpty()) return {};
  MakeFolder(folder);
  const QString path = JoinPath(folder, FromUtf8("." + GetClassName() + "--" + name));
  if (create) MakeFolder(path);
  return path;
}

QString TBlock::GetOwnHiddenDataPath(bool create) { return GetHiddenDataPath(FName, create); }

void TBlock::Rename(const std::string& newName) { RenameFiles(newName, false); }

void TBlock::RenameFiles(const std::string& newName, bool withFolder) {
  CheckBlockName(newName);
  const QString oldPath = GetOwnDataPath(false);
  const QString newPath = GetDataPath(newName, false);
  if (!newPath.isEmpty() && FileExists(newPath)) throw TError(SourceName, __LINE__, "Block already exists");

  // A block that was never stored has no file to move.
  const bool moveFile = !oldPath.isEmpty() && FileExists(oldPath);
  if (moveFile && !MoveFileTo(oldPath, newPath, true))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't rename block file '%1' to '%2'").arg(oldPath, newPath));
  if (withFolder) {
    const QString oldFolder = GetHiddenDataPath(FName, false);
    const QString newFolder = GetHiddenDataPath(newName, false);
    if (!oldFolder.isEmpty() && QFileInfo(oldFolder).isDir()) {
      if (FileExists(newFolder) || !MoveFileTo(oldFolder, newFolder, true)) {
        if (moveFile) MoveFileTo(newPath, oldPath, true);
        throw TError(SourceName, __LINE__,
                     QStringLiteral("Can't rename block folder '%1' to '%2'").arg(oldFolder, newFolder));
      }
    }
  }
  // The file the block knew went with it.
  SettleQueued();
  if (moveFile && FFileThereAt == PathKey(oldPath)) FFileThereAt = PathKey(newPath);
  FName = newName;
  Touch();
}

void TBlock::MoveToDeleted() {
  const QString path = GetOwnDataPath(false);
  if (path.isEmpty() || !FileExists(path)) return;
  const QFileInfo info(path);
  const QString deleted = JoinPath(info.path(), QStringLiteral(".deleted"));
  MakeFolder(deleted);
  const QString target = JoinPath(deleted, info.fileName());
  if (!MoveFileTo(path, target, false))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't move block file '%1' to '%2'").arg(path, target));
  // This vela deleted it: a later store of the block writes it anew, unasked (a text a
  // group put in place is taken as known first, so that it does not put the file back).
  SettleQueued();
  FFileThereAt = 0;
}

void TBlock::Remove() {
  if (FOwner)
    FOwner->RemoveBlock(this);
  else
    delete this;
}

void TBlock::AutoAddPins() {
  if (FFlags.Test(AutoAddInputPin)) FInputs->AutoAddPin();
  if (FFlags.Test(AutoAddOutputPin)) FOutputs->AutoAddPin();
}

void TBlock::Touch() { FStamp.TouchParents(); }

void TBlock::Check(TProject* project, TIssues* issues, bool modulesOnly) {
  TBlockCheckSettings settings;
  if (issues && BlockCheck::ReadSettings(project, settings)) BlockCheck::Check(*this, settings, *issues, modulesOnly);
}

int TBlock::CountBlocks() { return 1; }

bool TBlock::IsRealtime() { return FFlags.Test(Realtime); }

int TBlock::SupportsTarget(const std::string&) { return 1; }

std::string TBlock::GenerateTargetCode(const std::string&) { return {}; }

int TBlock::ShowModal() {
  TFormBase* form = CreateForm(false);
  if (!form) return 0;
  return BlockServices::Windows().ShowModalAndFree(form);
}

void TBlock::LockForm() {
  if (FForm) BlockServices::Windows().Lock(FForm);
}

void TBlock::FormClosed(TFormBase* form) {
  VELA_ASSERT_AT(form == FForm, SourceName, __LINE__);
  FForm = nullptr;
}

std::string TBlock::MakeDefaultAvatar(const std::string& name, TInputPinPool* inputs, TOutputPinPool* outputs,
                                      const TUUID& uuid) {
  TDefaultAvatarConfig config;
  return GenerateAvatarSource(config, name, inputs, outputs, uuid);
}

std::string TBlock::GetAvatarSource() { return MakeDefaultAvatar(FName, FInputs.get(), FOutputs.get(), FUUID); }

void TBlock::FindText(TStructureTree&, TStructureTree::TNode, const std::string&) {}

TLuaCFunction TBlock::FindLuaFunction(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < LuaFunctionCount; ++i)
    if (std::strcmp(LuaFunctionTable[i].Name, name) == 0) return LuaFunctionTable[i].Function;
  return nullptr;
}

void TBlock::RenewPinUUIDs() {
  for (int i = 0; i < FInputs->Count(); ++i) FInputs->GetPin(i)->SetUUID(TUUID());
  for (int i = 0; i < FOutputs->Count(); ++i) FOutputs->GetPin(i)->SetUUID(TUUID());
}

void TBlock::BeforeGenerate(lua_State*, const std::string&) {}

void TBlock::AfterGenerate(lua_State*, const std::string&) {}

// ---------------------------------------------------------------------------------------
// Non-virtual operations

std::string TBlock::GetName(bool useCode) const { return useCode ? UUIDToShortCode(FUUID, 0) : FName; }

TBlockPool* TBlock::GetOwner() const { return FOwner ? FOwner->AsBlockPool() : nullptr; }

TModel* TBlock::GetModel() const { return FOwner ? FOwner->GetModel() : nullptr; }

TProject* TBlock::GetProject() const { return FOwner ? FOwner->GetProject() : nullptr; }

void TBlock::ShowForm(bool forParent) {
  if (FForm) {
    BlockServices::Windows().Show(FForm);
    return;
  }
  TFormBase* form = CreateForm(forParent);
  if (!form) return;
  FForm = form;
  BlockServices::Windows().Show(form);
}

std::string TBlock::FlagDescription(int bit) {
  if (bit < 0 || bit >= FlagCount) return {};
  return FlagTexts[bit].Description;
}

std::string TBlock::FlagName(int bit) {
  if (bit < 0 || bit >= FlagCount) return {};
  return FlagTexts[bit].Name;
}

bool TBlock::FlagHasScriptName(int bit) { return bit >= 0 && bit < FlagCount && FlagTexts[bit].ScriptName; }

std::string TBlock::FlagsDescription() {
  std::string text = "Flags:";
  for (int bit = 0;; ++bit) {
    const std::string description = FlagDescription(bit);
    if (description.empty()) break;
    if (FFlags.Test(bit)) text += " '" + description + "'";
  }
  return text;
}

void TBlock::SetLuaFunctionTable(const TBlockLuaFunction* table, int count) {
  LuaFunctionTable = table;
  LuaFunctionCount = table ? count : 0;
}

// ---------------------------------------------------------------------------------------
// Files

void TBlock::SaveCommonKeys(TSaver& saver, TGenericUUID* map) {
  saver.WriteUUID("uuid", FUUID, map);
  saver.WriteBoolean("disabled", FDisabled);
  saver.WriteInteger("rateDivider", FStepRate.GetRequested());
  FInputs->Save(saver, map);
  FOutputs->Save(saver, map);
}

void TBlock::LoadCommonKeys(TLoader::TTable& table, bool keepUUID) {
  if (!keepUUID && table.Find("uuid")) {
    TUUID uuid(TUUID::Nil);
    ParseUUIDString(uuid, table.AsString());
    FUUID = uuid;
  }
  FDisabled = table.Find("disabled") && table.AsBoolean();
  // A divider beyond 32 bits is clamped, not wrapped (a huge divider must not turn into
  // a small or negative one).
  FStepRate.SetRequested(table.Find("rateDivider")
                             ? static_cast<int>(std::clamp<std::int64_t>(table.AsInteger(), INT32_MIN, INT32_MAX))
                             : 0);
  FInputs->Load(table);
  FOutputs->Load(table);
}

namespace {

// Why a block file could not be written; a full disk says what to do.
QString WriteErrorText(const QString& path, int error) {
  QString text = QStringLiteral("Can't write block file '%1': %2").arg(path, FileErrorText(error));
  if (error == ENOSPC || error == EDQUOT) text += QStringLiteral("\nThe disk is full: free some space, then save again.");
  return text;
}

// A 128-bit keyed hash of the bytes: two 64-bit hashes under seeds drawn once per
// process, so that nobody outside can make another text hash alike. It only tells
// whether a block file still holds what this process last read or wrote there, and a
// save computes it for every file: a cryptographic digest would cost most of the save.
QByteArray BytesHash(QByteArrayView bytes) {
  static const std::pair<std::size_t, std::size_t> seeds = [] {
    QRandomGenerator* random = QRandomGenerator::system();
    return std::pair{std::size_t(random->generate64()), std::size_t(random->generate64())};
  }();
  const std::size_t first = qHashBits(bytes.data(), std::size_t(bytes.size()), seeds.first);
  const std::size_t second = qHashBits(bytes.data(), std::size_t(bytes.size()), seeds.second);
  QByteArray hash(qsizetype(2 * sizeof(std::size_t)), Qt::Uninitialized);
  std::memcpy(hash.data(), &first, sizeof first);
  std::memcpy(hash.data() + sizeof first, &second, sizeof second);
  return hash;
}

QByteArray BytesHash(const std::string& bytes) { return BytesHash(QByteArrayView(bytes.data(), qsizetype(bytes.size()))); }

// The hash of a regular file's bytes; empty when it cannot be read. look receives how
// the file looked before it was read (a change during the read shows in a later look).
QByteArray FileHash(const QString& path, TFileLook& look) {
  std::string bytes;
  std::string message;
  if (!ReadRegularFile(QFile::encodeName(path).toStdString(), bytes, message, look)) {
    look = {};
    return {};
  }
  return BytesHash(bytes);
}

// Whether the block's state differs from the file content it knows (known: its hash).
// The text a helper made ahead serves where there is one (its bytes are let go there
// when they are the known ones); otherwise the block makes its text once more, which
// only a file changed outside costs.
bool EditedSince(TBlock& block, const QByteArray& known) {
  TBlockTextsAhead* const ahead = TBlockTextsAhead::Current();
  if (std::optional<TBlock::TFileText> madeAhead = ahead ? ahead->Take(&block) : std::nullopt) {
    const bool edited = madeAhead->Hash != known;
    ahead->GiveBack(std::move(madeAhead->Bytes));
    return edited;
  }
  return block.FileText().Hash != known;
}

// Asks a question about a block file that another writer changed or deleted: true for
// Yes. Within a save a user asked for (TBlockStoresAsk), the answer may be given for the
// rest of the save ("Yes to all", "No to all"), and is then not asked again; outside one
// (a block window asks for a save nobody asked for), the plain Yes/No question. While it
// waits for the answer, another vela that waits for this save's lock can tell its user
// why.
bool AskAboutFile(TBlockStoresAsk::TQuestion kind, const QString& question) {
  if (const int given = TBlockStoresAsk::AnswerToAll(kind); given >= 0) return given == 1;
  const TSaveAsksUser asking;
  constexpr int Yes = 6;
  if (!TBlockStoresAsk::Open())
    return Services::MessageBox().ShowMessageBox(question, QStringLiteral("vela"), 4 | 32) == Yes;
  const int answer = Services::MessageBox().AskForEach(question, QStringLiteral("vela"));
  if (answer == TMessageBoxService::AnswerYesToAll || answer == TMessageBoxService::AnswerNoToAll)
    TBlockStoresAsk::SetAnswerToAll(kind, answer == TMessageBoxService::AnswerYesToAll);
  return answer == Yes || answer == TMessageBoxService::AnswerYesToAll;
}

}  // namespace

void TBlock::ReloadFile() {
  FInputs->Clear();
  FOutputs->Clear();
  ReadOwnFile([this](TLoader& loader, const std::string&) {
    AutoAddPins();
    Load(loader, false);
  });
}

void TBlock::ReadOwnFile(const std::function<void(TLoader& loader, const std::string& bytes)>& load) {
  const QString path = GetOwnDataPath(false);
  std::string bytes;
  TFileLook look;
  TLoader loader(path.toUtf8().toStdString(), bytes, look);
  load(loader, bytes);
  // Noted once the block holds what it read: a load that failed half-way leaves the
  // block knowing the file as it did before, so its next store does not take the file
  // for its own.
  FFileHash = BytesHash(bytes);
  FFileThereAt = PathKey(path);
  FQueuedFileHash.clear();
  FQueuedPlaced.reset();
  FFileLook = look;
  FMatchedStamp = FStamp.Value();
}

void TBlock::SettleQueued() {
  if (!FQueuedPlaced || !*FQueuedPlaced) return;
  // How the file looked belongs to the content known before.
  if (FFileHash != FQueuedFileHash) FFileLook = {};
  FFileHash = FQueuedFileHash;
  FFileThereAt = PathKey(GetOwnDataPath(false));
  FQueuedFileHash.clear();
  FQueuedPlaced.reset();
}

bool TBlock::HasEditsNotInFile() {
  if (FMatchedStamp == FStamp.Value()) return false;
  const QString path = GetOwnDataPath(false);
  if (path.isEmpty()) return false;
  // A text this vela's save put in place is what the file holds for this block, also
  // where another vela saved the file since (its store will take that file in).
  SettleQueued();
  const QByteArray hash = FileText().Hash;
  bool held = hash == FFileHash;
  // A text handed to a group of stores is in place only once the group committed: the
  // file tells.
  if (!held && hash == FQueuedFileHash) {
    TFileLook look;
    held = FileHash(path, look) == hash;
  }
  if (held) FMatchedStamp = FStamp.Value();
  return !held;
}

std::string TBlock::FileBytes() {
  // Text mode on disk: every line feed is written as CR LF.
  TSaver saver(TLineEnds::CRLF);
  Save(saver, nullptr);
  return saver.TakeText();
}

TBlock::TFileText TBlock::FileText() {
  TFileText text;
  text.Bytes = FileBytes();
  text.Hash = BytesHash(text.Bytes);
  return text;
}

bool TBlock::KeptFileChangedOutside(const QString& path, const struct stat* st, QByteArray& now) {
  // Someone else changed the file since this block read or wrote it: that work is not
  // overwritten unasked. A file this block never read nor wrote (another vela saved a
  // block of this name meanwhile) counts as changed too. now: the hash of what the file
  // holds, where known.
  SettleQueued();
  if (!st) return FFileThereAt == PathKey(path) && KeptFileDeletedOutside(path);
  bool changed = FFileHash.isEmpty();
  if (!changed) {
    const TFileLook look = FileLookOf(*st);
    if (FFileLook.Known && look == FFileLook) {
      now = FFileHash;
    } else {
      TFileLook read;
      now = FileHash(path, read);
      if (!now.isEmpty() && now == FQueuedFileHash) FFileHash = now;  // the group put it in place
      if (!now.isEmpty() && now == FFileHash) {
        FFileLook = read;
        FFileThereAt = PathKey(path);
      }
    }
    changed = !now.isEmpty() && now != FFileHash;
  }
  if (!changed) return false;
  // A block whose state is still what it last read or wrote has no edit of this vela to
  // lose: it takes the other file without a word.
  const bool edited = FFileHash.isEmpty() || EditedSince(*this, FFileHash);
  // The question runs the event loop and the answer may reload the block: texts made
  // ahead on helpers may be out of date by then.
  TBlockTextsAhead::HaltAll();
  if (!edited) {
    ReloadKeptFile();
    Touch();
    return true;
  }
  if (FFileHash.isEmpty()) {
    // A file this block never read that holds the block's own text already is nobody
    // else's work: nothing to ask and nothing to keep (the store then writes nothing).
    TFileLook read;
    const QByteArray held = FileHash(path, read);
    if (!held.isEmpty() && held == FileText().Hash) {
      FFileHash = now = held;
      FFileLook = read;
      FFileThereAt = PathKey(path);
      return false;
    }
  }
  // Whoever can answer is asked: a window of the block, or a user who just asked for
  // this save.
  const bool ask = FForm || TBlockStoresAsk::Open();
  if (ask) {
    const QString question =
        QStringLiteral("Block file '%1' was changed outside vela. Overwrite it with the block's state in vela?\n"
                       "No keeps the file and reloads the block from it.")
            .arg(path);
    if (AskAboutFile(TBlockStoresAsk::TQuestion::Changed, question)) return false;
  }
  Services::Console().AddLine(
      2, QStringLiteral("Block file '%1' was changed outside vela: the file is kept and the block reloaded from it")
             .arg(path));
  // Unasked, the block's edits are gone: the save that stored it tells the user, or this
  // store itself where no save gathers the kept files.
  std::optional<TBlockKeptFiles> own;
  if (!ask) {
    own.emplace();
    TBlockKeptFiles::Note(path);
  }
  ReloadKeptFile();
  Touch();
  if (own) own->Report();
  return true;
}

bool TBlock::KeptFileDeletedOutside(const QString& path) {
  // What this block knew of the file belongs to a file that is gone.
  FFileLook = {};
  // A block whose state is still what it last read or wrote has nothing of this vela's to
  // save: the deletion stands without a word.
  if (!EditedSince(*this, FFileHash)) return true;
  TBlockTextsAhead::HaltAll();
  const bool ask = FForm || TBlockStoresAsk::Open();
  if (ask) {
    const QString question =
        QStringLiteral("Block file '%1' was deleted outside vela. Write it again with the block's state in vela?\n"
                       "No keeps it deleted and leaves the block's edits unsaved.")
            .arg(path);
    if (AskAboutFile(TBlockStoresAsk::TQuestion::Deleted, question)) return false;
  }
  Services::Console().AddLine(
      2, QStringLiteral("Block file '%1' was deleted outside vela: it is not written again, and the block's edits "
                        "are not saved")
             .arg(path));
  // The block keeps its state, which from now on stands for the deleted file: it offers
  // no edit, and its stores leave the file deleted until it changes again.
  FFileHash = FileText().Hash;
  FQueuedFileHash.clear();
  FQueuedPlaced.reset();
  FMatchedStamp = FStamp.Value();
  // Unasked, the save that stored it tells the user, or this store itself where no save
  // gathers the kept files.
  if (!ask) {
    TBlockKeptFiles own;
    TBlockKeptFiles::NoteDeleted(path);
    own.Report();
  }
  return true;
}

void TBlock::StoreFile() {
  const QString path = GetOwnDataPath(false);
  if (path.isEmpty()) return;
  // The user chose to leave this file as it is.
  if (TBlockFilesLeftAlone::Holds(path)) return;
  // One look at the file answers whether it is a folder, whether it is there at all and
  // whether it changed since this block knew its content.
  struct stat st {};
  const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't write block file '%1': a folder has that name").arg(path));
  QByteArray now;
  if (KeptFileChangedOutside(path, exists ? &st : nullptr, now)) return;
  if (!exists) GetOwnDataPath(true);  // the level's folder may be missing

  // Storing a whole level, the text may have been made ahead on a helper.
  TBlockTextsAhead* const ahead = TBlockTextsAhead::Current();
  std::optional<TFileText> madeAhead = ahead ? ahead->Take(this) : std::nullopt;
  TFileText text = madeAhead ? std::move(*madeAhead) : FileText();
  // Bytes made on a helper are handed back to be freed where they do not hold it up.
  struct TGiveBack {
    TBlockTextsAhead* Ahead;
    std::string& Bytes;
    ~TGiveBack() {
      if (Ahead) Ahead->GiveBack(std::move(Bytes));
    }
  } const giveBack{madeAhead ? ahead : nullptr, text.Bytes};
  // A text made ahead whose bytes were let go is made again where they are needed: the
  // block has not changed since (the helpers run only while no other code does).
  const auto needBytes = [this, &text] {
    if (text.Dropped) text = FileText();
  };
  const std::string& bytes = text.Bytes;

  // The file is replaced only while the lock of its ".backup" is held, and is compared
  // with what this block knows under that lock: another vela's save cannot put the file in
  // place between the comparison and the replacement. The comparison above ran without it
  // where the lock is taken only now (the first file of a folder, after a wait for another
  // vela's save, maybe): where the file looks different since, it is compared again. True
  // where the file was kept (the block reloaded from it).
  const auto compareUnderLock = [&](bool taken) {
    if (!taken) return false;
    struct stat again {};
    const bool there = ::stat(QFile::encodeName(path).constData(), &again) == 0;
    if (there == exists && (!there || FileLookOf(again) == FileLookOf(st))) return false;
    if (there && S_ISDIR(again.st_mode))
      throw TError(SourceName, __LINE__, QStringLiteral("Can't write block file '%1': a folder has that name").arg(path));
    now.clear();
    if (KeptFileChangedOutside(path, there ? &again : nullptr, now)) return true;
    // The question may have run the event loop: the text is made anew.
    if (now.isEmpty() || now != FFileHash) text = FileText();
    return false;
  };

  // Storing a whole level: the group makes all files durable in one pass.
  // A file known to hold the new text already stays as it is (as the group would
  // find by reading it).
  if (TBlockStoreGroup* group = TBlockStoreGroup::Current()) {
    if (now.isEmpty() || now != text.Hash) {
      if (compareUnderLock(group->HoldFolderOf(path))) return;
    }
    const QByteArray hash = text.Hash;
    if (now.isEmpty() || now != hash) {
      needBytes();
      group->Add(path, bytes, 10, !now.isEmpty());
      FFileLook = {};
    }
    FQueuedFileHash = hash;
    FQueuedPlaced = group->PlacedFlag();
    if (FFileHash.isEmpty()) FFileHash = FQueuedFileHash;
    Touch();
    return;
  }

  // A file that holds the new text already stays as it is: rewriting it would push a real
  // earlier version out of the numbered backups, and a disk that takes no writes would
  // fail a save that changes nothing. Where the block knows no content of the file, the
  // file is read once to tell.
  const auto keepFile = [this, &path](const QByteArray& held, const TFileLook& look) {
    FFileHash = held;
    FFileThereAt = PathKey(path);
    FQueuedFileHash.clear();
    FQueuedPlaced.reset();
    FFileLook = look;
    Touch();
  };
  if (!now.isEmpty() && now == text.Hash) {
    // A file that another writer gave these bytes was looked at before its read: its look
    // is not known.
    keepFile(now, FFileHash == now ? FFileLook : TFileLook{});
    return;
  }
  if (now.isEmpty() && FFileHash.isEmpty() && exists && S_ISREG(st.st_mode)) {
    TFileLook read;
    const QByteArray held = FileHash(path, read);
    if (!held.isEmpty() && held == text.Hash) {
      keepFile(held, read);
      return;
    }
  }

  const std::shared_ptr<void> held = HoldBackupFolder(path);
  if (compareUnderLock(held != nullptr)) return;
  if (!now.isEmpty() && now == text.Hash) {
    keepFile(now, TFileLook{});
    return;
  }
  needBytes();
  // The new file is written and synced completely before the backups move, so a failed
  // save leaves both the file and its backups as they were.
  TReplacingFile file(path);
  // A test's save fault fails this write as it fails the writes of a group.
  const int fault = file.IsOpen() ? SaveFault(TSaveStep::Write) : 0;
  if (!file.IsOpen() || fault != 0 || !file.Write(bytes.data(), bytes.size()) || fsync(file.Handle()) != 0) {
    const int error = fault != 0 ? fault : file.Error() != 0 ? file.Error() : errno;
    throw TError(SourceName, __LINE__, WriteErrorText(path, error));
  }
  // The old content waits beside the backups until the new file is in place: a rename
  // that fails leaves the numbered backups as they were.
  const QString pending = FileExists(path) ? KeepPendingBackup(path) : QString();
  if (!file.Commit()) {
    DropPendingBackup(pending);
    throw TError(SourceName, __LINE__, WriteErrorText(path, file.Error()));
  }
  CommitPendingBackup(path, 10, pending);
  FFileHash = text.Hash;
  FFileThereAt = PathKey(path);
  FQueuedFileHash.clear();
  FQueuedPlaced.reset();
  FFileLook = {};
  Touch();
}
