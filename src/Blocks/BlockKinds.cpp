/*
 * Gives each built-in block class a small function that makes one, and hands these functions to
 * the block factory. RegisterBlockKinds enters them under the ClassName of their class and
 * installs the generic block as the fallback, so that CreateForFile makes a generic block, not a
 * placeholder, for an unknown class. The wrappers are needed because the factory stores plain
 * function pointers that return a TBlock pointer, while make_unique returns one to the derived
 * class.
 */
#include "Blocks/BlockKinds.h"

#include "Blocks/BlockFactory.h"
#include "Blocks/ChartShow.h"
#include "Blocks/Generic.h"
#include "Blocks/LuaEditor.h"
#include "Blocks/LuaEditorRemote.h"
#include "Blocks/ShowDiagram.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/SystemRead.h"
#include "Blocks/TableRead.h"
#include "Blocks/TableShow.h"

namespace {

// Every class that no built-in kind carries is a generic block; its file brings the
// source.
std::unique_ptr<TBlock> CreateGeneric(const std::string& className, const std::string& name) {
  // The class name is passed on because this one C++ type stands for many block classes and cannot
  // know it otherwise.
  return std::make_unique<TBlockGeneric>(className, name);
}

// The nested pool comes with the owner the block is added to.
std::unique_ptr<TBlock> CreateShowSubSystem(const std::string& name) {
  return std::make_unique<TBlockShowSubSystem>(name);
}

std::unique_ptr<TBlock> CreateShowDiagram(const std::string& name) { return std::make_unique<TBlockShowDiagram>(name); }
std::unique_ptr<TBlock> CreateChartShow(const std::string& name) { return std::make_unique<TBlockChartShow>(name); }

std::unique_ptr<TBlock> CreateTableShow(const std::string& name) { return std::make_unique<TBlockTableShow>(name); }

std::unique_ptr<TBlock> CreateTableRead(const std::string& name) { return std::make_unique<TBlockTableRead>(name); }

std::unique_ptr<TBlock> CreateSystemRead(const std::string& name) { return std::make_unique<TBlockSystemRead>(name); }

std::unique_ptr<TBlock> CreateLuaEditor(const std::string& name) { return std::make_unique<TBlockLuaEditor>(name); }

std::unique_ptr<TBlock> CreateLuaEditorRemote(const std::string& name) {
  return std::make_unique<TBlockLuaEditorRemote>(name);
}

}  // namespace

void RegisterBlockKinds() {
  // Two kinds with an equal ClassName would not be reported: the later call would replace the
  // earlier creator.
  BlockFactory::Register(TBlockShowSubSystem::ClassName, &CreateShowSubSystem);
  BlockFactory::Register(TBlockShowDiagram::ClassName, &CreateShowDiagram);
  BlockFactory::Register(TBlockChartShow::ClassName, &CreateChartShow);
  BlockFactory::Register(TBlockTableShow::ClassName, &CreateTableShow);
  BlockFactory::Register(TBlockTableRead::ClassName, &CreateTableRead);
  BlockFactory::Register(TBlockSystemRead::ClassName, &CreateSystemRead);
  BlockFactory::Register(TBlockLuaEditor::ClassName, &CreateLuaEditor);
  BlockFactory::Register(TBlockLuaEditorRemote::ClassName, &CreateLuaEditorRemote);
  // The fallback is not a table entry: IsRegistered and ClassNames do not show it, and Create
  // still returns null for a class without a creator.
  BlockFactory::SetFallback(&CreateGeneric);
  RegisterGenericErrorPlacer();
}
