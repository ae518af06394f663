// The project commands of the main window: the project buttons of the Home page (which
// the menu manager repeats as the Project menu), the recent-projects menu, and the host through which the project
// commands reach the window's project, its window pools, its dialogs and its folder box.
#include "Shell/PictureWindows.h"
#include "Shell/FormMain.h"

#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/BlockServices.h"
#include "Blocks/BlockStoreGroup.h"
#include "Blocks/Forms/BlockForms.h"
#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FormHost.h"
#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Core/Utils.h"
#include "Dialogs/DialogNewProject.h"
#include "Dialogs/DialogSaveAll.h"
#include "Model/Licence.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Model/ZipProject.h"
#include "Base/DirectoryHistory.h"
#include "Shell/FormPool.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"
#include "Shell/ProjectCommands.h"
#include "Shell/ButtonBarPanel.h"
#include "Shell/RecentProjects.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

const char Source[] = "Shell\\FormMainProject";

// Calls visit for every block of the open project, level by level; visit returns false to
// stop. Nothing without a project.
void ForEachBlock(TMainModel& model, const std::function<bool(TBlock&)>& visit) {
  TProject* project = model.Project();
  TModel* top = project ? project->GetModel() : nullptr;
  if (!top || model.ProjectDirectory().isEmpty() || !top->GetBlockPool()) return;
  std::vector<TBlockPool*> levels{top->GetBlockPool()};
  while (!levels.empty()) {
    TBlockPool* level = levels.back();
    levels.pop_back();
    for (int i = 0; i < level->Count(); ++i) {
      TBlock* block = level->Get(i);
      if (!block) continue;
      if (!visit(*block)) return;
      if (TBlockPool* nested = block->GetNestedBlockPool()) levels.push_back(nested);
    }
  }
}

// The block whose own file that is, or null.
TBlock* BlockOfFile(TMainModel& model, const QString& file) {
  TBlock* found = nullptr;
  ForEachBlock(model, [&](TBlock& block) {
    if (block.GetOwnDataPath(false) == file) found = &block;
    return !found;
  });
  return found;
}

// Whether the block holds edits its file does not hold yet and has no modified window
// (whose entry stands for it). A block whose text cannot be made counts: its store says
// why it fails.
bool HoldsEditsToOffer(TBlock& block) {
  QWidget* window = block.GetForm();
  if (window && BlockWindow::IsBlockWindow(window) && BlockWindow::IsModified(window)) return false;
  if (block.GetOwnDataPath(false).isEmpty()) return false;
  try {
    return block.HasEditsNotInFile();
  } catch (...) {
    return true;
  }
}

// The blocks of the level in that folder that hold edits to offer; empty where no level
// of the project has that folder.
std::vector<TBlock*> EditedBlocksOfLevel(TMainModel& model, const QString& folder) {
  std::vector<TBlock*> blocks;
  ForEachBlock(model, [&](TBlock& block) {
    TBlockPool* level = block.GetOwner();
    if (level && level->GetFolder() == folder && HoldsEditsToOffer(block)) blocks.push_back(&block);
    return true;
  });
  return blocks;
}

// The entry text of a block: its class and name.
QString BlockEntry(const TBlock& block) { return QString::fromStdString(block.GetClassName() + "--" + block.GetName()); }

// The entry of a level's blocks: the top level or the sub-system whose level it is, how
// many of its blocks hold edits, and below that those blocks by name, one a line (the
// first twelve, the rest counted), so that the entry says what unticking it leaves.
QString LevelEntry(const TBlockPool& level, const std::vector<TBlock*>& blocks) {
  const TBlock* parent = level.ParentBlock();
  const QString name = parent ? QStringLiteral("Level of %1").arg(BlockEntry(*parent)) : QStringLiteral("Top level");
  QStringList names;
  for (const TBlock* block : blocks) names << BlockEntry(*block);
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
  return QStringLiteral("%1: %2 blocks").arg(name).arg(blocks.size()) + NamesText(names);
}

class TFormMainProjectHost : public TProjectHost {
public:
  TFormMainProjectHost(TFormMain& form, TMainModel& model, TFormPool& blockWindows, TFormPool& reportWindows)
      : FForm(form), FModel(model), FBlockWindows(blockWindows), FReportWindows(reportWindows) {}

