// The library browser (see LibraryFrm.h): layout, tree and list, settings, view styles,
// letter strip, quick search and symbols. The commands, the preview and the test-case
// projects are in LibraryFrmCommands.cpp.

#include "Libraries/LibraryFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/Generic.h"
#include "Blocks/LibraryPath.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Lua/LuaReadable.h"
#include "Model/LuaLibBlock.h"
#include "Model/Model.h"
#include "Base/MiniHtml.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>

#include <sys/stat.h>

namespace {

constexpr int SymbolSize = 90;
// The largest folder picture or cached symbol file read.
constexpr std::size_t MaxPictureBytes = std::size_t(4) << 20;
const QString Section = QStringLiteral("FrameLibrary");

std::string& PackagePath() {
  static std::string path;
  return path;
}

// Limits for one symbol: a hostile avatar stops here instead of freezing the browser.
TDiagramScript::TLimits SymbolLimits() {
  TDiagramScript::TLimits limits;
  limits.Steps = 20'000'000;
  limits.Seconds = 1.0;
  limits.Memory = std::size_t(32) << 20;
  return limits;
}

// The throw-away block whose avatar draws the symbol.
std::unique_ptr<TBlock> SymbolBlock(TProxyLibrary* entry, const QString& caption) {
  const std::string className = caption.toStdString();
  // A shared object is not loaded to draw its symbol: it shows the default box.
  if (entry->Has(ProxyIsNative)) return std::make_unique<TBlockGeneric>(className, std::string());
  if (entry->Has(ProxyIsIntrinsic)) {
    std::unique_ptr<TBlock> block = TModel::CreateBlock(className, std::string());
    if (!block) block = std::make_unique<TBlockGeneric>(className, std::string());
    return block;
  }
  const std::string source = entry->LoadSource();
  if (TFrameLibrary::IsSubSystemSource(source))
    return std::make_unique<TBlockShowSubSystem>(std::string(), source, nullptr);
  return std::make_unique<TBlockGeneric>(className, std::string(), QString(), source);
}

QRegularExpression Mask(QString pattern) {
  if (!pattern.contains('*')) pattern += '*';
  return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern, QRegularExpression::UnanchoredWildcardConversion).prepend('^').append('$'),
                            QRegularExpression::CaseInsensitiveOption);
}

TIniFile& Settings() { return GetUsul().SettingsFile(); }

// The wait cursor while a listing or the tree is built.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Items of a list in group order (A to Z, then "Other"), the listing order kept within
// a group (TProxyListItem's order): one sort of the model, not one move per item.
void SortByGroup(QListWidget* list) { list->sortItems(Qt::AscendingOrder); }

void ApplyViewStyle(QListWidget* list, int style) {
  if (style == TFrameLibrary::ViewIcons) {
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(SymbolSize, SymbolSize));
    list->setGridSize(QSize(SymbolSize + 30, SymbolSize + 30));
    list->setFlow(QListView::LeftToRight);
    list->setWrapping(true);
    list->setWordWrap(true);
  } else {
    list->setViewMode(QListView::ListMode);
    list->setIconSize(QSize(16, 16));
    list->setGridSize(QSize());
    list->setFlow(QListView::TopToBottom);
    // List: columns of names side by side; Report: one column "Name".
    list->setWrapping(style == TFrameLibrary::ViewList);
    list->setWordWrap(false);
  }
  list->setResizeMode(QListView::Adjust);
  list->setMovement(QListView::Static);
}

bool IsLink(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Something other than a file of its own stands in the path's place: a link, a pipe, a
// socket, a device (not a folder).
bool IsForeignEntry(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
         !S_ISDIR(status.st_mode);
}

// The symbol cache folder may be used: a folder of its own, made when missing (the
// Library folder must exist). A symbolic link is never used: it may lead anywhere.
bool UsableCacheFolder(const QString& folder, bool create) {
  const QByteArray native = QFile::encodeName(folder);
  struct stat status {};
  if (::lstat(native.constData(), &status) == 0) return S_ISDIR(status.st_mode);
  if (errno != ENOENT || !create) return false;
  return ::mkdir(native.constData(), 0777) == 0 ||
         (::lstat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode));
}

