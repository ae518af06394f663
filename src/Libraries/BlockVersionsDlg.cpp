// The block versions comparison (see BlockVersionsDlg.h).

#include "Libraries/BlockVersionsDlg.h"

#include "Base/ModalAnswerer.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/LibraryPath.h"
#include "Core/Error.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Dialogs/DialogListBrowser.h"
#include "Libraries/LibraryInstall.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char* const SourceName = "Libraries\\BlockVersionsDlg";
// Column 0 of each row carries two hidden values: the block's address as an integer and the state
// bits that FillList computes.
constexpr int BlockRole = Qt::UserRole;
constexpr int StateRole = Qt::UserRole + 1;

// FillList passes four-bit parts of a row's state as the index; anything above 4 falls back to
// black.
QColor Colour(unsigned index) {
  static const QColor colours[] = {QColor(0, 0, 0), QColor(0, 0x80, 0), QColor(0x80, 0x80, 0), QColor(0xFF, 0, 0),
                                   QColor(0x80, 0x80, 0x80)};
  return index < 5 ? colours[index] : colours[0];
}

// The file a block's stored link names, or empty.
QString LinkedFile(const TBlockGeneric& block) {
  return block.GetLibraryPath().isEmpty() ? QString() : LibraryPath::Resolve(block.GetLibraryPath());
}

// Limits of the state that reads a block's parameter text (data, not a program).
constexpr std::uint64_t ParameterInstructionLimit = 10'000'000;
constexpr std::size_t ParameterMemoryLimit = std::size_t(16) << 20;

}  // namespace