  bool IsProjectModified() override { return FModel.IsProjectModified(); }
  void SetProjectModified(bool modified) override { FModel.SetProjectModified(modified); }
  QList<TModifiedWindow> ModifiedBlockWindows() override {
    QList<TModifiedWindow> list;
    for (int i = 0; i < FBlockWindows.Count(); ++i) {
      QWidget* window = FBlockWindows.Get(i);
      if (!BlockWindow::IsBlockWindow(window) || !BlockWindow::IsModified(window)) continue;
      const TBlock* block = BlockWindow::GetBlock(window);
      if (!block) continue;
      list.append({BlockEntry(*block), window});
    }
    return list;
  }
  // A window that fails to save keeps its edits and its mark; the error is shown here, so
  // that it never leaves the command (and a close) that asked for the save.
  bool SaveWindow(QWidget* window) override {
    try {
      BlockWindow::Save(window);
      return true;
    } catch (const TError& error) {
      ShowSaveFailure(error);
      return false;
    } catch (...) {
      FForm.ShowError(std::current_exception());
      return false;
    }
  }
  void SetWindowModified(QWidget* window, bool modified) override {
    BlockWindow::SetModified(window, modified);
    // The query clears a window's mark once it saved it or the user left it unsaved: what
    // the window applied to its block itself (its pin lists) is not asked for again.
    if (TBlock* block = modified ? nullptr : BlockWindow::GetBlock(window)) block->LeaveEditsUnsaved();
  }
  QString WindowBlockFile(QWidget* window) override {
    TBlock* block = BlockWindow::GetBlock(window);
    return block ? block->GetOwnDataPath(false) : QString();
  }
  // One entry per block; a level with several such blocks gets one entry for them all
  // (named by its folder), which stores them as one group and, left unticked, leaves
  // exactly their files as they are.
  QList<TEditedBlock> EditedBlocks() override {
    struct TLevel {
      TBlockPool* Pool;
      std::vector<TBlock*> Blocks;
    };
    std::vector<TLevel> levels;
    ForEachBlock(FModel, [&](TBlock& block) {
      if (!HoldsEditsToOffer(block)) return true;
      TBlockPool* pool = block.GetOwner();
      auto level = std::find_if(levels.begin(), levels.end(), [pool](const TLevel& l) { return l.Pool == pool; });
      if (level == levels.end()) level = levels.insert(levels.end(), TLevel{pool, {}});
      level->Blocks.push_back(&block);
      return true;
    });
    QList<TEditedBlock> list;
    for (const TLevel& level : levels) {
      if (level.Blocks.size() > 1 && level.Pool && !level.Pool->GetFolder().isEmpty()) {
        QStringList files;
        for (TBlock* block : level.Blocks) files << block->GetOwnDataPath(false);
        list.append({LevelEntry(*level.Pool, level.Blocks), level.Pool->GetFolder(), files});
        continue;
      }
      for (TBlock* block : level.Blocks) list.append({BlockEntry(*block), block->GetOwnDataPath(false), {}});
    }
    return list;
  }
  // A failure is shown in the words of every save ("Save not done" where rights or room
  // are wanting).
  bool StoreEditedBlock(const QString& file) override {
    try {
      if (TBlock* block = BlockOfFile(FModel, file)) {
        block->StoreOwnFile();
        return true;
      }
      // A level's blocks: one group, so that where one cannot be stored none is.
      const std::vector<TBlock*> blocks = EditedBlocksOfLevel(FModel, file);
      if (blocks.empty()) return true;
      TBlockStoreGroup group;
      try {
        for (TBlock* block : blocks) block->StoreOwnFile();
      } catch (const TError& error) {
        if (!group.Joined()) group.Abandon(error);
        throw;
      }
      group.Commit();
      return true;
    } catch (const TError& error) {
      ShowSaveFailure(error);
      return false;
    } catch (...) {
      FForm.ShowError(std::current_exception());
      return false;
    }
  }
  void LeaveBlockUnsaved(const QString& file) override {
    if (TBlock* block = BlockOfFile(FModel, file)) {
      block->LeaveEditsUnsaved();
      return;
    }
    for (TBlock* block : EditedBlocksOfLevel(FModel, file)) block->LeaveEditsUnsaved();
  }
  bool AskSaveAll(const QStringList& entries, QList<bool>& ticked) override {
    return ::AskSaveAll(&FForm, entries, ticked);
  }
  bool AskProjectPath(bool newProject, const QString& suggestion, QString& path) override {
    TDialogNewProject dialog(&FForm, suggestion, newProject);
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    path = dialog.GetProjectPath();
    return true;
  }
  bool AskProjectFolder(const QString& start, QString& folder) override {
    return ::AskProjectFolder(&FForm, start, folder);
  }
  QString FolderBoxText() override { return FForm.ComboBoxDirectory()->currentText(); }
  void AddToDirectoryHistory(const QString& folder) override {
    GetDirectoryHistory().Add(folder);
    GetDirectoryHistory().FillComboBox(FForm.ComboBoxDirectory());
  }