// A cached symbol: a picture of the symbol's size in a regular file of its own. A link
// is no cache file: the symbol is drawn afresh and replaces it.
bool LoadCachedSymbol(const QString& file, QImage& image) {
  std::string bytes;
  if (IsLink(file) || !ReadLibraryFile(file, MaxPictureBytes, bytes)) return false;
  return image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()), "PNG") &&
         image.size() == QSize(SymbolSize, SymbolSize);
}

// Writes a symbol into the cache through the replacing writer, confined to the cache
// folder; a link (or a pipe) in the file's place is removed first, so that nothing is
// written through it. The cache is rebuilt whenever it is missing: no syncs.
bool SaveCachedSymbol(const QString& folder, const QString& file, const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return false;
  if (!UsableCacheFolder(folder, false)) return false;
  if (IsForeignEntry(file) && !DeleteFileAt(file)) return false;
  const TWriteConfinement confine(folder);
  const TScratchFolder scratch(folder);
  return WriteTextFile(file, std::string_view(png.constData(), std::size_t(png.size())));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The letter strip: A to Z, black where some block begins with the letter.

class TFrameLibrary::TLetterStrip : public QWidget {
public:
  explicit TLetterStrip(TFrameLibrary* frame) : QWidget(frame), FFrame(frame) {
    setObjectName(QStringLiteral("PaintBox"));
    setFixedWidth(19);
    // Small enough for the open preview; the rows shrink to fit (see RowHeight).
    setMinimumHeight(26 * MinRow);
  }
  // The text height of "Gg" plus 1, or less where the shown strip is too short for 26
  // such rows: all letters always fit.
  double RowHeight() const {
    const int natural = NaturalRow();
    if (!isVisible() || height() >= 26 * natural) return natural;
    return std::max(1.0, height() / 26.0);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const double row = RowHeight();
    if (row < NaturalRow()) {
      QFont font = painter.font();
      font.setPixelSize(std::max(MinRow - 1, int(row) - 1));
      painter.setFont(font);
    }
    for (int n = 0; n < 26; ++n) {
      painter.setPen((FFrame->LetterMask() >> n) & 1u ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80));
      painter.drawText(QRectF(0, n * row, width(), row), Qt::AlignCenter, QString(QChar('A' + n)));
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    const int row = int(event->position().y() / RowHeight());
    if (row >= 0 && row < 26) FFrame->SelectLetter(row);
  }

private:
  int NaturalRow() const { return fontMetrics().boundingRect(QStringLiteral("Gg")).height() + 1; }
  static constexpr int MinRow = 7;
  TFrameLibrary* FFrame;
};

// ---------------------------------------------------------------------------------------
// Construction

TFrameLibrary::TFrameLibrary(QWidget* parent, const QString& libraryFolder)
    : QWidget(parent), FFolder(libraryFolder.isEmpty() ? GetLibraryPath() : libraryFolder) {
  // Blocks placed from here store their path relative to this folder and find it again.
  LibraryPath::AddFolder(FFolder);
  FReadable = std::make_unique<TLuaReadableFolder>(FFolder);
  setObjectName(QStringLiteral("FrameLibrary"));
  resize(800, 538);
  // A library zip archive dropped here opens the installer on it.
  setAcceptDrops(true);
  // A block's init and avatar script set its pins and draw it through the block table
  // ("block.setInputsPinCount", "block.getDefaultAvatar"); without those functions the
  // throw-away block of a symbol has no state and no avatar of its own.
  BlockScript::RegisterFunctionTable();
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(this);
  layout->addWidget(splitter, 1);

  auto flat = [](QWidget* parent, const char* name, const char* caption, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QLatin1String(caption));
    button->setToolTip(QLatin1String(hint));
    button->setAutoRaise(true);
    return button;
  };

  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  auto* leftBar = new QHBoxLayout;
  leftBar->addWidget(new QLabel(QStringLiteral("Library"), left));
  leftBar->addStretch(1);
  auto* newDirectory = flat(left, "ButtonNewDirectory", "New", "Create a new empty library");
  auto* deleteDirectory = flat(left, "ButtonDeleteDirectory", "Delete", "Delete selected library");
  auto* wiki = flat(left, "ButtonWiki", "Wiki", "Show wiki");
  leftBar->addWidget(newDirectory);
  leftBar->addWidget(deleteDirectory);
  leftBar->addWidget(wiki);
  leftLayout->addLayout(leftBar);
  FTree = new QTreeWidget(left);
  FTree->setObjectName(QStringLiteral("TreeView"));
  FTree->setHeaderHidden(true);
  FTree->setToolTip(QStringLiteral("Library"));
  FTree->setMouseTracking(true);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTree->setContextMenuPolicy(Qt::CustomContextMenu);
  FTree->setStyleSheet(QStringLiteral("QTreeWidget::item { color: black; } "
                                      "QTreeWidget::item:selected { background: #FFD711; color: black; }"));
  leftLayout->addWidget(FTree);

  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  auto* rightBar = new QHBoxLayout;
  rightBar->addWidget(new QLabel(QStringLiteral("Block"), right));
  rightBar->addStretch(1);
  auto* newLibrary = flat(right, "ButtonNewLibrary", "New", "Open the generic block editor to create a new block");
  rightBar->addWidget(newLibrary);
  FViewStyleBox = new QComboBox(right);
  FViewStyleBox->setObjectName(QStringLiteral("ComboBoxViewStyle"));
  FViewStyleBox->addItems({QStringLiteral("Icons"), QStringLiteral("List"), QStringLiteral("Report")});
  rightBar->addWidget(FViewStyleBox);
  rightLayout->addLayout(rightBar);
  auto* listRow = new QHBoxLayout;
  listRow->setSpacing(0);
  FLetterStrip = new TLetterStrip(this);
  FLetterStrip->setParent(right);
  listRow->addWidget(FLetterStrip);
  FList = new QListWidget(right);
  FList->setObjectName(QStringLiteral("ListView"));
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  FList->setStyleSheet(QStringLiteral("QListWidget::item:selected { background: #FFC400; color: black; }"));
  ApplyViewStyle(FList, ViewIcons);
  listRow->addWidget(FList, 1);
  // The entry's description is the item's tool tip only.
  rightLayout->addLayout(listRow, 3);
  // The collapsible preview of the selected block's parameter page.
  FPreviewToggle = new QToolButton(right);
  FPreviewToggle->setObjectName(QStringLiteral("AdvPanelPreviewCaption"));
  FPreviewToggle->setText(QStringLiteral("Preview parameter dialog"));
  FPreviewToggle->setCheckable(true);
  FPreviewToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FPreviewToggle->setArrowType(Qt::RightArrow);
  FPreviewToggle->setAutoRaise(true);
  rightLayout->addWidget(FPreviewToggle);
  FPreview = new QWidget(right);
  FPreview->setObjectName(QStringLiteral("AdvPanelPreview"));
  auto* previewLayout = new QVBoxLayout(FPreview);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  FPreviewFrame = new TFrameGUI(FPreview);
  FPreviewFrame->setObjectName(QStringLiteral("FrameGUI"));
  FPreviewFrame->SetResizeParent(false);
  previewLayout->addWidget(FPreviewFrame);
  FPreview->setMinimumHeight(160);
  FPreview->setVisible(false);
  rightLayout->addWidget(FPreview, 2);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({220, 580});

  auto* bottom = new QHBoxLayout;
  FSearch = new QLineEdit(this);
  FSearch->setObjectName(QStringLiteral("EditSearch"));
  FSearch->setPlaceholderText(QStringLiteral("Quick search: Library name> <Space> <Block name>"));
  FSearch->installEventFilter(this);
  auto* reset = new QToolButton(this);
  reset->setObjectName(QStringLiteral("ButtonSearchReset"));
  reset->setText(QStringLiteral("X"));
  bottom->addWidget(FSearch, 1);
  bottom->addWidget(reset);
  layout->addLayout(bottom);

  FWatchLibraries = new QFileSystemWatcher(this);
  FWatchBlocks = new QFileSystemWatcher(this);
  // Changes come in bursts (a copy of many files): one listing after half a second of rest.
  FWatchDelay = new QTimer(this);
  FWatchDelay->setSingleShot(true);
  FWatchDelay->setInterval(500);
  connect(FWatchDelay, &QTimer::timeout, this, [this] { RefreshList(); });
  // Symbols are made a slice at a time; the window gets its turn in between.
  FSymbolTimer = new QTimer(this);
  FSymbolTimer->setSingleShot(true);
  FSymbolTimer->setInterval(0);
  connect(FSymbolTimer, &QTimer::timeout, this, [this] { MakeSymbols(SymbolSliceMilliseconds); });
  for (QFileSystemWatcher* watcher : {FWatchLibraries, FWatchBlocks}) {
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this] { WatchChanged(); });
    connect(watcher, &QFileSystemWatcher::fileChanged, this, [this] { WatchChanged(); });
  }

  BuildMenus();

  connect(FTree, &QTreeWidget::currentItemChanged, this, [this] {
    if (!FFilling) RefreshList();
  });
  connect(FList, &QListWidget::currentItemChanged, this, [this] { ApplicationEventsIdle(); });
  connect(FList, &QListWidget::itemClicked, this, [this] { ListViewClick(); });
  connect(FList, &QListWidget::itemDoubleClicked, this, [this] {
    if (HasSelection()) emit BlockActivated();
  });
  connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    ApplicationEventsIdle();
    FPopupTree->popup(FTree->viewport()->mapToGlobal(point));
  });
  connect(FList, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    PopupMenuListViewPopup();
    FPopupList->popup(FList->viewport()->mapToGlobal(point));
  });
  connect(FSearch, &QLineEdit::textEdited, this, [this](const QString& text) { SearchChanged(text); });
  connect(reset, &QToolButton::clicked, this, [this] { ButtonSearchResetClick(); });
  connect(newDirectory, &QToolButton::clicked, this, [this] { ButtonNewDirectoryClick(); });
  connect(deleteDirectory, &QToolButton::clicked, this, [this] { ButtonDeleteDirectoryClick(); });
  connect(wiki, &QToolButton::clicked, this, [this] { ButtonWikiClick(); });
  connect(newLibrary, &QToolButton::clicked, this, [this] { ButtonNewLibraryClick(); });
  connect(FViewStyleBox, &QComboBox::currentIndexChanged, this, [this](int index) { SetViewStyle(index); });
  connect(FPreviewToggle, &QToolButton::toggled, this, [this](bool on) { SetPreviewExpanded(on); });
}

