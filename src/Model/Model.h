#pragma once
// TModel: the root of a model. It belongs to a project, owns the top-level block pool
// (whose folder is the project folder) and offers what works on the model as a whole:
// the block factory, adding a new block with all its checks, finding blocks across
// nested sub-system pools, snapshots and deletion of block files, the structure tree
// and the text search.
//
// Service folders beside the block files of a level: ".snapshoot" for snapshots and
// ".deleted" for deleted blocks. Both keep block files and data folders under a
// time-stamped name: the local time "yyyymmddhhnnss", a blank and the file or folder
// name. When that name is taken already (two snapshots within one second), "-1",
// "-2", ... follows the time stamp, so that no earlier copy is overwritten.
//
// A block file name is the text "<Class>--<name>" shown in the project view; the
// operations that take one look the block up by the part after the first "--".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QString>
#include <QStringList>

#include "Blocks/StructureTree.h"
#include "Model/Project.h"

class QDateTime;
class TGenerator;
class TLua;
class TProgressService;
class TSequencer;
class TAvatar;
class TBlock;
class TBlockPool;
class TProject;
class TSearchTree;
class TUUID;

class TModel {
public:
  // The project may be none while there is no project object (tools, tests).
  explicit TModel(TProject* project);
  virtual ~TModel();
  TModel(const TModel&) = delete;
  TModel& operator=(const TModel&) = delete;

  TProject* GetProject() const { return FProject; }
  TBlockPool* GetBlockPool() const { return FBlockPool.get(); }

  // Sizes of the compiled run program, unstripped and stripped; -1 before the first
  // build and when the run program does not compile.
  std::int32_t GetBytecodeSize() const { return FBytecodeSize; }
  std::int32_t GetStrippedBytecodeSize() const { return FStrippedBytecodeSize; }
  void SetBytecodeSizes(std::int32_t size, std::int32_t stripped);

  // A new block of a built-in kind (class name compared exactly); null for any other
  // class name.
  static std::unique_ptr<TBlock> CreateBlock(const std::string& className, const std::string& name);
  // Adds a new block of a built-in kind to the pool, stores its file at once and, with
  // show, opens its window. Raises TError, leaving the pool as it was:
  //   "Class name is not valid", "Name is not valid" (no Lua name, or a keyword),
  //   "Block '<name>' already exists", "Unknown block class name '<class>'".
  // The pool owns the block returned. A failed store raises too; the block stays.
  TBlock* AddBlock(TBlockPool* pool, const std::string& className, bool show, const std::string& name);

  // A dotted path "Sub.Inner" through nested pools from the top level; null for an
  // empty head, a missing block, or a block without nested pool before the end. A
  // path ending in "." gives the block before the dot.
  TBlock* FindBlockByPath(std::string_view path) const;
  // Depth first through all pools; the first hit.
  TBlock* FindBlockByUUID(const TUUID& uuid) const;
  // The UUID texts of every block of that class in every pool, in pre-order.
  QStringList FindBlocksByClassName(const std::string& className) const;
  // The avatar of that UUID in the avatar pool of a sub-system block (a block that is a
  // TAvatarPoolHolder), blocks taken in pool order, each before its nested pool; null
  // when there is none.
  TAvatar* FindAvatarByUUID(const TUUID& uuid) const;

  // Copies the block file and the hidden data folder into ".snapshoot". Raises TError
  // "Block '<file name>' not found"; copies that fail are not reported.
  void SnapshotBlock(const std::string& blockFileName);
  void Snapshot(TBlockPool* pool, const std::string& blockFileName);
  // Moves the block file and the hidden data folder into ".deleted" and removes the
  // block. Raises TError "Block '<file name>' not found"; moves that fail are not
  // reported.
  void MoveBlockToDeleted(const std::string& blockFileName);
  void MoveToDeleted(TBlockPool* pool, TBlock* block);

  // Shows the avatar source of the pool's block of that name in the text dialog (see
  // ModelServices). Raises TError "Block '<name>' not found".
  void ShowAvatarSource(TBlockPool* pool, const std::string& name);

  // Frees every block of the top-level pool and sets its folder.
  void SetDirectory(const QString& folder);
  // Loads the top-level pool from the folder (see TBlockPool::Load).
  void Load(const QString& folder);
  // Every block of the top level writes its file; the count.
  int StoreAll();

  // A root node "Model" (image 1), under it "Blocks" (image 2) with the blocks of the
  // top level.
  void FillStructureTree(TStructureTree& tree, bool namesOnly);
  void FindText(TSearchTree& tree, const std::string& text);

  // ----- The run program ----------------------------------------------------------
  // The settings of runs: the project registers its own; without them a run uses the
  // settings of a new project. The caller keeps ownership.
  void SetSimulationSettings(TProject::TSimulationSettings* settings) { FSettings = settings; }
  TProject::TSimulationSettings& GetSimulationSettings();
  // The project folder: the folder of the top-level pool.
  QString GetProjectDirectory() const;

  // Writes the run program of the model into output (empty, depth 0) for the run
  // folder (no trailing separator) and the target (empty: local run), with the lists of
  // the sequencer of the top-level pool; copies module files and project files into
  // the run folder. Raises TError (realtime blocks without "Run in realtime", a module
  // or project file that cannot be copied, a missing target script) or TLuaError (a
  // failing target script). Does not save the text.
  void GenerateLua(const QString& runFolder, const std::string& target, TGenerator& output, TSequencer& sequencer);
  // The moment written as sim.timeStamp (milliseconds since the epoch); 0, the default,
  // takes the current time. Fixed by tests so that generated texts compare.
  void SetGenerationTime(std::int64_t msecsSinceEpoch) { FGenerationTime = msecsSinceEpoch; }
  // Scripts that GenerateLua runs on the GUI thread (the user settings hook, the
  // target script) stop after this many seconds, whatever the project's own watchdog
  // is, so that an endless script cannot freeze the window. 10 by default.
  static void SetGuiScriptTimeLimit(double seconds) { GuiScriptTimeLimit = seconds; }
  static double GetGuiScriptTimeLimit() { return GuiScriptTimeLimit; }
  // Passes one section through target:generate of the target script's state.
  static void CallTargetGenerate(TLua& lua, TGenerator& section, const std::string& name, bool commentsOff);
  // Rebuilds the run folder: deletes and re-creates it, makes it the current
  // directory, sequences the top-level pool, writes "startup.lua" (precompiled with
  // "PreCompile"), lets every block write its module and reports to the progress
  // window (the progress service when null). Raises TError or TLuaError.
  void CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                   TProgressService* progress = nullptr);

  // The time stamp of the service folders for a moment: "yyyymmddhhnnss".
  static QString TimeStamp(const QDateTime& time);
  // The first free stamp for the names stamp + " " + name and stamp + " ." + name in
  // the folder: the stamp itself, else stamp + "-1", stamp + "-2", ...
  static QString FreeTimeStamp(const QString& folder, const QString& stamp, const QString& name);

private:
  TProject* FProject;
  TProject::TSimulationSettings* FSettings = nullptr;
  std::unique_ptr<TProject::TSimulationSettings> FDefaultSettings;
  std::int64_t FGenerationTime = 0;
  std::int32_t FBytecodeSize = -1;
  std::int32_t FStrippedBytecodeSize = -1;
  std::unique_ptr<TBlockPool> FBlockPool;
  static inline double GuiScriptTimeLimit = 10;
};