  bool CloseBlockWindows() override {
    if (FBlockWindows.CloseAll()) return true;
    FRefused = FBlockWindows.RefusedTitle();
    return false;
  }
  bool CloseReportWindows() override {
    if (FReportWindows.CloseAll()) return true;
    FRefused = FReportWindows.RefusedTitle();
    return false;
  }
  QString RefusedWindow() override { return FRefused; }
  bool SaveBlockWindows() override {
    return SaveAllWindows([this](const TError& error) { ShowSaveFailure(error); });
  }
  // A TError goes to failed; any other error (a Lua error) is shown as it is.
  bool SaveAllWindows(const TSaveFailed& failed) {
    try {
      FBlockWindows.SaveAll();
      return true;
    } catch (const TError& error) {
      failed(error);
      return false;
    } catch (...) {
      FForm.ShowError(std::current_exception());
      return false;
    }
  }
  bool SaveAll(const TSaveFailed& failed) override { return SaveAllWindows(failed) && SaveProjectTo(failed); }
  // The window logs the failure and shows it in the words of SaveFailureError.
  void ShowSaveFailure(const TError& error) override {
    FForm.ShowError(std::make_exception_ptr(SaveFailureError(error, FModel.ProjectDirectory())));
  }
  void MoveProjectTo(const QString& folder) override {
    if (TProject* project = FModel.Project()) project->MoveToCopy(folder);
  }
  void CloseOpenGLWindow() override { PictureWindows::CloseOpenGL(); }
  void ResetNamePool() override { GetNamePool().Reset(); }

  QString ProjectDirectory() override { return FModel.ProjectDirectory(); }
  // The project shows the errors of its opening itself and then has no folder.
  void OpenProjectFolder(const QString& folder) override { FModel.OpenProject(folder); }
  void CreateProjectFolder(const QString& folder) override { FModel.CreateProject(folder); }
  bool SaveProjectFile() override {
    return SaveProjectTo([this](const TError& error) { ShowSaveFailure(error); });
  }
  // The project's own save hands its failure over; a model without a project (a build
  // without project support) saves and shows its errors itself.
  bool SaveProjectTo(const TSaveFailed& failed) {
    if (TProject* project = FModel.Project()) return project->Save(failed);
    return FModel.SaveProject();
  }
  void AddStartBlock() override {
    FModel.AddStartBlock();
    // The start block's window folds its pin panels away, which the block's file
    // remembers: the new project's files hold that too, so that no query asks for it.
    ForEachBlock(FModel, [](TBlock& block) {
      if (block.HasEditsNotInFile()) block.StoreOwnFile();
      return true;
    });
  }
  void ZipProject(const QString& folder) override { ::ZipProject(folder); }
  int UserLevel() override { return FForm.Licence() ? FForm.Licence()->GetLevel() : 0; }

  void SetDirectory(const QString& folder) override { FForm.SetDirectory(folder); }
  void RebuildTabbedGUI() override { FForm.RebuildTabbedGUI(); }
  void Repaint() override { FForm.update(); }
  void Log(int level, const QString& text) override { FForm.Log(level, text); }
  void SetBusyCursor(bool busy) override {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  }
  bool IsSimulationRunning() override { return FForm.IsSimulationRunning(); }

private:
  TFormMain& FForm;
  TMainModel& FModel;
  TFormPool& FBlockWindows;
  TFormPool& FReportWindows;
  QString FRefused;
};

// The hourglass while a scope runs, also when an error leaves it.
class TWaitCursor {
public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Fills the recent-projects menu from the folders of the folder box.
void FillFromFolderBox(QMenu* menu, const QComboBox* box, const std::function<void(const QString&)>& open) {
  QStringList history;
  for (int i = 0; i < box->count(); ++i) history << box->itemText(i);
  FillRecentProjectsMenu(menu, RecentProjects(history, QDateTime::currentDateTime()), open);
}

}  // namespace