struct TFrameLibrary::TSymbolState {
  TSymbolState()
      : Pool("TFrameLibrary"),
        Script(&Pool, &Draw,
               PackagePath().empty() ? (GetResourcesPath() + QStringLiteral("/Lua/?.lua")).toStdString()
                                     : PackagePath(),
               SymbolLimits()) {}
  TAvatarPool Pool;
  TDraw Draw;
  TDiagramScript Script;
};

TFrameLibrary::~TFrameLibrary() {
  FWatchDelay->stop();
  // The preview's controls go before the block whose script made them.
  ClearPreview();
  delete FPreviewFrame;
  FPreviewFrame = nullptr;
  // Block entries of an archive use its node's reader: the list goes first.
  DropSymbols();
  FList->clear();
  FTree->clear();
}

void TFrameLibrary::Init(QWidget* ownerEditor, bool testcaseMode) {
  FOwnerEditor = ownerEditor;
  FTestcaseMode = testcaseMode;
  SetPreviewExpanded(false);
  RefreshTree();
  const int style = std::clamp(Settings().ReadInteger(Section, QStringLiteral("ViewStyle"), 0), 0, 2);
  FViewStyleBox->setCurrentIndex(style);
  SetViewStyle(style);
  if (QFileInfo(FFolder).isDir()) FWatchLibraries->addPath(FFolder);
  if (FOwnerEditor) FTree->setFocus();
  ApplicationEventsIdle();
}

