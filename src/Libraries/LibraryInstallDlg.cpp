// The library archive installer (see LibraryInstallDlg.h).

#include "Libraries/LibraryInstallDlg.h"

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Libraries/LibraryInstall.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shows the blocks of one library archive as a list with ticks and installs the ticked ones.
// ReadArchive is the centre: the constructor, a drop and each installation attempt go through it,
// and it rebuilds the rows, FSources and FFolderName from a new TLibraryArchive. Row i of the list
// and FSources[i] belong together, which installing and comparing both rely on, so the rows must
// keep their order. Changes of a tick reach UpdateControls through the list's itemChanged signal.
const char* const SourceName = "Libraries\\LibraryInstallDlg";

// The state colours by row image index: black, green, olive, red, gray, navy.
QColor StateColour(int index) {
  static const QColor colours[] = {QColor(0, 0, 0),       QColor(0, 0x80, 0),    QColor(0x80, 0x80, 0),
                                   QColor(0xFF, 0, 0),    QColor(0x80, 0x80, 0x80), QColor(0, 0, 0x80)};
  // An index outside the table gives black.
  return index >= 0 && index < 6 ? colours[index] : colours[0];
}

// A missing stamp gives an empty cell. The short format of the system may leave out seconds, so
// two stamps that look equal can still differ in their state.
QString StampText(const TVersion& version) {
  return version.Has() ? QLocale::system().toString(version.Stamp, QLocale::ShortFormat) : QString();
}

}  // namespace

// FAcceptDrops is settled here once: a dialog opened with an archive takes no drops later, even
// after SetFileName. An empty libraryFolder means the one GetLibraryPath returns.
TDialogLibraryInstall::TDialogLibraryInstall(QWidget* owner, const QString& fileName, const QString& libraryFolder)
    : QDialog(owner),
      FFileName(fileName),
      FLibraryFolder(libraryFolder.isEmpty() ? GetLibraryPath() : libraryFolder),
      FAcceptDrops(fileName.isEmpty()) {
  setObjectName(QStringLiteral("DialogLibraryInstall"));
  setWindowTitle(QStringLiteral("Install library"));
  resize(860, 480);
  auto* layout = new QVBoxLayout(this);
  FPanelBack = new QWidget(this);
  FPanelBack->setObjectName(QStringLiteral("PanelBack"));
  auto* back = new QVBoxLayout(FPanelBack);
  back->setContentsMargins(0, 0, 0, 0);
  auto* hint = new QLabel(FAcceptDrops ? QStringLiteral("Drop a vela block library zip archive here.")
                                       : QStringLiteral("Blocks of the library archive"),
                          FPanelBack);
  hint->setObjectName(QStringLiteral("LabelHint"));
  FHint = hint;
  back->addWidget(hint);
  FList = new QTreeWidget(FPanelBack);
  FList->setObjectName(QStringLiteral("ListViewBlocks"));
  FList->setRootIsDecorated(false);
  FList->setColumnCount(4);
  FList->setHeaderLabels({QStringLiteral("Block"), QStringLiteral("Zip file version"),
                          QStringLiteral("Installed version"), QStringLiteral("State")});
  FList->header()->resizeSection(0, 260);
  FList->header()->resizeSection(1, 150);
  FList->header()->resizeSection(2, 150);
  // With this policy the list opens no menu itself but emits customContextMenuRequested, which is
  // connected below.
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  back->addWidget(FList, 1);
  layout->addWidget(FPanelBack, 1);

  FPopup = new QMenu(this);
  FPopup->setObjectName(QStringLiteral("PopupMenu"));
  QAction* diff = FPopup->addAction(QStringLiteral("File comparison tool..."));
  diff->setObjectName(QStringLiteral("MenuItemDiffTool"));
  connect(diff, &QAction::triggered, this, [this] { MenuItemDiffToolClick(); });
  // For a scrolling widget the position is relative to the viewport, not to the frame with its
  // header, so it is mapped from there.
  connect(FList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FPopup->popup(FList->viewport()->mapToGlobal(at)); });

  auto* row = new QHBoxLayout;
  auto* selection = new QGroupBox(QStringLiteral("Selection"), this);
  auto* selectionLayout = new QHBoxLayout(selection);
  // Makes a named button, connects it and puts it into the layout; the pointer is returned for the
  // callers that change the button afterwards.
  auto button = [this](QLayout* into, const char* name, const char* caption, auto handler) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QLatin1String(name));
    connect(b, &QPushButton::clicked, this, handler);
    into->addWidget(b);
    return b;
  };
  button(selectionLayout, "ButtonAllBlocks", "All", [this] { ButtonAllBlocksClick(); });
  button(selectionLayout, "ButtonNoneBlocks", "None", [this] { ButtonNoneBlocksClick(); });
  button(selectionLayout, "ButtonInvertBlock", "Invert", [this] { ButtonInvertBlockClick(); });
  row->addWidget(selection);
  auto* update = new QGroupBox(QStringLiteral("Update"), this);
  auto* updateLayout = new QHBoxLayout(update);
  FInstall = button(updateLayout, "ButtonUpdateSelectedBlocks", "Install 0 blocks",
                    [this] { ButtonUpdateSelectedBlocksClick(); });
  FInstall->setMinimumWidth(140);
  row->addWidget(update);
  row->addStretch(1);
  QPushButton* close = button(row, "ButtonClose", "Close", [this] { accept(); });
  // Enter closes the dialog and does not start an installation.
  close->setDefault(true);
  layout->addLayout(row);

  connect(FList, &QTreeWidget::itemChanged, this, [this] { UpdateControls(); });
  setAcceptDrops(FAcceptDrops);
  ReadArchive();
  // ReadArchive returns early without a file name, so the button's first state has to be set here.
  UpdateControls();
}