// ----------------------------------------------------------------------------
// Without project support

bool TMainModel::HasProjectFile() {
  const QString folder = ProjectDirectory();
  return !folder.isEmpty() && IsProjectFolder(folder);
}

void TMainModel::CreateProject(const QString& folder) {
  throw TError(Source, __LINE__, "Projects can't be created in this build: '" + folder.toStdString() + "'");
}

bool TMainModel::SaveProject() { throw TError(Source, __LINE__, "No project is open"); }

void TMainModel::AddTopLevelBlock(const std::string&, const std::string&) {
  throw TError(Source, __LINE__, "No project is open");
}

// ----------------------------------------------------------------------------
// Commands

void TFormMain::MakeProjectCommands() {
  FBlockWindows = std::make_unique<TFormPool>();
  FReportWindows = std::make_unique<TFormPool>();
  FProjectHost = std::make_unique<TFormMainProjectHost>(*this, *FModel, *FBlockWindows, *FReportWindows);
  FProjectCommands = std::make_unique<TProjectCommands>(*FProjectHost);
}

namespace {

// The block windows join the main window's pool and take it as the owner of their dialogs.
class TFormMainFormHost final : public TFormHost {
public:
  TFormMainFormHost(TFormMain& form, TFormPool& pool) : FForm(form), FPool(pool) {}
  void AddForm(TFormBase* form) override {
    FPool.Add(form);
    FForm.ShareRunKeys(form);
  }
  void RemoveForm(TFormBase* form) override { FPool.Remove(form); }
  QWidget* MainWindow() override { return &FForm; }
  int UserLevel() override { return FForm.Licence() ? FForm.Licence()->GetLevel() : 0; }

private:
  TFormMain& FForm;
  TFormPool& FPool;
};

}  // namespace

void TFormMain::RegisterFormHost() {
  FFormHost = std::make_unique<TFormMainFormHost>(*this, *FBlockWindows);
  FormServices::SetHost(FFormHost.get());
  BlockServices::SetWindows(&FormBaseWindowService());
  RegisterBlockForms();
}

void TFormMain::UnregisterFormHost() {
  if (!FFormHost) return;
  UnregisterBlockForms();
  BlockServices::SetWindows(nullptr);
  FormServices::SetHost(nullptr);
  FFormHost.reset();
}

bool TFormMain::QuerySaveAll() { return FProjectCommands->QuerySaveAll(); }
bool TFormMain::CloseProject() { return FProjectCommands->CloseProject(); }
bool TFormMain::OpenProject(const QString& folder) { return FProjectCommands->OpenProject(folder); }
void TFormMain::NewProject(const QString& suggestion) { FProjectCommands->NewProject(suggestion); }
void TFormMain::OpenProjectDialog() { FProjectCommands->OpenProjectDialog(); }
void TFormMain::SaveProject() { FProjectCommands->SaveProject(); }
void TFormMain::SaveProjectAs() { FProjectCommands->SaveProjectAs(); }

void TFormMain::ButtonProjectNewClick() { NewProject(QString()); }

void TFormMain::ButtonProjectOpenClick() { OpenProjectDialog(); }

void TFormMain::ButtonProjectOpenRescentClick() {
  const auto open = [this](const QString& folder) { OpenRecentItemClick(folder); };
  FillFromFolderBox(FPopupMenuRescent, FComboBoxDirectory, open);
  if (QPushButton* button = ProjectButton(QStringLiteral("ButtonProjectOpenRescent")); button && button->isVisible())
    FPopupMenuRescent->popup(button->mapToGlobal(button->rect().bottomLeft()));
}

void TFormMain::ButtonProjectSaveClick() {
  try {
    TWaitCursor wait;
    SaveProject();
  } catch (...) {
    ShowError(std::current_exception());
  }
}

void TFormMain::ButtonProjectSaveAsClick() { SaveProjectAs(); }

void TFormMain::OpenRecentItemClick(const QString& folder) {
  try {
    OpenProject(folder);
  } catch (...) {
    ShowError(std::current_exception());
  }
}

