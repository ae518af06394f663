#pragma once
// TBlockGeneric: the block of every class that is no built-in kind. Its behaviour is a
// Lua source from a block library, run in a restricted Lua state of the block's own
// (no io, os or debug, no native code). The block talks to the source through the
// global table `generic`: init, apply, close, avatar, tick, generate, the table
// parameter, and any further function other blocks reach through block.call.
//
// The block file holds the table "blockGeneric": libraryPath, the common keys, the
// parameter text and the source, both in long brackets.
//
// GUI thread only; the run thread never touches the state, it runs what
// generic:generate wrote into the block's module.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Core/KeyOrder.h"
#include "Core/SharedText.h"

class TGenerator;
class TLua;
class TLuaError;
class TLuaStock;

class TBlockGeneric : public TBlock {
 public:
  // The configuration of a default avatar that block.setMaskDefaultAvatar fills; a
  // sub-system uses the one of its mask block.
  struct TDefaultAvatarConfig {
    int Type = 0;
    std::string RectRestrains, DrawSymbolHighlight, DrawSymbol, CenterTextSource, CenterDrawSource,
        FillColorSource, LineColorSource, PinNameColorSource, PinSignalColorSource, SelectColorSource,
        InputPinsSource, OutputPinsSource;
    int DragInfo = -1;
  };

  // A block of that class without source and state (the factory's block for a file).
  TBlockGeneric(const std::string& className, const std::string& name);
  // A block from a library entry: builds the state, runs the source and generic:init.
  // Never fails: an error leaves the block without state (fault state).
  TBlockGeneric(const std::string& className, const std::string& name, const QString& libraryPath,
                const std::string& source);
  ~TBlockGeneric() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return FClassName; }
  bool SetClassName(const std::string& className) override;
  TRect GetDefaultRect() const override;
  // A script with generic.dialog runs its own dialog (no window); otherwise the block
  // window from the registered maker (null headless).
  TFormBase* CreateForm(bool asParent) override;

  // The window of a generic block; the block windows' layer registers it (null: none).
  using TFormMaker = TFormBase* (*)(TBlockGeneric& block, bool asParent);
  static void SetFormMaker(TFormMaker maker) { FormMaker = maker; }
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  // Save reads the block's own state only (its pins and its parameter table).
  bool SavesOnHelper() const override { return true; }
  void Check(TProject* project, TIssues* issues, bool adding) override;
  int SupportsTarget(const std::string& target) override;
  std::string GenerateTargetCode(const std::string& target) override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;
  std::string GetAvatarSource() override;
  TLuaCFunction FindLuaFunction(const char* name) override;
  // The base tree, then column 1: the byte-code sizes of the local-simulation code
  // (generic:generate(false)); empty in fault state or when the generator fails.
  void FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) override;
  // One node per line of the source that holds the text.
  void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) override;

  // The block was read from a file of a kind this vela does not know (it holds no table
  // "blockGeneric", whatever else it holds, and the block has no script): it took the
  // keys every block file holds where the file has them in its table "block" + class, and
  // it keeps the file's text, which a store writes back (FileBytes) with those keys as the
  // block holds them now where the text holds them as this vela writes them, else as it
  // was read. So such a file stays byte for byte until the user edits its block in a way
  // the text can take, or gives it a script.
  bool IsOfUnknownKind() const { return FKeepsText && FSource.empty(); }
  // Such a block's changes of those keys can be written into the kept text (it holds
  // them as this vela writes them); true for every other block.
  bool KeptTextTakesChanges();
  std::string FileBytes() override;

  virtual std::string GetParameterText();
  virtual void SetParameterText(const std::string& text);

  // The state: CreateLua builds it (errors pass on, the state stays; without
  // collectAfterRun the caller collects its garbage after the script's first run), GetLua
  // builds it when missing and yields null when that fails; CloseLua deletes it.
  TLua* CreateLua(bool collectAfterRun = true);
  TLua* GetLua();
  TLua* Lua() const { return FLua.get(); }
  void CloseLua();
  void RestartLua();

  // The state runs text from the project or a library outside a run: it is sandboxed
  // (TLua::Sandbox). Each protocol call may run at most ScriptInstructionLimit VM
  // instructions (well under a second) and hold at most ScriptMemoryLimit bytes.
  static constexpr uint64_t ScriptInstructionLimit = 10'000'000;
  static constexpr std::size_t ScriptMemoryLimit = std::size_t(64) << 20;

  // A state made from now on stops its scripts once that many seconds have passed since
  // it was made; 0 (the default) sets no limit. For readers under test that must not
  // hang on a looping source.
  static void SetScriptTimeLimit(double seconds) { ScriptTimeLimit = seconds; }

  // The protocol calls.
  void Init();
  bool Apply();
  void Close();
  bool Tick();
  std::string Call(const std::string& name, const std::string& argument);

  const std::string& GetSource() const { return FSource.Str(); }
  void SetSource(const std::string& source) { FSource = TSharedText::Intern(source); }
  const QString& GetLibraryPath() const { return FLibraryPath; }
  void SetLibraryPath(const QString& path) { FLibraryPath = path; }
  const TRect& DefaultRect() const { return FDefaultRect; }
  void SetDefaultRect(const TRect& rect) { FDefaultRect = rect; }
  void SetShowPinsPanels(bool inputs, bool outputs) {
    FShowInputPins = inputs;
    FShowOutputPins = outputs;
  }
  // Made on first use (a mask block's only): thousands of generic blocks hold none.
  TDefaultAvatarConfig& MaskDefaultAvatarConfig();
  // The configuration as it stands, the defaults while none was made.
  const TDefaultAvatarConfig& MaskDefaultAvatarConfigOrDefault() const;
  bool ShowInputPinsPanel() const { return FShowInputPins; }
  bool ShowOutputPinsPanel() const { return FShowOutputPins; }
  bool TickFailed() const { return FTickFailed; }

  // The module file name of the block: its name, or its UUID's short code when the
  // project asks for name mangling (through BlockServices).
  QString ModuleFileName(const QString& subFolder, const QString& runFolder) const;

 private:
  friend struct TGenericLua;
  // Runs generic:generate for SupportsTarget and GenerateTargetCode: code information
  // and the result (type -1 none).
  struct TGenerateResult;
  void CallGenerate(const std::string& target, TGenerateResult& result);

  std::string FClassName;
  TSharedText FSource;  // interned: the blocks of one library share it
  QString FLibraryPath;
  std::unique_ptr<TLua> FLua;
  // The order of the parameter text last set, so that saving keeps it. Blocks of one
  // library mostly set texts of one order: equal ones share one (none while empty).
  std::shared_ptr<const TKeyOrder> FParameterOrder;
  const TKeyOrder& ParameterOrder() const;
  // Why the state could not be built (Lua's message with the line in the block file),
  // for the fault-state error; empty when it was built.
  std::string FFault;
  [[noreturn]] void ThrowFault(int line) const;
  // Keeps the module text written to path, so that a run error in it can be placed in
  // the block's own file.
  void NoteModule(const QString& path, const std::string& text);
  // Lua's message of an error in the block's script, with the line in the block file.
  std::string PlaceInBlockFile(const TLuaError& error);
  // The source's own values of generic.parameter (top-level booleans, numbers and
  // strings, as Lua text by key), noted when the source has run in a new state: the
  // check names the parameters whose kept value differs from them. Blocks of one source
  // mostly note the same values: equal ones share one map (none while there are none).
  std::shared_ptr<const std::map<std::string, std::string>> FParameterDefaults;
  void NoteParameterDefaults();
  void CheckParameterDefaults(TIssues* issues);
  bool FTickFailed = false;
  // The file of a kind this vela does not know, as read (it may be empty), and the keys
  // every block file holds as the block held them after reading it (CommonKeysText);
  // both empty and FKeepsText false for every other block. Load sets FUnknownKind for
  // Reload, which keeps the text.
  std::string FKeptText;
  std::string FKeptCommon;
  bool FKeepsText = false;
  bool FUnknownKind = false;
  // The lines SaveCommonKeys writes into the block's table, as a block file holds them.
  std::string CommonKeysText();
  TRect FDefaultRect{50, 50, 101, 101};
  std::unique_ptr<TDefaultAvatarConfig> FAvatarConfig;
  bool FShowInputPins = false;
  bool FShowOutputPins = false;
  static inline double ScriptTimeLimit = 0;
  static inline TFormMaker FormMaker = nullptr;
};