// ---------------------------------------------------------------------------------------
// Tree and list

void TFrameLibrary::FillTree(QTreeWidget* tree) {
  TWaitCursor wait;
  const bool own = tree == FTree;
  if (own) {
    FFilling = true;
    ClearPreview();
    DropSymbols();
    FList->clear();
  }
  struct TEnd {
    TFrameLibrary* Frame;
    bool Own;
    ~TEnd() {
      if (Own) Frame->FFilling = false;
    }
  } end{this, own};
  tree->clear();
  auto* root = new TProxyTreeItem(tree);
  root->Entry = std::make_unique<TProxyNodeRoot>(this, root, FFolder);
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QTreeWidgetItem* item = *it;
    if (TProxyNode* node = ProxyNodeOf(item)) item->setToolTip(0, MiniHtmlToRichText(node->GetDescription()));
    const QString picture = item->data(0, Qt::UserRole + 1).toString();
    QIcon icon;
    // The folder's own picture is a library file: read as one, within a size cap.
    std::string bytes;
    QImage image;
    if (!picture.isEmpty() && ReadLibraryFile(picture, MaxPictureBytes, bytes) &&
        image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())))
      icon = QIcon(QPixmap::fromImage(image));
    if (icon.isNull()) {
      const int image = item->data(0, Qt::UserRole).toInt();
      icon = style()->standardIcon(image == 0   ? QStyle::SP_DirHomeIcon
                                   : image == 4 ? QStyle::SP_DriveNetIcon
                                                : QStyle::SP_DirIcon);
    }
    item->setIcon(0, icon);
  }
  // The stored node: the texts below the root, joined by ";".
  const QString stored = Settings().ReadString(Section, QStringLiteral("Node"), QString());
  QTreeWidgetItem* node = root;
  if (!stored.isEmpty())
    for (const QString& part : stored.split(QLatin1Char(';'))) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; i < node->childCount() && !next; ++i)
        if (node->child(i)->text(0) == part) next = node->child(i);
      node = next;
      if (!node) break;
    }
  tree->setCurrentItem(node);
  if (!node) tree->clearSelection();
}

