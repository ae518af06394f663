#pragma once
// TBlock: the abstract base of every block of a model, the element a user places on a
// diagram, wires to other blocks by signal names and stores as one text file
// "<Class>--<name>" (with a hidden data folder ".<Class>--<name>" beside it) in the
// folder of the pool that holds it.
//
// It holds what every kind shares: name and identity, the input and output pins, the
// change stamp, the flags, the step rate, the priority, the disabled state, the
// required Lua modules, the avatar theme and the sequencer's per-run data. Its virtual
// operations are the contract between the model (pools, sequencer, run-program
// generator, diagram editor, windows) and the block kinds, which derive from it.
//
// A block belongs to at most one owner (a block pool, through TBlockOwner), which frees
// it. Everything above this layer (pool, model, project, windows, issue list, progress
// window) is only named here; windows are reached through BlockServices.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Core/Flags.h"
#include "Core/Loader.h"
#include "Core/Saver.h"
#include "Core/UUID.h"
#include "Core/Signature.h"
#include "Blocks/StructureTree.h"

class TBlockOwner;
class TBlockPool;
class TFormBase;
class TInputPinPool;
class TIssues;
class TModel;
class TOutputPinPool;
class TProgressService;
class TProject;
struct TRect;
struct stat;
struct lua_State;

using TLuaCFunction = int (*)(lua_State*);

// A block's requested step-rate divider and the dividers the sequencer realized. A
// divider n runs the block at every n-th step of the base rate; 0 or less inherits the
// rate of the model or of the enclosing sub-system.
class TStepRate {
 public:
  // d, or 1 when d <= 0.
  static int GetDivider(int d);
  // "#" when d <= 0, else "/" and d ("/4").
  static std::string DividerText(int d);
  // True when base <= 1, or when n >= base and n is a multiple of base. n must be 1 or
  // more (a programming error otherwise).
  static bool IsCompatible(int base, int n);
  // Merges n (below 1 counts as 1) into d: when d < n, d becomes n unless d > 1 and n is
  // no multiple of d (then false, d unchanged). True in every other case.
  static bool Merge(int& d, int n);

  void SetRequested(int n) { Requested = n; }
  int GetRequested() const { return Requested; }
  // For the sequencer log: "Request /2 realized as resample from /1 to /2".
  std::string Text() const;

  std::int32_t Requested = 0;
  std::int32_t Input = 0;   // the divider at which the block is stepped
  std::int32_t Output = 0;  // the divider of its outputs (differs only with SampleRateGate)
};

// One entry of the table of Lua functions that block scripts reach through "block".
struct TBlockLuaFunction {
  const char* Name;
  TLuaCFunction Function;
};

class TBlock {
 public:
  // Bit numbers of the block flags.
  enum TFlag {
    CanPlaceToDiagram = 0,
    CanGenerateCode = 1,
    CanStopSimulation = 2,
    IsSubSystem = 3,
    HasSubSampleOutput = 4,
    BreakAlgebraLoop = 5,
    IsEnabledSubSystem = 6,
    SupressStartFunctionCall = 7,
    SupressStopFunctionCall = 8,
    MouseReactiv = 9,
    Realtime = 10,
    RemoteBlock = 11,
    AutoAddInputPin = 12,
    AutoAddOutputPin = 13,
    SampleRateGate = 14,
    Protected = 15,
    TabbedGUI = 16,
    BlockReturnsInitFunction = 17,
    SubSystemMask = 18,
    Inline = 19,
  };
  static constexpr int FlagCount = 20;

  // Per-run data of the sequencer.
  struct TSequencerTag {
    // Bits over the pool positions of the blocks this one depends on; owned, null
    // outside a sequencer run.
    std::unique_ptr<TFlags> Dependencies;
    // "_G.block." + name, set before the block writes its module.
    std::string Access;
  };

  // The UUID map a sub-system block writes its content with when it makes a library
  // block of it: every UUID is written as "regainUUID('<uuid>')", so that loading the
  // text again hands out fresh UUIDs. It lists the UUIDs it was asked for, each once,
  // in the order of their first request.
  class TSpareUUID : public TGenericUUID {
   public:
    std::string ToText(const TUUID& uuid) override;
    const std::vector<TUUID>& UUIDs() const { return FUUIDs; }