void TFormMain::ComboBoxDirectoryActivated(int index) {
  const QString folder = FComboBoxDirectory->itemText(index);
  const QString open = FModel->ProjectDirectory();
  if (folder.isEmpty() || (!open.isEmpty() && QDir::cleanPath(folder) == QDir::cleanPath(open))) return;
  bool opened = false;
  try {
    opened = OpenProject(folder);
  } catch (...) {
    ShowError(std::current_exception());
  }
  // The box never names a folder other than the one in use.
  if (!opened) GetDirectoryHistory().FillComboBox(FComboBoxDirectory);
}

// ----------------------------------------------------------------------------
// Buttons and menu

void TFormMain::BuildProjectButtons(TButtonBarPanel* panel) {
  // The hints start with the shortcuts that the panel's menu items get.
  auto add = [&](const char* name, const QString& caption, const char* hint, int icon, void (TFormMain::*handler)()) {
    QPushButton* button = panel->AddButton(name, caption, QString::fromUtf8(hint), icon);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
  };
  add("ButtonProjectNew", QStringLiteral("New"), "[Ctrl+N] New project", QStyle::SP_FileIcon,
      &TFormMain::ButtonProjectNewClick);
  add("ButtonProjectOpen", QStringLiteral("Open"), "[Ctrl+O] Open project", QStyle::SP_DialogOpenButton,
      &TFormMain::ButtonProjectOpenClick);
  QPushButton* recent = add("ButtonProjectOpenRescent", QString(QChar(0x25BE)), "Recent projects", -1,
                            &TFormMain::ButtonProjectOpenRescentClick);
  recent->setMinimumWidth(0);
  recent->setMaximumWidth(recent->fontMetrics().horizontalAdvance(recent->text()) + 16);
  // Its menu becomes a sub-menu of the project menu instead of an item of its own.
  recent->setProperty("menuTag", -1);
  add("ButtonProjectSave", QStringLiteral("Save"), "[Ctrl+S] Save project", QStyle::SP_DialogSaveButton,
      &TFormMain::ButtonProjectSaveClick);
  add("ButtonProjectSaveAs", QStringLiteral("Save as"), "[Ctrl+Shift+S] Save project as", QStyle::SP_DriveHDIcon,
      &TFormMain::ButtonProjectSaveAsClick);

  // The recent-projects menu: popped up by its button, and a sub-menu of the project
  // menu (MakeMenuManager) that fills itself when it opens.
  FPopupMenuRescent = new QMenu(QStringLiteral("Open recent"), this);
  FPopupMenuRescent->setObjectName(QStringLiteral("PopupMenuRescent"));
  FPopupMenuRescent->menuAction()->setObjectName(QStringLiteral("MenuItemProjectOpenRescent"));
  connect(FPopupMenuRescent, &QMenu::aboutToShow, this, [this] {
    const auto open = [this](const QString& folder) { OpenRecentItemClick(folder); };
    FillFromFolderBox(FPopupMenuRescent, FComboBoxDirectory, open);
  });
}

QPushButton* TFormMain::ProjectButton(const QString& name) const { return findChild<QPushButton*>(name); }

void TFormMain::UpdateProjectButtons() {
  const bool running = IsSimulationRunning();
  const bool hasFile = FModel->HasProjectFile();
  // Through the menu manager: the mirrored items follow their buttons.
  const auto set = [this](const char* name, bool on) { SetButtonEnabled(ProjectButton(QString::fromUtf8(name)), on); };
  // A run works on the model that opening or creating would replace.
  set("ButtonProjectNew", !running);
  set("ButtonProjectOpen", !running);
  set("ButtonProjectOpenRescent", !running);
  FPopupMenuRescent->menuAction()->setEnabled(!running);
  // Choosing a folder there opens it, which a run forbids.
  FComboBoxDirectory->setEnabled(!running);
  set("ButtonProjectSave", hasFile);
  set("ButtonProjectSaveAs", hasFile && !running);
  // The Model page's buttons, with their items of the "Global Block" menu (the project
  // browser's New items follow the project file by themselves).
  for (const char* name : {"ButtonGlobalBlockEditor", "ButtonGlobalBlockDiagram", "ButtonGlobalBlockSubSystem",
                           "ButtonGlobalBlockLibrary", "ButtonGlobalBlockChart", "ButtonGlobalBlockTable"})
    set(name, hasFile);
}