TDialogBlockVersionsCompare::TDialogBlockVersionsCompare(QWidget* owner, TBlockPool& pool, const QString& libraryFolder)
    : QDialog(owner), FPool(pool), FLibraryFolder(libraryFolder.isEmpty() ? GetLibraryPath() : libraryFolder) {
  // Collects the names of all generic blocks that have a form, so the error lists them together.
  // The throw comes before any widget is made, and whoever constructs the dialog must be ready for
  // it.
  std::string open;
  for (int i = 0; i < pool.Count(); ++i)
    if (auto* block = dynamic_cast<TBlockGeneric*>(pool.Get(i)); block && block->GetForm())
      open += block->GetName() + "\n";
  if (!open.empty()) throw TError(SourceName, __LINE__, "Pleace close these block(s) dialogs first:\n\n" + open);

  setObjectName(QStringLiteral("DialogBlockVersionsCompare"));
  setWindowTitle(QStringLiteral("Block Versions Compare"));
  resize(960, 460);
  auto* layout = new QVBoxLayout(this);
  FList = new QTreeWidget(this);
  FList->setObjectName(QStringLiteral("ListView"));
  FList->setRootIsDecorated(false);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setHeaderLabels({QStringLiteral("Block name"), QStringLiteral("Status"), QStringLiteral("Timestamp"),
                          QStringLiteral("Library link path ")});
  FList->header()->resizeSection(0, 250);
  FList->header()->resizeSection(1, 150);
  FList->header()->resizeSection(2, 150);
  FList->header()->setStretchLastSection(true);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(FList, 1);

  auto button = [this](QLayout* into, const char* name, const char* caption, auto handler) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QLatin1String(name));
    connect(b, &QPushButton::clicked, this, handler);
    into->addWidget(b);
    return b;
  };
  auto group = [this](const char* caption) {
    auto* box = new QGroupBox(QString::fromUtf8(caption), this);
    return std::pair{box, new QHBoxLayout(box)};
  };
  auto* row = new QHBoxLayout;
  auto [list, listLayout] = group("List");
  button(listLayout, "ButtonRefresh", "Refresh list", [this] { FillList(); });
  FShowOnlyIssues = new QCheckBox(QStringLiteral("Show only issues"), this);
  FShowOnlyIssues->setObjectName(QStringLiteral("CheckBoxShowOnlyIssues"));
  listLayout->addWidget(FShowOnlyIssues);
  connect(FShowOnlyIssues, &QCheckBox::toggled, this, [this] { FillList(); });
  row->addWidget(list);
  auto [selection, selectionLayout] = group("Selection");
  button(selectionLayout, "ButtonAll", "All", [this] { ButtonAllClick(); });
  button(selectionLayout, "ButtonNone", "None", [this] { ButtonNoneClick(); });
  button(selectionLayout, "ButtonInvert", "Invert", [this] { ButtonInvertClick(); });
  row->addWidget(selection);
  auto [link, linkLayout] = group("Library link path");
  FBulk = button(linkLayout, "ButtonBulkRenamePathes", "Bulk rename pathes...", [this] { ButtonBulkRenamePathesClick(); });
  row->addWidget(link);
  auto [update, updateLayout] = group("Update");
  FUpdate = button(updateLayout, "ButtonUpdateSelectedBlocks", "Update 0 blocks",
                   [this] { ButtonUpdateSelectedBlocksClick(); });
  FUpdate->setMinimumWidth(130);
  FReset = new QCheckBox(QStringLiteral("Reset block parameter to default values"), this);
  FReset->setObjectName(QStringLiteral("CheckBoxResetParameter"));
  updateLayout->addWidget(FReset);
  row->addWidget(update);
  row->addStretch(1);
  layout->addLayout(row);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  FClose = button(bottom, "ButtonClose", "Close", [this] { accept(); });
  FClose->setDefault(true);
  layout->addLayout(bottom);

  FPopup = new QMenu(this);
  FPopup->setObjectName(QStringLiteral("PopUpMenu"));
  auto item = [this](QMenu* menu, const char* name, const char* caption, QKeySequence keys, auto handler) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QLatin1String(name));
    action->setShortcut(keys);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  QAction* diff = item(FPopup, "MenuItemDiffTool", "File comparison tool...", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V),
                       [this] { MenuItemDiffToolClick(); });
  diff->setToolTip(QStringLiteral("Config file comparison tool in Vela.ini under section [Tool] item 'Diff'"));
  // The default entry does the same as a double click on a row that can be updated.
  FPopup->setDefaultAction(diff);
  item(FPopup, "MenuItemShowBlockParameter", "Show block parameter...", QKeySequence(Qt::CTRL | Qt::Key_P),
       [this] { MenuItemShowBlockParameterClick(); });
  item(FPopup, "MenuItemUpdateBlock", "Update block", QKeySequence(Qt::CTRL | Qt::Key_U),
       [this] { MenuItemUpdateBlockClick(); });
  FLinkMenu = FPopup->addMenu(QStringLiteral("Library link path"));
  FLinkMenu->menuAction()->setObjectName(QStringLiteral("MenuItemLibraryPath"));
  item(FLinkMenu, "MenuItemLibraryPathBrowse", "Browse...", {}, [this] { MenuItemLibraryPathBrowseClick(); });
  item(FLinkMenu, "MenuItemLibraryPathEdit", "Edit...", {}, [this] { MenuItemLibraryPathEditClick(); });
  item(FLinkMenu, "MenuItemLibraryPathClear", "Clear (break link)", {}, [this] { MenuItemLibraryPathClearClick(); });
  // The three entries and this separator take positions 0 to 3 of the submenu. PopupMenuPopup
  // removes everything from position 4 on, so another fixed entry here means raising that number.
  FLinkMenu->addSeparator();
  connect(FPopup, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
  connect(FList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FPopup->popup(FList->viewport()->mapToGlobal(at)); });
  connect(FList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
    if (row && !(StateOf(row) & StateNoUpdate)) MenuItemDiffToolClick();
  });
  // A row that cannot be updated takes no tick.
  connect(FList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
    // Only column 0 has a check box. The blocker keeps the correction from calling this handler
    // again; UpdateControls then counts the ticks after the correction.
    if (column == 0 && (StateOf(row) & StateNoUpdate) && row->checkState(0) != Qt::Unchecked) {
      const QSignalBlocker block(FList);
      row->setCheckState(0, Qt::Unchecked);
    }
    UpdateControls();
  });
  connect(FList, &QTreeWidget::currentItemChanged, this, [this] { UpdateControls(); });
  // Must stay last: FillList and the UpdateControls it calls use the buttons, the check box and
  // both menus created above.
  FillList();
}

TDialogBlockVersionsCompare::~TDialogBlockVersionsCompare() = default;

// Stops at the first block whose source is not identical to its linked file. Blocks without a link
// or whose file is missing do not count as different.
bool TDialogBlockVersionsCompare::LibraryBlocksDiffer(const TBlockPool& pool) {
  for (int i = 0; i < pool.Count(); ++i) {
    const auto* block = dynamic_cast<const TBlockGeneric*>(pool.Get(i));
    if (!block) continue;
    const QString file = LinkedFile(*block);
    if (!file.isEmpty() && QFileInfo(file).isFile() && ReadTextFile(file) != block->GetSource()) return true;
  }
  return false;
}