   private:
    std::vector<TUUID> FUUIDs;
  };

  // The shape and source snippets of a default avatar (see BlockAvatarSource.cpp). A
  // script passes one through block.getDefaultAvatar and block.setMaskDefaultAvatar;
  // the default: shape 0, no snippets, DragInfo -1.
  struct TDefaultAvatarConfig {
    // Type bits 0 to 3: the shape; bit 4: no input pin names; 5: no input pin signals;
    // 6: no output pin names; 7: no output pin signals.
    std::int16_t Type = 0;
    std::string RectRestrains;        // a line right after the avatar's rectangle is read
    std::string DrawSymbolHighlight;  // shape 15: replaces the selection frame
    std::string DrawSymbol;           // shape 15: the symbol
    std::string CenterTextSource;     // a Lua expression drawn in the middle
    std::string CenterDrawSource;     // drawing code after the centre text
    std::string FillColorSource;      // Lua arguments of a colour call; empty: the defaults
    std::string LineColorSource;
    std::string PinNameColorSource;
    std::string PinSignalColorSource;
    std::string SelectColorSource;
    std::string InputPinsSource;   // replaces the whole input-pin loop
    std::string OutputPinsSource;  // replaces the whole output-pin loop
    // The drag-info bits the avatar returns; -1: 0x092 for shape 4, else 0x1FF.
    std::int32_t DragInfo = -1;

    static constexpr int NoInputPinNames = 0x10;
    static constexpr int NoInputPinSignals = 0x20;
    static constexpr int NoOutputPinNames = 0x40;
    static constexpr int NoOutputPinSignals = 0x80;
    int Shape() const { return Type & 0x0F; }
    // Fills the empty colour sources and a DragInfo of -1 with their defaults.
    void FillDefaults();
  };

  TBlock(const std::string& name, const QString& secondName);
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

  // --- Virtual operations, in slot order -------------------------------------------