// Defined here because the header only declares TLibraryArchive, and the unique_ptr needs the
// complete type to delete it.
TDialogLibraryInstall::~TDialogLibraryInstall() = default;

void TDialogLibraryInstall::ReadArchive() {
  if (FFileName.isEmpty()) return;
  FList->setUpdatesEnabled(false);
  // Blocks itemChanged until the function returns; otherwise filling the rows would run
  // UpdateControls again and again on a half-built list. The call at the end makes up for it.
  const QSignalBlocker block(FList);
  FList->clear();
  FArchive.reset();
  FSources.clear();
  FFolderName.clear();
  try {
    // The constructor does all the reading and comparing and throws on a bad archive, so no row
    // exists yet when that happens.
    FArchive = std::make_unique<TLibraryArchive>(FFileName, FLibraryFolder);
    FFolderName = FArchive->LibraryFolderName();
    FHint->setText(QStringLiteral("Library '%1' from %2, installed into the folder '%3'")
                       .arg(FArchive->LibraryName(), QDir::cleanPath(FFileName), FFolderName));
    for (const TLibraryArchiveBlock& entry : FArchive->Blocks()) {
      auto* item = new QTreeWidgetItem(FList);
      item->setText(0, entry.Name);
      item->setText(1, StampText(entry.Archive));
      item->setText(2, entry.IsInstalled ? StampText(entry.Installed) : QString());
      item->setText(3, entry.State);
      // Keeps the state index with the row, apart from the colour made from it.
      item->setData(0, Qt::UserRole, entry.Image);
      item->setForeground(3, StateColour(entry.Image));
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, entry.Ticked ? Qt::Checked : Qt::Unchecked);
      // Added in the same pass as the row, so both have the same index.
      FSources.push_back(entry.Source);
    }
  } catch (const TError& e) {
    // Rows and sources are emptied together, and without FArchive the install and compare handlers
    // return at once.
    FArchive.reset();
    FSources.clear();
    FList->clear();
    TError::Show(e);
  }
  FList->setUpdatesEnabled(true);
  UpdateControls();
}