void TFrameLibrary::RefreshTree() {
  FillTree(FTree);
  RefreshList();
}

void TFrameLibrary::FillList(QListWidget* list) {
  TWaitCursor wait;
  const bool own = list == FList;
  if (own) {
    if (!FWatchBlocks->directories().isEmpty()) FWatchBlocks->removePaths(FWatchBlocks->directories());
    if (!FWatchBlocks->files().isEmpty()) FWatchBlocks->removePaths(FWatchBlocks->files());
    ClearPreview();
    // The items the queue names go with the old listing.
    DropSymbols();
  }
  QTreeWidgetItem* current = FTree->currentItem();
  TProxyNode* node = ProxyNodeOf(current);
  if (!node) {
    list->clear();
    if (own) {
      FLetterMask = 0;
      FLetterStrip->update();
    }
    return;
  }
  try {
    node->UpdateListView(list);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  }
  SortByGroup(list);
  if (own) {
    // The first screenful of symbols at once, the rest from the timer, top down.
    OrderSymbols();
    MakeSymbols(-1, SymbolsAtOnce);
  }
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    TProxyLibrary* entry = ProxyOf(item);
    item->setToolTip(entry ? MiniHtmlToRichText(entry->GetDescription()) : QStringLiteral("No info avail"));
  }
  if (!own) return;
  const QString watched = node->WatchPath();
  if (!watched.isEmpty() && QFileInfo::exists(watched)) FWatchBlocks->addPath(watched);
  std::uint32_t mask = 0;
  for (int i = 0; i < list->count(); ++i) {
    const QString caption = list->item(i)->text();
    if (caption.isEmpty()) continue;
    const QChar first = caption.at(0).toUpper();
    if (first >= QLatin1Char('A') && first <= QLatin1Char('Z')) mask |= 1u << (first.unicode() - 'A');
  }
  FLetterMask = mask;
  FLetterStrip->update();
  Settings().WriteString(Section, QStringLiteral("Node"), SelectedNodePath().join(QLatin1Char(';')));
  const QString library = Settings().ReadString(Section, QStringLiteral("Library"), QString());
  if (!library.isEmpty())
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() == library) {
        list->setCurrentItem(list->item(i));
        list->scrollToItem(list->item(i));
        break;
      }
  ApplicationEventsIdle();
}

