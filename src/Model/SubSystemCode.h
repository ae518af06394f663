#pragma once
// The run module of a sub-system block: a Lua chunk that builds the table "block" of the
// sub-system (its state, the wires of its level as fields, its inner blocks' tables)
// and offers block.start, block.step(inputs...) -> outputs and block.stop. The inner
// blocks write their modules into the child folder "<sub folder>/<code name>", so the
// run folder mirrors the tree of sub-systems.
//
// RegisterSubSystemCode hands the writer to the sub-system kind and the sequencer's
// question "is this sub-system initial" to the sequencer; the program calls it at
// start-up, tests before they generate.

#include <string>

class QString;
class TBlock;
class TBlockShowSubSystem;
class TProgressService;

void RegisterSubSystemCode();

// Writes the module of the sub-system and, through their own GenerateCode, the code of
// every block of its level. Raises TError "Maximum one protected block per subsystem",
// the sequencer's errors and the inner blocks' errors (with the block named).
void GenerateSubSystemCode(TBlockShowSubSystem& block, TProgressService* progress, const QString& subFolder,
                           const QString& runFolder, const std::string& target);

// The block's GenerateCode, and for a remote Lua block (which writes nothing by itself)
// its module: the proxy that talks to the target in a run on this computer (target
// empty), the target script itself in a deployment to a target.
void GenerateBlockModule(TBlock& block, TProgressService* progress, std::string& shared, const QString& subFolder,
                         const QString& runFolder, const std::string& target);