void TDialogLibraryInstall::ButtonAllBlocksClick() {
  // A tick that changes emits itemChanged, so the button's caption follows without a call here.
  for (int i = 0; i < FList->topLevelItemCount(); ++i) FList->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TDialogLibraryInstall::ButtonNoneBlocksClick() {
  for (int i = 0; i < FList->topLevelItemCount(); ++i) FList->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void TDialogLibraryInstall::ButtonInvertBlockClick() {
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = FList->topLevelItem(i);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void TDialogLibraryInstall::ButtonUpdateSelectedBlocksClick() {
  if (!FArchive) return;
  std::vector<TInstallFile> files;
  // Bounded by the rows and by the sources, so a row without contents is never looked up.
  for (int i = 0; i < FList->topLevelItemCount() && std::size_t(i) < FSources.size(); ++i)
    if (FList->topLevelItem(i)->checkState(0) == Qt::Checked)
      files.push_back({FList->topLevelItem(i)->text(0), FSources[std::size_t(i)]});
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    InstallLibraryBlocks(FLibraryFolder, FFolderName, files);
  } catch (const TError& e) {
    // The wait cursor is taken back before the message appears. Override cursors form a stack, so
    // each way out needs exactly one restore.
    QApplication::restoreOverrideCursor();
    TError::Show(e);
    // After a failure the list is read again too, so it shows what is on disk now. The ticks are
    // then those of the comparison, not the user's.
    ReadArchive();
    return;
  }
  QApplication::restoreOverrideCursor();
  // The blocks just written now compare as equal and lose their ticks; those without a time stamp
  // are ticked again.
  ReadArchive();
}

void TDialogLibraryInstall::MenuItemDiffToolClick() {
  QTreeWidgetItem* item = FList->currentItem();
  if (!item || !FArchive) return;
  const int row = FList->indexOfTopLevelItem(item);
  if (row < 0 || std::size_t(row) >= FSources.size()) return;
  try {
    // The archive's text is the first file and the installed copy the second. For a block not
    // installed yet StartDiffTool throws, and the message is shown below.
    StartDiffTool(FSources[std::size_t(row)], FLibraryFolder + '/' + FFolderName + '/' + item->text(0));
  } catch (const TError& e) {
    TError::Show(e);
  }
}

bool TDialogLibraryInstall::AcceptsDrop(const QStringList& files) {
  // The size is tested first, so front() is never called on an empty list.
  return files.size() == 1 && files.front().endsWith(QLatin1String(".zip"), Qt::CaseSensitive);
}

void TDialogLibraryInstall::UpdateControls() {
  int ticked = 0;
  // Each comparison adds 1 or 0. One tick gives "Install 1 block"; none gives "Install 0 blocks"
  // on a disabled button.
  for (int i = 0; i < FList->topLevelItemCount(); ++i) ticked += FList->topLevelItem(i)->checkState(0) == Qt::Checked;
  FInstall->setEnabled(ticked > 0);
  FInstall->setText(QStringLiteral("Install %1 block%2").arg(ticked).arg(ticked == 1 ? QString() : QStringLiteral("s")));
}

namespace {
// An address that is no local file becomes an empty string instead of being left out, so it still
// counts: a zip file dropped with a web address makes two entries and is refused.
QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) files << (url.isLocalFile() ? url.toLocalFile() : QString());
  return files;
}
}  // namespace

void TDialogLibraryInstall::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the drop only when the drag was accepted here.
  if (FAcceptDrops && AcceptsDrop(LocalFiles(event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TDialogLibraryInstall::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFiles(event->mimeData());
  // The rule is checked again on the data of the drop itself before FFileName changes, so a
  // refused drop leaves the present archive in the list.
  if (!FAcceptDrops || !AcceptsDrop(files)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  FFileName = files.front();
  ReadArchive();
}