void TFrameLibrary::RefreshList() { FillList(FList); }

void TFrameLibrary::WatchChanged() { FWatchDelay->start(); }

QStringList TFrameLibrary::SelectedNodePath() const {
  QStringList path;
  for (QTreeWidgetItem* item = FTree->currentItem(); item && item->parent(); item = item->parent())
    path.prepend(item->text(0));
  return path;
}

bool TFrameLibrary::HasSelection() const { return GetSelectedProxy() != nullptr; }

void TFrameLibrary::ClearSelection() {
  FList->clearSelection();
  FList->setCurrentItem(nullptr);
}

TProxyLibrary* TFrameLibrary::GetEntry(QListWidgetItem* item) const { return ProxyOf(item); }

TProxyLibrary* TFrameLibrary::GetSelectedProxy() const {
  QListWidgetItem* item = FList->currentItem();
  return item && item->isSelected() ? ProxyOf(item) : nullptr;
}

QString TFrameLibrary::GetSelectedName() const {
  QListWidgetItem* item = FList->currentItem();
  return item && item->isSelected() ? item->text() : QString();
}

bool TFrameLibrary::SelectNode(const QStringList& path) {
  QTreeWidgetItem* node = FTree->topLevelItem(0);
  for (const QString& part : path) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; node && i < node->childCount() && !next; ++i)
      if (node->child(i)->text(0) == part) next = node->child(i);
    node = next;
  }
  if (!node) return false;
  FTree->setCurrentItem(node);
  return true;
}