// The generic block whose state L is (the block in item slot 1), or null.
TBlockGeneric* GetGenericBlock(lua_State* L);

// While it lives, the states of generic blocks made on this thread come from a stock
// that a helper fills ahead: for a level of count block files, null when too few.
std::unique_ptr<TLuaStock> OpenGenericStateStock(std::size_t count);

// Run folders keep what did not change. A start moves the last run folder aside to
// PreviousRunFolder and builds a new one; a generated file whose bytes equal those of
// the same file in the previous folder is moved over from there instead of being
// written again (it keeps its time, the disk sees no write), so the new folder holds
// exactly what a fresh one would. The caller deletes the previous folder afterwards.
QString PreviousRunFolder(const QString& runFolder);
// Writes the generator's text as generated file path of runFolder (as
// TGenerator::SaveToFile does), or takes the unchanged file over from the previous run
// folder. A failed write raises TError.
void SaveRunFile(TGenerator& generator, const QString& path, const QString& runFolder);
// Copies source to destination in runFolder (as CopyFileTo does, time and mode kept), or
// takes the last run's copy over when it still has the size, time and mode of source.
// False when the copy failed.
bool CopyRunFile(const QString& source, const QString& destination, const QString& runFolder);

// Registers with the Lua layer the placer that turns a line of a run module a generic
// block wrote into the line of the block's own file (RegisterBlockKinds calls it).
void RegisterGenericErrorPlacer();