TBlockGeneric* TDialogBlockVersionsCompare::BlockOf(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  // The stored address is only compared with the pool's pointers and not dereferenced, so a row
  // whose block has left the pool gives null instead of a dangling pointer.
  auto* block = reinterpret_cast<TBlockGeneric*>(item->data(0, BlockRole).value<quintptr>());
  // The row's block must still be one of the level.
  for (int i = 0; i < FPool.Count(); ++i)
    if (FPool.Get(i) == block) return block;
  return nullptr;
}

// No row gives 0, which reads as updatable, so callers have to check the row or its block as well.
unsigned TDialogBlockVersionsCompare::StateOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, StateRole).toUInt() : 0;
}

// Rebuilds the list from the pool. Earlier ticks and the current row are lost: the rows that
// differ come back ticked, the others unticked. QTreeWidgetItem pointers taken before the call are
// dangling after it.
void TDialogBlockVersionsCompare::FillList() {
  // Without the blocker each change to a row would run the itemChanged handler and recount all
  // ticks. With it, UpdateControls has to be called by hand once the list is complete.
  const QSignalBlocker blocker(FList);
  FList->setUpdatesEnabled(false);
  FList->clear();
  QTreeWidgetItem* lastDifferent = nullptr;
  for (int i = 0; i < FPool.Count(); ++i) {
    auto* block = dynamic_cast<TBlockGeneric*>(FPool.Get(i));
    if (!block) continue;
    const QString file = LinkedFile(*block);
    QString status, stamp;
    // The lowest three groups of four bits are the colours of columns 1 to 3, lowest first; the
    // bits above them are not used as a colour.
    unsigned state = 0;
    bool ticked = false;
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
      status = QStringLiteral("Library file not found");
      state = 0x8402;
    } else {
      const QFileInfo info(file);
      const QDateTime modified = info.lastModified();
      if (modified.isValid()) stamp = QLocale::system().toString(modified, QLocale::ShortFormat);
      // A linked file with a suffix, such as "Foo.lua", is shown but not compared, and its row
      // cannot be ticked or updated.
      if (!info.suffix().isEmpty()) {
        status = QStringLiteral("No update possible");
        state = 0x8002;
      } else if (ReadTextFile(file) == block->GetSource()) {
        // Skips the block before a row is made. Missing files and files with a suffix still count
        // as issues and stay listed.
        if (FShowOnlyIssues->isChecked()) continue;
        status = QStringLiteral("Up to date");
        state = 1;
      } else {
        status = QStringLiteral("Different");
        state = 3;
        ticked = true;
      }
    }
    auto* row = new QTreeWidgetItem(FList);
    row->setText(0, QString::fromStdString(block->GetName()));
    row->setText(1, status);
    row->setText(2, stamp);
    // UpdateRow and the comparison tool later read this column as the file's path, so it must hold
    // the plain path and no decoration. A link that resolves to nothing is shown as stored.
    row->setText(3, file.isEmpty() ? block->GetLibraryPath() : file);
    row->setData(0, BlockRole, QVariant::fromValue(reinterpret_cast<quintptr>(block)));
    row->setData(0, StateRole, state);
    row->setFlags((row->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
    row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    // Rows that cannot be updated are gray; the other columns take their state colours.
    const bool locked = state & StateNoUpdate;
    row->setForeground(0, locked ? Colour(4) : Colour(0));
    // State 0x8402 gives index 2 (olive) for the status, 0 (black) for the timestamp and 4 (gray)
    // for the path. States 1 and 3 make the status green and red.
    for (int column = 1; column < 4; ++column) row->setForeground(column, Colour((state >> (4 * (column - 1))) & 0xF));
    if (status == QLatin1String("Different")) lastDifferent = row;
  }
  FList->setUpdatesEnabled(true);
  UpdateControls();
  if (lastDifferent) FList->scrollToItem(lastDifferent);
  // Depends on UpdateControls having run: it enables the button from the ticks set above.
  if (lastDifferent && FUpdate->isEnabled())
    FUpdate->setFocus();
  else
    FClose->setFocus();
}

void TDialogBlockVersionsCompare::ButtonAllClick() {
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = FList->topLevelItem(i);
    // Rows that cannot be updated are left out here as well, so the itemChanged handler has
    // nothing to undo.
    row->setCheckState(0, StateOf(row) & StateNoUpdate ? Qt::Unchecked : Qt::Checked);
  }
}

