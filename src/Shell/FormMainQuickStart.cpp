// The main window's Quick start page: the quick-start folder as a tree (the samples when
// no quick-start folder is set) and the recent projects. A double click opens a project.
#include "Shell/FormMain.h"

#include "Base/LazyPage.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Frames/FrameQuickStart.h"
#include "Shell/MainModel.h"
#include "Shell/RecentProjects.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

// Only the lazy wrapper exists when this returns. The frame and the list are made inside the
// lambda, so FFrameQuickStart and FListRecentProjects may be unset until then, which
// InitQuickStart and FillRecentProjectsList test for.
QWidget* TFormMain::BuildQuickStartPage() {
  // The page is made when first shown or asked for; a start that finished before fills
  // it at once.
  auto* page = new TLazyPage([this](QWidget* page) {
    auto* content = new QWidget(page);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    FFrameQuickStart = new TFrameQuickStartTabbedGUI(content);
    // The stretch factors 3 and 2 share the height left by the label: of 500 spare pixels the
    // frame gets about 300 and the list 200.
    layout->addWidget(FFrameQuickStart, 3);
    auto* label = new QLabel(QStringLiteral("Recent projects"), content);
    layout->addWidget(label);
    FListRecentProjects = new QListWidget(content);
    FListRecentProjects->setObjectName(QStringLiteral("ListRecentProjects"));
    layout->addWidget(FListRecentProjects, 2);
    connect(FListRecentProjects, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { OpenRecentItemClick(item->data(Qt::UserRole).toString()); });
    // Must follow the creation of both widgets, since InitQuickStart fills both.
    if (FStartFinished) InitQuickStart();
    return content;
  });
  page->setObjectName(QStringLiteral("TabSheetQuickStart"));
  // Filled again at each change to this tab, because the icons depend on the current time.
  connect(FPageControlLeftPanel, &QTabWidget::currentChanged, this, [this, page](int index) {
    if (FPageControlLeftPanel->widget(index) == page) FillRecentProjectsList();
  });
  return page;
}

TFrameQuickStartTabbedGUI* TFormMain::FrameQuickStart() {
  // Called for its effect: the page is made if needed, so the member is set before it is returned.
  TLazyPage::ContentOf(FTabSheetQuickStart);
  return FFrameQuickStart;
}

QListWidget* TFormMain::ListRecentProjects() {
  TLazyPage::ContentOf(FTabSheetQuickStart);
  return FListRecentProjects;
}

// The command line wins over the settings. A chosen folder that does not exist leads straight to
// the samples; a bad command line folder does not fall back to the one in the settings.
QString TFormMain::QuickStartFolder() const {
  QString folder = FCommandLine.QuickStartDirectory;
  if (folder.isEmpty())
    folder = Settings().ReadString(QStringLiteral("QuickStartDirectory"), QStringLiteral("Directory"), QString());
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return GetSamplesPath();
}

void TFormMain::InitQuickStart() {
  // A page not made yet is filled when it is.
  if (!FFrameQuickStart) return;
  TFrameQuickStartTabbedGUI::THost host;
  host.StopSimulation = [this] {
    if (IsSimulationRunning()) StopSimulation();
  };
  host.OpenProject = [this](const QString& folder) {
    const bool opened = OpenProject(folder);
    // A failed open leaves the list alone.
    if (opened) FillRecentProjectsList();
    return opened;
  };
  host.ProjectDirectory = [this] { return FModel->ProjectDirectory(); };
  host.Rebuild = [this] { RebuildTabbedGUI(); };
  FFrameQuickStart->Init(std::move(host), QuickStartFolder());
  FillRecentProjectsList();
}

void TFormMain::FillRecentProjectsList() {
  if (!FListRecentProjects) return;
  FListRecentProjects->clear();
  QStringList history;
  // The directory box's items serve as the history, in their order.
  for (int i = 0; i < FComboBoxDirectory->count(); ++i) history << FComboBoxDirectory->itemText(i);
  const QList<QIcon>& icons = AgeIcons();
  for (const TRecentProject& recent : RecentProjects(history, QDateTime::currentDateTime())) {
    auto* item = new QListWidgetItem(recent.Folder, FListRecentProjects);
    // An icon index outside the list, such as -1, leaves the item without an icon.
    if (recent.Icon >= 0 && recent.Icon < icons.size()) item->setIcon(icons[recent.Icon]);
    item->setData(Qt::UserRole, recent.Folder);
  }
}
