// The main window's panels: the project browser on the Project page, the run-files
// panel, the model structure, name pool and Lua thread list on the information panel,
// and the user-level-1 rule that keeps the first top-level block's window open.
#include "Shell/FormMain.h"

#include "Dialogs/FrameTabbedGUI.h"

#include "Base/LazyPage.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/FormBase.h"
#include "Core/Error.h"
#include "Dialogs/DialogLuaThreadPoolListBrowser.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Dialogs/FrameToken.h"
#include "Frames/FrameLuaThreadPool.h"
#include "Frames/FrameModelStructure.h"
#include "Frames/FrameProject.h"
#include "Frames/FrameRunFiles.h"
#include "Libraries/BlockVersionsDlg.h"
#include "Libraries/LibraryDlg.h"
#include "Libraries/LibraryServices.h"
#include "Model/Licence.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Shell/MainModel.h"
#include "Shell/RunControl.h"
#include "Base/ModalAnswerer.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QGuiApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QUrl>

namespace {

const char Source[] = "Shell\\FormMainPanels";
// The largest file the panels show as text; larger ones would freeze the window.
constexpr qint64 MaxViewedFileSize = 64 * 1024 * 1024;

// Shows a file's text in the editor dialog, for reading.
void ViewTextFile(QWidget* owner, const QString& path) {
  if (QFileInfo(path).size() > MaxViewedFileSize)
    throw TError(Source, __LINE__, "'" + QFileInfo(path).fileName() + "' is too large to be shown");
  TDialogMemoEdit dialog(owner);
  dialog.ShowFile(path);
  ExecModal(dialog);
}

// The library browser's test-case projects. Replacing the project closes the block
// windows, one of which may hold the browser's dialog: the work waits until no modal
// dialog runs (the main loop's level) and the window still exists.
class TLibraryProjectHost final : public TLibraryProjectService {
public:
  explicit TLibraryProjectHost(TFormMain& form) : FForm(form) { LibraryServices::SetProject(this); }
  ~TLibraryProjectHost() override { LibraryServices::SetProject(nullptr); }

  void OpenProject(const QString& folder) override {
    Later(&FForm, [form = &FForm, folder] {
      try {
        form->OpenProject(folder);
      } catch (const TError& e) {
        TError::Show(e);
      }
    });
  }
  void CreateProject(const QString& folder, std::function<void(TModel&)> fill) override {
    Later(&FForm, [form = &FForm, folder, fill] {
      try {
        if (!form->CloseProject()) return;
        form->MainModel().CreateProject(folder);
        // The project reports a folder it could not make itself.
        if (QDir::cleanPath(form->MainModel().ProjectDirectory()) != QDir::cleanPath(folder)) return;
        form->MainModel().SaveProject();
        form->Log(1, QStringLiteral("Create new project '%1'").arg(folder));
        form->SetDirectory(folder);
        TMain* main = form->Main();
        if (!main || !main->GetProject().GetModel()) return;
        fill(*main->GetProject().GetModel());
        form->MainModel().SetProjectModified(true);
      } catch (const TError& e) {
        TError::Show(e);
      }
    });
  }

private:
  static void Later(TFormMain* form, std::function<void()> work) {
    QTimer::singleShot(0, form, [form, work] {
      if (QThread::currentThread()->loopLevel() > 1) {
        Later(form, work);
        return;
      }
      work();
    });
  }

  TFormMain& FForm;
};

// The project browser's way to the project and the window.
class TProjectBrowserHost final : public TFrameProject::THost {
public:
  explicit TProjectBrowserHost(TFormMain& form) : FForm(form), FLibraryProjects(form) {}