void TDialogBlockVersionsCompare::ButtonNoneClick() {
  for (int i = 0; i < FList->topLevelItemCount(); ++i) FList->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

void TDialogBlockVersionsCompare::ButtonInvertClick() {
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = FList->topLevelItem(i);
    // A row that cannot be updated stays unticked instead of being inverted.
    const bool on = !(StateOf(row) & StateNoUpdate) && row->checkState(0) != Qt::Checked;
    row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
}

// Replaces a block's source with the text of its linked file. Returns false, with the block
// untouched, when the block is gone, the row cannot be updated or the text is empty.
bool TDialogBlockVersionsCompare::UpdateRow(QTreeWidgetItem* item) {
  TBlockGeneric* block = BlockOf(item);
  if (!block || (StateOf(item) & StateNoUpdate)) return false;
  // Reads the file again rather than using what FillList compared, so an edit made since then is
  // included.
  const std::string text = ReadTextFile(item->text(3));
  if (text.empty()) return false;
  // Taken before the source is replaced and Lua restarted, then handed to the restarted block
  // below. With the reset box ticked an empty text takes its place.
  const std::string parameters = FReset->isChecked() ? std::string() : block->GetParameterText();
  block->SetSource(text);
  block->Store();
  // The order matters: the restart comes after the new source is set, the parameters go in after
  // the restart, and Init runs last so that it finds them in place.
  block->RestartLua();
  block->SetParameterText(parameters);
  block->Init();
  return true;
}

void TDialogBlockVersionsCompare::ButtonUpdateSelectedBlocksClick() {
  // An error ends the loop at that block: those before it keep their new source, those after it
  // are not touched. The FillList at the end compares again, so blocks that still differ are
  // ticked for another try.
  try {
    for (int i = 0; i < FList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = FList->topLevelItem(i);
      if (row->checkState(0) != Qt::Checked) continue;
      UpdateRow(row);
      FModified = true;
    }
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  }
  FillList();
}

void TDialogBlockVersionsCompare::MenuItemUpdateBlockClick() {
  // Works on the current row, whatever is ticked.
  QTreeWidgetItem* row = FList->currentItem();
  if (!row) return;
  UpdateRow(row);
  FModified = true;
  // Deletes all rows, so `row` must not be used after this.
  FillList();
}

void TDialogBlockVersionsCompare::MenuItemDiffToolClick() {
  QTreeWidgetItem* row = FList->currentItem();
  // BlockOf gives null for a null row, so the check below also covers an empty selection and
  // row->text is valid after it.
  TBlockGeneric* block = BlockOf(row);
  if (!block) return;
  try {
    StartDiffTool(block->GetSource(), row->text(3));
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TDialogBlockVersionsCompare::MenuItemShowBlockParameterClick() {
  TBlockGeneric* block = BlockOf(FList->currentItem());
  if (!block) return;
  try {
    // The parameter text is data: a restricted state with limits reads it.
    const std::string chunk = "do local _ = {" + block->GetParameterText() + "} return _ end";
    TLua lua(QStringLiteral("TDialogBlockVersionsCompare::MenuItemShowBlockParameterClick"), chunk, 1487);
    // Has to come before Run, or the chunk would run without the limits.
    lua.Sandbox(ParameterInstructionLimit, ParameterMemoryLimit);
    lua.Run(1);
    ShowListBrowser(this, lua, QString(), 100, 5);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

// Stores a new link for the current row's block; an empty path removes the link. It refills the
// list, so callers must not use their row pointer afterwards.
void TDialogBlockVersionsCompare::SetLink(const QString& path) {
  TBlockGeneric* block = BlockOf(FList->currentItem());
  if (!block) return;
  // The link is stored through LibraryPath::Relative and read back through LibraryPath::Resolve in
  // LinkedFile.
  block->SetLibraryPath(path.isEmpty() ? QString() : LibraryPath::Relative(path));
  FModified = true;
  FillList();
}

void TDialogBlockVersionsCompare::MenuItemLibraryPathClearClick() { SetLink(QString()); }

void TDialogBlockVersionsCompare::MenuItemLibraryPathEditClick() {
  QTreeWidgetItem* row = FList->currentItem();
  if (!BlockOf(row)) return;
  QInputDialog box(this);
  box.setObjectName(QStringLiteral("InputBoxEditLibraryLink"));
  box.setWindowTitle(QStringLiteral("Edit library link"));
  box.setLabelText(QStringLiteral("Path"));
  // Starts from the path shown in the row, which is the resolved file if there is one, not the
  // stored link. Accepting an empty text clears the link, as the Clear entry does.
  box.setTextValue(row->text(3));
  if (ExecModal(box) == QDialog::Accepted) SetLink(box.textValue());
}

void TDialogBlockVersionsCompare::MenuItemLibraryPathBrowseClick() {
  QTreeWidgetItem* row = FList->currentItem();
  if (!BlockOf(row)) return;
  QFileDialog box(this, QStringLiteral("Library link path"), row->text(3));
  box.setFileMode(QFileDialog::ExistingFile);
  box.setOption(QFileDialog::DontUseNativeDialog);
  // front() needs at least one entry, hence the test for an empty selection.
  if (ExecModal(box) == QDialog::Accepted && !box.selectedFiles().isEmpty()) SetLink(box.selectedFiles().front());
}

void TDialogBlockVersionsCompare::PopupMenuPopup() {
  UpdateControls();
  const QList<QAction*> actions = FLinkMenu->actions();
  // `actions` is a copy of the menu's list, so removing entries does not shift the positions still
  // to be visited.
  for (qsizetype i = 4; i < actions.size(); ++i) {
    FLinkMenu->removeAction(actions[i]);
    actions[i]->deleteLater();
  }
  TBlockGeneric* block = BlockOf(FList->currentItem());
  // Without a block the submenu keeps only its fixed entries, as the old file entries are already
  // gone.
  if (!block) return;
  const QString className = QString::fromStdString(block->GetClassName());
  QStringList files;
  // Names beginning with "." (files and folders) are skipped; links are not followed.
  std::function<void(const QString&)> walk = [&](const QString& folder) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& info : entries) {
      if (info.fileName().startsWith(QLatin1Char('.')) || info.isSymLink()) continue;
      if (info.isDir())
        walk(info.filePath());
      else if (info.fileName() == className)
        files << info.filePath();
    }
  };
  // Searches the whole library folder each time the menu opens, so a large folder delays it.
  walk(FLibraryFolder);
  for (const QString& file : files) {
    // A single & in a menu text marks a shortcut letter, so it is doubled for display. SetLink
    // gets the unchanged path.
    QAction* action = FLinkMenu->addAction(QString(file).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // `file` is captured by value because the list it comes from ends with this method, while the
    // action lives on.
    connect(action, &QAction::triggered, this, [this, file] { SetLink(file); });
  }
}

// Finds the longest start shared by all paths shown. It compares characters, not folders:
// "lib/Timer" and "lib/Time2" give "lib/Time". One path gives itself, and no paths give an empty
// text.
QString TDialogBlockVersionsCompare::CommonLinkPrefix() const {
  QString prefix;
  bool first = true;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    const QString path = FList->topLevelItem(i)->text(3);
    if (path.isEmpty()) continue;
    // The flag is needed because an empty prefix can also mean that the paths share nothing;
    // testing for an empty prefix would start over with the next path.
    if (first) {
      prefix = path;
      first = false;
      continue;
    }
    qsizetype n = 0;
    while (n < prefix.size() && n < path.size() && prefix[n] == path[n]) ++n;
    prefix.truncate(n);
  }
  return prefix;
}

void TDialogBlockVersionsCompare::ButtonBulkRenamePathesClick() {
  // Asks for the two parts; the answer is not applied to any block.
  QDialog box(this);
  box.setObjectName(QStringLiteral("InputBoxBulkRename"));
  box.setWindowTitle(QStringLiteral("Add property"));
  auto* form = new QFormLayout(&box);
  auto* original = new QLineEdit(CommonLinkPrefix(), &box);
  original->setObjectName(QStringLiteral("EditOriginal"));
  original->setMinimumWidth(400);
  auto* replace = new QLineEdit(&box);
  replace->setObjectName(QStringLiteral("EditReplace"));
  form->addRow(QStringLiteral("Orginal part"), original);
  form->addRow(QStringLiteral("Replace part"), replace);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
  connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  form->addRow(buttons);
  ExecModal(box);
}

// Derives the enabled states and the button text from the list as it stands. It has to run after
// any change to the rows, the ticks or the current row; the signal handlers and FillList see to
// that.
void TDialogBlockVersionsCompare::UpdateControls() {
  const bool selected = FList->currentItem() != nullptr;
  for (QAction* action : FPopup->actions())
    if (action->objectName() != QLatin1String("MenuItemLibraryPath")) action->setEnabled(selected);
  FLinkMenu->menuAction()->setEnabled(selected);
  FBulk->setEnabled(FList->topLevelItemCount() > 0);
  int ticked = 0;
  // Each comparison adds 1 for a ticked row and 0 otherwise.
  for (int i = 0; i < FList->topLevelItemCount(); ++i) ticked += FList->topLevelItem(i)->checkState(0) == Qt::Checked;
  FUpdate->setEnabled(ticked > 0);
  // Gives "Update 0 blocks", "Update 1 block" and "Update 2 blocks".
  FUpdate->setText(QStringLiteral("Update %1 block%2").arg(ticked).arg(ticked == 1 ? QString() : QStringLiteral("s")));
}