  // Called by the owner when it adds the block (the owner links the stamps).
  virtual void SetOwner(TBlockOwner* owner, int index);
  virtual void ClearOwner();
  // Closes an open window; frees pins, modules and the sequencer data.
  virtual ~TBlock();
  virtual TBlock* NewInstance(const std::string& name) = 0;
  virtual TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) = 0;
  virtual std::string GetClassName() const = 0;
  // Only the generic block can change its class; false here.
  virtual bool SetClassName(const std::string& className);
  // The UUID's short code in alphabet 4.
  virtual std::string GetUUIDText() const;
  virtual TBlockPool* GetNestedBlockPool();
  // The avatar rectangle of a newly placed block: (50, 50, 101, 101).
  virtual TRect GetDefaultRect() const;
  // The block's window; null for kinds without one.
  virtual TFormBase* CreateForm(bool forParent);
  // The node gets the block name; unless namesOnly, "Inputs" and "Outputs" nodes with
  // the pins and their signals below it.
  virtual void FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly);
  // The flag bits the user may change in the block settings; none here.
  virtual std::uint32_t GetEditableFlags() const;
  // The block file for a name: the owner's folder joined with "<Class>--<name>"; with
  // create, a missing owner folder is made (one level). Empty without an owner.
  virtual QString GetDataPath(const std::string& name, bool create);
  virtual QString GetOwnDataPath(bool create);
  // The hidden data folder ".<Class>--<name>" beside the block file. The owner folder is
  // made when missing on every call; the hidden folder itself only with create. Empty
  // without an owner.
  virtual QString GetHiddenDataPath(const std::string& name, bool create);
  virtual QString GetOwnHiddenDataPath(bool create);
  // Moves the block file to the new name and then takes the name. Raises TError "Block
  // already exists" when that file exists (the block's own name included), a TError
  // when the new name is no Lua name, and a TError when the move fails; in each case
  // name and files stay as they were. The hidden folder stays where it is (kinds
  // that keep data there move it too, see RenameFiles).
  virtual void Rename(const std::string& newName);
  // Moves the block file into the folder ".deleted" beside it, replacing an earlier file
  // of that name there. Raises TError when the move fails.
  virtual void MoveToDeleted();
  // With an owner: the owner removes and frees the block; without one the block frees
  // itself. Files stay on disk. The block must not be used afterwards.
  virtual void Remove();
  // Keeps a free input and/or output pin as the flags AutoAddInputPin and
  // AutoAddOutputPin ask, inputs first.
  virtual void AutoAddPins();
  // Records a change: steps the block's stamp and every stamp above.
  virtual void Touch();
  // Reads the kind's table "block" + class from a block file.
  virtual void Load(TLoader& loader, bool keepUUID) = 0;
  // Writes the kind's table "block" + class.
  virtual void Save(TSaver& saver, TGenericUUID* map) = 0;
  // Reads the own block file (through ReadOwnFile; ReloadFile does it for most kinds).
  virtual void Reload() = 0;
  // Writes the own block file (StoreFile does it for every kind).
  virtual void Store() = 0;
  // Reads the own block file again after a store kept it because someone else changed
  // it: Reload here. A kind whose further content lives in files of their own, each
  // checked by its own store, keeps that content (the sub-system its level).
  virtual void ReloadKeptFile() { Reload(); }
  // True where Save reads nothing but the block itself and changes nothing, so that it
  // may run on a helper while the other blocks of a level are stored (TBlockTextsAhead).
  virtual bool SavesOnHelper() const { return false; }
  // What StoreFile writes: the text of Save (without UUID map) with CR LF line ends, and
  // the hash that tells whether a file holds it.
  struct TFileText {
    std::string Bytes;
    QByteArray Hash;
    // The bytes were let go (empty) because their hash is that of the file content the
    // block knows: where the file holds them still, nothing needs writing.
    bool Dropped = false;
  };
  TFileText FileText();
  // The bytes of FileText: the text of Save (without UUID map) with CR LF line ends. A
  // kind that keeps its file's text as read (the placeholder) gives that.
  virtual std::string FileBytes();
  // The hash of the content this block last read from or wrote to its file; empty when
  // it knows none.
  const QByteArray& KnownFileHash() const { return FFileHash; }
  // Whether the block holds an edit its own file does not hold yet (a window's Ok or
  // Apply, a settings dialog, a drag in a level, a script): the block changed since it
  // last matched its file (its stamp moved) and its text is not what the file is known to
  // hold. A block found to match its file again (the edit stored, undone, or stored by a
  // level's save) is noted so and costs nothing more until its next change. A block
  // without a file of its own holds nothing to save. Errors of the block's text pass on.
  bool HasEditsNotInFile();
  // The user chose to leave the edits unsaved: HasEditsNotInFile is false until the block
  // changes again.
  void LeaveEditsUnsaved() { FMatchedStamp = FStamp.Value(); }
  // Stores the block's own file alone (StoreFile), without the files of the blocks it
  // holds, as a level's store would.
  void StoreOwnFile() { StoreFile(); }
  // The issue check of the block; nothing here.
  virtual void Check(TProject* project, TIssues* issues, bool modulesOnly);
  virtual int CountBlocks();
  virtual bool IsRealtime();
  // 0 when the block has no code for the target (empty: the local run), else a
  // non-zero code-information word; 1 here.
  virtual int SupportsTarget(const std::string& target);
  // The inline step code of a block with flag Inline; empty here.
  virtual std::string GenerateTargetCode(const std::string& target);
  // Writes the block's run module into the run folder. The text is shared by all calls
  // of one preparation.
  virtual void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                            const QString& runFolder, const std::string& target) = 0;
  // Shows the block's window modally; 0 for kinds without one.
  virtual int ShowModal();
  virtual void LockForm();
  // Called by the window when it closes; it must be the block's window.
  virtual void FormClosed(TFormBase* form);
  // The default avatar source for those data (GenerateAvatarSource with the default
  // configuration).
  virtual std::string MakeDefaultAvatar(const std::string& name, TInputPinPool* inputs, TOutputPinPool* outputs,
                                        const TUUID& uuid);
  virtual std::string GetAvatarSource();
  // Kinds with sources add one child node per hit; nothing here.
  virtual void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text);
  // The function of that name in the table of block Lua functions, or null.
  virtual TLuaCFunction FindLuaFunction(const char* name);
  // Every input pin, then every output pin, gets a fresh UUID.
  virtual void RenewPinUUIDs();

  // --- Non-virtual operations ------------------------------------------------------

  // The name; with useCode the UUID's short code in alphabet 0 (name mangling).
  std::string GetName(bool useCode = false) const;
  const QString& GetSecondName() const { return FRare ? FRare->SecondName : NoRare().SecondName; }
  TBlockPool* GetOwner() const;
  TBlockOwner* GetBlockOwner() const { return FOwner; }
  int GetIndex() const { return FIndex; }
  TModel* GetModel() const;
  TProject* GetProject() const;
  TFormBase* GetForm() const { return FForm; }
  // Brings an open window to the front, or creates and shows the kind's window.
  void ShowForm(bool forParent);

  // The display text of a flag; empty beyond the last flag.
  static std::string FlagDescription(int bit);
  // The name of a flag ("AutoAddInputPin"); empty beyond the last flag.
  static std::string FlagName(int bit);
  // Whether block scripts may change the flag by its name.
  static bool FlagHasScriptName(int bit);
  // "Flags: 'Can place to diagram' 'Can generate code'" for the set flags.
  std::string FlagsDescription();

  // Hooks around the generic block's code generation; empty here.
  virtual void BeforeGenerate(lua_State* L, const std::string& target);
  virtual void AfterGenerate(lua_State* L, const std::string& target);

  TInputPinPool& Inputs() const { return *FInputs; }
  TOutputPinPool& Outputs() const { return *FOutputs; }
  TSignature& Stamp() { return FStamp; }
  const TUUID& GetUUID() const { return FUUID; }
  void SetUUID(const TUUID& uuid) { FUUID = uuid; }
  const std::string& GetTheme() const { return FRare ? FRare->Theme : NoRare().Theme; }
  void SetTheme(const std::string& theme) { Rare().Theme = theme; }
  QStringList& Modules() { return Rare().Modules; }
  const QStringList& Modules() const { return FRare ? FRare->Modules : NoRare().Modules; }
  TStepRate& StepRate() { return FStepRate; }
  int GetPriority() const { return FPriority; }
  void SetPriority(int priority) { FPriority = priority; }
  bool IsDisabled() const { return FDisabled; }
  void SetDisabled(bool disabled) { FDisabled = disabled; }
  TFlags& Flags() { return FFlags; }
  TSequencerTag& SequencerTag() { return Rare().SequencerTag; }

  // The table the block script functions are looked up in; the script library
  // registers it once at start-up (the table lives as long as the program).
  static void SetLuaFunctionTable(const TBlockLuaFunction* table, int count);

  // The default avatar source: a Lua table text that requires the module avatarBase
  // and draws the block with the diagram editor's avatar and draw libraries. Reads the
  // block's theme, disabled state and requested divider besides the arguments. The
  // configuration gets its defaults filled in. Texts that come from block files (pin
  // names, tags, classes, signals, default values, the theme) are quoted as Lua strings.
  std::string GenerateAvatarSource(TDefaultAvatarConfig& config, const std::string& name, TInputPinPool* inputs,
                                   TOutputPinPool* outputs, const TUUID& uuid);
  // GenerateAvatarSource with the block's own name, pins and UUID.
  std::string GetDefaultAvatar(TDefaultAvatarConfig& config);
  // The pin-info function text alone ("onGetPinInfos = function(self)" ... "end,"),
  // followed by a line feed; the configuration does not change it.
  std::string GetDefaultPinInfos(const TDefaultAvatarConfig& config);

  // The name of the kind's table in a block file: "block" + class name.
  std::string TableName() const { return "block" + GetClassName(); }

 protected:
  // The keys every kind writes first: uuid, disabled, rateDivider, inputPins,
  // outputPins. Kinds call it between opening and closing their table.
  void SaveCommonKeys(TSaver& saver, TGenericUUID* map);
  // Reads those keys (the UUID only unless keepUUID) and hands the table to the pin
  // pools. A UUID that is no UUID text raises TError "Invalid UUID: ...".
  void LoadCommonKeys(TLoader::TTable& table, bool keepUUID);
  // Reload for every kind: clears the pins, reads the own block file, AutoAddPins, Load.
  void ReloadFile();
  // The one way a block reads its own file, so that a later store finds out whether
  // someone else changed the file: reads it with a TLoader, hands the loader and the
  // bytes read to load (which fills the block from them), then notes what was read.
  // Every kind's Reload reads through it. Errors of the reader and of load pass on.
  void ReadOwnFile(const std::function<void(TLoader& loader, const std::string& bytes)>& load);
  // Store's check before it writes: a block file changed outside vela since the block
  // last read or wrote it (or one the block never read nor wrote) is never overwritten
  // unasked. A block whose state is still what it last read or wrote (this vela edited
  // nothing of it) is reloaded from the file without a word. Otherwise, where a user is
  // there to answer (the block's window is open, or a TBlockStoresAsk is) the user is
  // asked whether the block overwrites the file (No keeps the file and reloads, with a
  // warning on the console); where nobody can answer the file is kept and the block
  // reloaded from it (a warning on the console; the file is noted with the open
  // TBlockKeptFiles, whose save tells the user, or told at once where none is open).
  // A file deleted outside vela since the block read or wrote it counts as changed: it is
  // not written again unasked. Without an edit of this vela it stays deleted without a
  // word; otherwise the user is asked whether to write it again, where one can answer (No
  // keeps it deleted), and it stays deleted, told as a kept file is, where nobody can.
  // The block then keeps its state, and its edits count as left unsaved. Within a
  // TBlockStoresAsk each of the two questions may be answered for the rest of the save.
  // True when the file was kept (or kept deleted). st: the file's status, null when there
  // is none; now receives the hash of what the file holds, where it is known.
  bool KeptFileChangedOutside(const QString& path, const struct stat* st, QByteArray& now);
  // The part of it for a file that is missing although the block knew it there.
  bool KeptFileDeletedOutside(const QString& path);
  // Store for every kind: a file an open TBlockFilesLeftAlone names is left as it is,
  // unread. A block file changed outside vela is never overwritten unasked
  // (KeptFileChangedOutside). A file that holds the block's text already stays as it is:
  // nothing is written and no backup made. Otherwise it writes the own block file
  // completely to a new file beside it,
  // then rotates the ten numbered backups (the old file becomes ".~001"), then puts the
  // new file in place and touches the block. Raises TError when the file cannot be
  // written; the old file and the backups then stay as they were. Without an owner
  // nothing is written.
  void StoreFile();
  // Moves the block file (and with withFolder the hidden data folder) to the new name
  // and takes the name; the checks and errors of Rename. A folder that cannot be moved
  // moves the file back.
  void RenameFiles(const std::string& newName, bool withFolder);

 private:
  TBlockOwner* FOwner = nullptr;
  int FIndex = -1;
  std::string FName;
  TFormBase* FForm = nullptr;
  std::unique_ptr<TInputPinPool> FInputs;
  std::unique_ptr<TOutputPinPool> FOutputs;
  TSignature FStamp;
  // The hash of the block file as this block last read or wrote it; empty while the
  // block has no file of its own yet. A store handed to a group of stores is in place
  // only once the group commits: until the next store, the file may hold either.
  QByteArray FFileHash;
  QByteArray FQueuedFileHash;
  // Turns true once the group that took FQueuedFileHash put it in place (null without).
  std::shared_ptr<const bool> FQueuedPlaced;
  // How the block file looked when FFileHash was taken from it: a file that still
  // looks so holds those bytes and is not read again.
  TFileLook FFileLook;
  // Where the block file was with the content FFileHash (the key of its path, 0 for
  // nowhere): the block read it there, wrote it there, or found it holding its text
  // there. A file missing there since was deleted by someone else; a block whose path
  // changed (a Save as copy) knows no file at its new path yet.
  std::size_t FFileThereAt = 0;
  // The stamp's value when the block last matched its file; -1 while unknown.
  std::int64_t FMatchedStamp = -1;
  TUUID FUUID;
  TStepRate FStepRate;
  std::int32_t FPriority = 0;
  bool FDisabled = false;
  TFlags FFlags;
  // What few blocks have: made on the first change (a project holds thousands of
  // blocks, most without any of it).
  struct TRare {
    QString SecondName;
    std::string Theme;
    QStringList Modules;
    TSequencerTag SequencerTag;
  };
  std::unique_ptr<TRare> FRare;
  TRare& Rare();
  // Every field empty.
  static const TRare& NoRare();
  // A text handed to a group that has put it in place since is what the file was last
  // written with: it becomes the known content.
  void SettleQueued();
};

// Joins a folder and a name with one "/", as a block's own file path is made.
QString JoinPath(const QString& folder, const QString& name);