  QString ProjectDirectory() override { return FForm.MainModel().ProjectDirectory(); }
  bool HasProjectFile() override { return FForm.MainModel().HasProjectFile(); }
  bool IsTabbedGUILayout() override { return FForm.Layout() == TFormMain::TLayout::GUI; }
  bool IsHiddenName(const QString& name) override {
    TProject* project = Project();
    return project && project->GetSettings().IsHiddenName(name);
  }
  void ToggleHiddenName(const QString& name) override {
    TProject* project = Project();
    if (!project) return;
    project->GetSettings().ToggleHiddenName(name);
    FForm.MainModel().SetProjectModified(true);
  }
  int FileIconIndex(const std::function<int(const QString&)>& lookup, const QString& path) override {
    if (TMain* main = FForm.Main()) return main->GetFileIconIndex(lookup, path);
    return -1;
  }
  bool ShowBlock(const QString& blockFileName) override {
    TProject* project = Project();
    return project && project->ShowBlock(blockFileName.toStdString()) != nullptr;
  }
  void SetDirectory(const QString& folder) override { FForm.SetDirectory(folder); }
  void OpenProject(const QString& folder) override {
    try {
      FForm.OpenProject(folder);
    } catch (const TError& e) {
      TError::Show(e);
    }
  }
  void AddBlock(const QString& className, const QString& name) override {
    FForm.MainModel().AddTopLevelBlock(className.toStdString(), name.toStdString());
  }
  void NewLibraryBlock() override {
    TModel& model = Model();
    TDialogLibrary dialog(&FForm);
    if (ExecModal(dialog) != QDialog::Accepted) return;
    std::unique_ptr<TBlock> block = dialog.NewBlock();
    if (!block) return;
    // The dialog's window may have replaced the project meanwhile.
    if (&Model() != &model) return;
    TBlockPool* pool = model.GetBlockPool();
    TBlock* added = pool->Get(pool->Add(std::move(block)));
    added->Store();
    added->ShowForm(false);
    FForm.MainModel().SetProjectModified(true);
  }
  void MoveBlockToDeleted(const QString& blockFileName) override {
    Model().MoveBlockToDeleted(blockFileName.toStdString());
    FForm.MainModel().SetProjectModified(true);
  }
  void SnapshotBlock(const QString& blockFileName) override { Model().SnapshotBlock(blockFileName.toStdString()); }
  void CompareBlockVersions() override {
    TDialogBlockVersionsCompare dialog(&FForm, *Model().GetBlockPool());
    ExecModal(dialog);
    if (dialog.Modified()) FForm.MainModel().SetProjectModified(true);
  }
  void ViewFile(const QString& path) override { ViewTextFile(&FForm, path); }
  void OpenWithShell(const QString& path) override {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
      TError error(Source, __LINE__, "The desktop has no application for this file");
      error.AddLine(QStringLiteral("Try to open '") + path + QLatin1Char('\''));
      throw error;
    }
  }
  bool IsShiftDown() override { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

private:
  TProject* Project() {
    TMain* main = FForm.Main();
    if (!main || main->GetProject().GetDirectory().isEmpty()) return nullptr;
    return &main->GetProject();
  }
  TModel& Model() {
    TProject* project = Project();
    if (!project || !project->GetModel()) throw TError(Source, __LINE__, "No project is open");
    return *project->GetModel();
  }

  TFormMain& FForm;
  TLibraryProjectHost FLibraryProjects;
};

}  // namespace

QWidget* TFormMain::BuildProjectPage() {
  FProjectBrowserHost = std::make_unique<TProjectBrowserHost>(*this);
  FFrameProject = new TFrameProject(*FProjectBrowserHost);
  return FFrameProject;
}

