// TModel::CreateSimulationEnvironment: the run folder rebuilt with the run program and
// the modules of the blocks. The new folder holds exactly what a fresh one would; the
// files that did not change since the last start are moved over from the last folder
// instead of being written again.

#include "Model/Model.h"

#include <QDir>

#include <memory>
#include <vector>

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Lua/LuaThrowAway.h"
#include "Model/Sequencer.h"
#include "Model/SubSystemCode.h"

void TModel::CreateSimulationEnvironment(const QString& runFolder, const std::string& target,
                                         TProgressService* progress) {
  TProgressService& window = progress ? *progress : Services::Progress();
  window.AddLabel("Model " + runFolder, 0);
  window.AddSeparator();
  window.AddLabel("Create simulation enviroment", 0);

  // The last folder goes aside (what an interrupted start left there goes first); the
  // writers of the run files take unchanged files over from it, and whatever it still
  // holds afterwards (files of the last run, modules no longer made) is deleted.
  const QString previous = PreviousRunFolder(runFolder);
  DeleteDirectory(previous);
  if (!RenameFileTo(runFolder, previous)) DeleteDirectory(runFolder);
  struct TPreviousFolder {
    QString Folder;
    ~TPreviousFolder() { DeleteDirectory(Folder); }
  } const previousFolder{previous};
  CreateDirectoryChecked(runFolder);
  // Everything written here is made again at the next start: no file needs to reach the
  // disk before the run reads it.
  const TScratchFolder scratch(runFolder);
  if (!ChangeDirectory(runFolder)) throw TError("Model", __LINE__, "Can't set current directory to '" + runFolder + "'");

  std::vector<TBlock*> pool;
  for (int i = 0; i < FBlockPool->Count(); ++i) pool.push_back(FBlockPool->Get(i));
  TSequencer sequencer(pool, nullptr, "Model", target);

  TGenerator generator(0);
  GenerateLua(runFolder, target, generator, sequencer);
  const QString startup = runFolder + "/startup.lua";
  const std::string text = generator.Text();
  SaveRunFile(generator, startup, runFolder);

  const TLuaCodeSizes sizes = LuaBytecodeSizes(text);
  SetBytecodeSizes(sizes.Unstripped, sizes.Stripped);
  const TFlags& flags = GetSimulationSettings().Flags;
  if ((flags.GetWord() >> TProject::TSimulationSettings::PreCompile) & 1u) {
    const std::string file = startup.toStdString();
    if (!LuaCompileFile(file, file, (flags.GetWord() >> TProject::TSimulationSettings::StripDebug) & 1u))
      throw TError("Model", __LINE__, "Can't precompile '" + startup + "'");
  }
  window.AddSeparator();

  std::string shared;
  for (TBlock* block : sequencer.InitialBlocks) GenerateBlockModule(*block, &window, shared, QString(), runFolder, target);
  for (TBlock* block : sequencer.SequenceBlocks) {
    block->SequencerTag().Access = "_G.block." + block->GetName();
    GenerateBlockModule(*block, &window, shared, QString(), runFolder, target);
  }
  window.AddLogLines("Sequencer", sequencer.GetLog());
}