bool TFrameLibrary::SelectBlock(const QString& caption) {
  const QList<QListWidgetItem*> found = FList->findItems(caption, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  FList->setCurrentItem(found.first());
  found.first()->setSelected(true);
  FList->scrollToItem(found.first());
  return true;
}

// ---------------------------------------------------------------------------------------
// View style and letter strip

void TFrameLibrary::SetViewStyle(int style) {
  style = std::clamp(style, 0, 2);
  FViewStyle = style;
  ApplyViewStyle(FList, style);
  if (FViewStyleBox->currentIndex() != style) {
    const QSignalBlocker block(FViewStyleBox);
    FViewStyleBox->setCurrentIndex(style);
  }
  for (const char* name : {"MenuItemShowAsIcons", "MenuItemShowAsList", "MenuItemShowAsReport"})
    if (QAction* action = MenuItem(QLatin1String(name))) {
      const QSignalBlocker block(action);
      action->setChecked(action->data().toInt() == style);
    }
  Settings().WriteInteger(Section, QStringLiteral("ViewStyle"), style);
}

bool TFrameLibrary::SelectLetter(int row) {
  if (row < 0 || row > 25) return false;
  const QChar letter = QChar('A' + row);
  for (int i = 0; i < FList->count(); ++i) {
    QListWidgetItem* item = FList->item(i);
    if (!item->text().startsWith(letter, Qt::CaseSensitive)) continue;
    FList->setCurrentItem(item);
    FList->scrollToItem(item, QAbstractItemView::PositionAtTop);
    // The item's top one third of the list's height below the top.
    QScrollBar* bar = FList->verticalScrollBar();
    const int top = FList->visualItemRect(item).top();
    bar->setValue(bar->value() + top - FList->viewport()->height() / 3);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Quick search

bool TFrameLibrary::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FSearch) {
    if (event->type() == QEvent::MouseButtonPress) {
      SearchChanged(FSearch->text());
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      QTreeWidgetItem* node = FTree->currentItem();
      // After a library name, "." or a space switches to its blocks.
      if (node && (key == Qt::Key_Period || key == Qt::Key_Space || key == Qt::Key_Backspace)) {
        FSearch->setText(node->text(0) + QLatin1Char('.'));
        FSearch->end(false);
        SearchChanged(FSearch->text());
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TFrameLibrary::SearchChanged(const QString& text) {
  const int dot = text.indexOf('.');
  const QString head = dot < 0 ? text : text.left(dot);
  const QString tail = dot < 0 ? QString() : text.mid(dot + 1);
  if (!tail.isEmpty()) {
    const QRegularExpression mask = Mask(tail);
    for (int i = 0; i < FList->count(); ++i)
      if (mask.match(FList->item(i)->text()).hasMatch()) {
        FList->setCurrentItem(FList->item(i));
        FList->scrollToItem(FList->item(i));
        return;
      }
    return;
  }
  const QRegularExpression mask = Mask(head);
  for (QTreeWidgetItemIterator it(FTree); *it; ++it)
    if (mask.match((*it)->text(0)).hasMatch()) {
      if (FTree->currentItem() != *it) FTree->setCurrentItem(*it);
      FTree->scrollToItem(*it);
      return;
    }
}

void TFrameLibrary::ButtonSearchResetClick() {
  FSearch->clear();
  SearchChanged(QString());
}

// ---------------------------------------------------------------------------------------
// Symbols

void TFrameLibrary::SetPackagePath(const std::string& path) { PackagePath() = path; }

std::string TFrameLibrary::SymbolPackagePath() {
  return PackagePath().empty() ? (GetResourcesPath() + QStringLiteral("/Lua/?.lua")).toStdString() : PackagePath();
}

QString TFrameLibrary::CacheFolder() const { return FFolder + QStringLiteral("/.BMPCache"); }

QImage TFrameLibrary::DrawSymbol(TProxyLibrary* entry, const QString& caption) {
  return DrawSymbol(entry, caption, nullptr);
}

QImage TFrameLibrary::DrawSymbol(TProxyLibrary* entry, const QString& caption, TSymbolState* shared) {
  QImage image(SymbolSize, SymbolSize, QImage::Format_RGB32);
  image.fill(Qt::white);
  try {
    std::unique_ptr<TBlock> block = SymbolBlock(entry, caption);
    TRect rect = block->GetDefaultRect();
    rect = TRect{20, 20, 20 + rect.Width(), 20 + rect.Height()};
    std::unique_ptr<TSymbolState> own;
    TSymbolState* state = shared;
    if (!state) {
      own = std::make_unique<TSymbolState>();
      state = own.get();
    }
    TAvatarPool& pool = state->Pool;
    TDraw& draw = state->Draw;
    TDiagramScript& script = state->Script;
    pool.Clear();
    pool.Add(new TAvatar(rect, block->GetUUID()));
    // The avatar leaves the shared state again, whatever happens while it draws.
    struct TDetach {
      TDiagramScript& Script;
      TAvatarPool& Pool;
      TDraw& Draw;
      TUUID Uuid;
      ~TDetach() {
        Draw.SetCanvas(nullptr);
        try {
          Script.Detach(Uuid);
        } catch (...) {
        }
        Pool.Clear();
      }
    } detach{script, pool, draw, block->GetUUID()};
    std::string message;
    std::string source = block->GetAvatarSource();
    // A built-in name without a kind makes an empty generic block, which has no script
    // to ask: it shows the default avatar, a box.
    if (source.empty() && entry->Has(ProxyIsIntrinsic | ProxyIsNative)) source = block->TBlock::GetAvatarSource();
    if (!script.Attach(block->GetUUID(), source, message)) throw TError("TFrameLibrary", __LINE__, message);
    QPainter painter(&image);
    draw.SetCanvas(&painter);
    draw.SetOffset(0, 0);
    draw.ResetOrigin();
    script.Draw();
    draw.SetCanvas(nullptr);
    // A drawing wider than the symbol gets a saw-tooth right edge.
    bool wide = false;
    for (int y = 0; y < SymbolSize && !wide; ++y) wide = image.pixel(SymbolSize - 1, y) != qRgb(255, 255, 255);
    if (wide) {
      painter.setPen(Qt::white);
      for (int y = 0; y < SymbolSize; ++y) painter.drawLine(SymbolSize - 1 - y % 6, y, SymbolSize, y);
    }
  } catch (const std::exception& e) {
    QString text;
    if (const auto* lua = dynamic_cast<const TLuaError*>(&e)) text = QString::fromStdString(lua->Message());
    else if (const auto* error = dynamic_cast<const TError*>(&e)) text = QString::fromStdString(error->Text());
    else text = QString::fromUtf8(e.what());
    image.fill(QColor(0xFF, 0xC0, 0xC0));
    QPainter painter(&image);
    QFont font = painter.font();
    font.setPixelSize(9);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::TextWordWrap, text);
  }
  return image;
}

void TFrameLibrary::MakeSymbol(QListWidgetItem* item, std::uint64_t key) {
  if (!item) return;
  if (item->listWidget() != FList) {
    MakeSymbolNow(item, key);
    return;
  }
  FPendingSymbols.push_back({item, key});
  if (!FSymbolTimer->isActive()) FSymbolTimer->start();
}

void TFrameLibrary::FinishSymbols() { MakeSymbols(-1); }

void TFrameLibrary::DropSymbols() {
  FPendingSymbols.clear();
  FSymbolTimer->stop();
}

void TFrameLibrary::OrderSymbols() {
  if (FPendingSymbols.size() < 2) return;
  std::unordered_map<QListWidgetItem*, std::uint64_t> keys;
  keys.reserve(FPendingSymbols.size());
  for (const TPendingSymbol& pending : FPendingSymbols) keys.emplace(pending.Item, pending.Key);
  FPendingSymbols.clear();
  for (int i = 0; i < FList->count(); ++i)
    if (const auto found = keys.find(FList->item(i)); found != keys.end())
      FPendingSymbols.push_back({found->first, found->second});
}

void TFrameLibrary::MakeSymbols(int slice, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int made = 0; !FPendingSymbols.empty() && (count < 0 || made < count); ++made) {
    const TPendingSymbol next = FPendingSymbols.front();
    FPendingSymbols.pop_front();
    MakeSymbolNow(next.Item, next.Key);
    if (slice >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(slice)) break;
  }
  if (FPendingSymbols.empty())
    FSymbolTimer->stop();
  else if (!FSymbolTimer->isActive())
    FSymbolTimer->start();
}

void TFrameLibrary::MakeSymbolNow(QListWidgetItem* item, std::uint64_t key) {
  const QString folder = CacheFolder();
  const bool cache = UsableCacheFolder(folder, true);
  const QString file = folder + QLatin1Char('/') + QStringLiteral("%1").arg(key, 16, 16, QLatin1Char('0')).toUpper() +
                       QStringLiteral(".png");
  QImage image;
  if (!cache || !LoadCachedSymbol(file, image)) {
    TProxyLibrary* entry = ProxyOf(item);
    if (!entry) return;
    try {
      if (!FSymbolState) FSymbolState = std::make_unique<TSymbolState>();
    } catch (const std::exception&) {
      FSymbolState.reset();
    }
    image = DrawSymbol(entry, item->text(), FSymbolState.get());
    if (cache) SaveCachedSymbol(folder, file, image);
  }
  item->setIcon(QIcon(QPixmap::fromImage(image)));
}