void TFormMain::BuildPanels() {
  auto* layout = new QVBoxLayout(FPanelInfo);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* pages = new QTabWidget(FPanelInfo);
  pages->setObjectName(QStringLiteral("PageControlInfo"));
  auto* structure = new TFrameModelStructure;
  structure->SetFill([this](TStructureTree& tree, QString& codeSize) {
    TModel* model = FMain ? FMain->GetProject().GetModel() : nullptr;
    if (!model || FMain->GetProject().GetDirectory().isEmpty()) return;
    model->FillStructureTree(tree, false);
    if (model->GetBytecodeSize() >= 0)
      codeSize = QString::number(model->GetBytecodeSize()) + QStringLiteral(" / ") +
                 QString::number(model->GetStrippedBytecodeSize());
  });
  structure->SetShowAvatar([this](const std::string& name) {
    TModel* model = FMain ? FMain->GetProject().GetModel() : nullptr;
    if (!model) throw TError(Source, __LINE__, "Block '" + name + "' not found");
    model->ShowAvatarSource(model->GetBlockPool(), name);
  });
  pages->addTab(structure, QStringLiteral("Model structure"));
  // The other pages are made when first opened: the window starts with the one it shows,
  // and their refresh timers run only once somebody looked.
  pages->addTab(new TLazyPage([](QWidget* page) { return new TFrameNamePool(page); }), QStringLiteral("Name Pool"));
  pages->addTab(new TLazyPage([](QWidget* page) { return new TFrameLuaThreadPool(page); }),
                QStringLiteral("Lua thread list"));
  pages->addTab(new TLazyPage([this](QWidget* page) { return new TFrameToken(FTokens, page); }), QStringLiteral("Token"));
  // Every page keeps its tab in sight: a narrow panel shortens the captions rather than
  // hiding the last tabs behind scroll arrows.
  pages->setUsesScrollButtons(false);
  pages->setElideMode(Qt::ElideRight);
  layout->addWidget(pages);
  // In a narrow window the console keeps its room and these captions shorten.
  FPanelInfo->setMinimumWidth(220);

  FFrameRunFiles = new TFrameRunFiles;
  FFrameRunFiles->SetViewFile([this](const QString& path) { ViewTextFile(this, path); });
  FFrameRunFiles->SetOpenFile([](const QString& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
      throw TError(Source, __LINE__, "The desktop has no application for this file");
  });
  FPageControlLeftPanel->addTab(FFrameRunFiles, QStringLiteral("Run files"));
  // The project panel is as wide as its tabs, so that none is cut.
  FPanelProject->setMinimumWidth(FPageControlLeftPanel->tabBar()->sizeHint().width() + 4);

  QAction* browser = MenuAction(QStringLiteral("MenuItemListBrowser"));
  connect(browser, &QAction::triggered, this, [this] {
    // No tick runs while it is open: a tick could end the threads it shows.
    const bool active = FTimer && FTimer->isActive();
    if (FTimer) FTimer->stop();
    TDialogLuaThreadPoolListBrowser dialog(this);
    ExecModal(dialog);
    if (active) FTimer->start();
  });
}

void TFormMain::UpdatePanels() {
  if (FFrameProject) FFrameProject->ApplicationEventsIdle();
  // A new run wrote its run folder: the run-files panel shows it.
  TLuaThread* run = FModel->RunThread();
  if (FFrameRunFiles && run && run != FLastRunThread) {
    const QString project = FModel->ProjectDirectory();
    if (!project.isEmpty()) FFrameRunFiles->SetDirectory(TRunControl::RunFolder(project));
  }
  FLastRunThread = run;
  // A run that stopped may have written more: the list is read again.
  const bool running = run && FModel->IsRunning();
  if (FFrameRunFiles && FRunFilesRunning && !running) FFrameRunFiles->Refresh();
  FRunFilesRunning = running;
}

void TFormMain::KeepFirstBlockWindow() {
  if (FLayout == TLayout::CLI || !FLicence || FLicence->GetLevel() != 1 || !FMain) return;
  TModel* model = FMain->GetProject().GetModel();
  if (!model || FMain->GetProject().GetDirectory().isEmpty()) return;
  TBlockPool* pool = model->GetBlockPool();
  if (!pool || pool->Count() == 0) return;
  TBlock* block = pool->Get(0);
  if (!block) return;
  if (!block->GetForm()) {
    block->ShowForm(false);
    // In the tabbed-GUI layout the dashboard is the first view: it comes in front again
    // over the block window, which stays open behind it.
    if (FFrameTabbedGUI && FLayout == TLayout::GUI) FFrameTabbedGUI->RaiseDashboardOver(block->GetForm());
  }
  block->LockForm();
}
