// The library browser (see LibraryFrm.h).

#include "Libraries/LibraryFrm.h"

#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/Generic.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/Error.h"
#include "Core/Usul.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibDraw.h"
#include "Model/Model.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int SymbolSize = 90;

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

}  // namespace

TFrameLibrary::TFrameLibrary(QWidget* parent, const QString& libraryFolder)
    : QWidget(parent), FFolder(libraryFolder.isEmpty() ? GetLibraryPath() : libraryFolder) {
  setObjectName(QStringLiteral("FrameLibrary"));
  resize(800, 538);
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(this);
  layout->addWidget(splitter, 1);

  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(new QLabel(QStringLiteral("Library"), left));
  FTree = new QTreeWidget(left);
  FTree->setObjectName(QStringLiteral("TreeView"));
  FTree->setHeaderHidden(true);
  FTree->setToolTip(QStringLiteral("Library"));
  FTree->setMouseTracking(true);
  leftLayout->addWidget(FTree);

  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(new QLabel(QStringLiteral("Block"), right));
  FList = new QListWidget(right);
  FList->setObjectName(QStringLiteral("ListView"));
  FList->setViewMode(QListView::IconMode);
  FList->setIconSize(QSize(SymbolSize, SymbolSize));
  FList->setGridSize(QSize(SymbolSize + 30, SymbolSize + 30));
  FList->setResizeMode(QListView::Adjust);
  FList->setMovement(QListView::Static);
  FList->setWordWrap(true);
  FList->setStyleSheet(QStringLiteral("QListWidget::item:selected { background: #FFC400; color: black; }"));
  rightLayout->addWidget(FList, 1);
  FDescription = new QLabel(right);
  FDescription->setObjectName(QStringLiteral("LabelDescription"));
  FDescription->setTextFormat(Qt::RichText);
  rightLayout->addWidget(FDescription);
  FPreview = new QWidget(right);
  FPreview->setObjectName(QStringLiteral("AdvPanelPreview"));
  FPreview->setVisible(false);
  rightLayout->addWidget(FPreview);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({220, 580});

  auto* bottom = new QHBoxLayout;
  FSearch = new QLineEdit(this);
  FSearch->setObjectName(QStringLiteral("EditSearch"));
  FSearch->setPlaceholderText(QStringLiteral("Quick search: Library name> <Space> <Block name>"));
  auto* reset = new QToolButton(this);
  reset->setObjectName(QStringLiteral("ButtonSearchReset"));
  reset->setText(QStringLiteral("X"));
  bottom->addWidget(FSearch, 1);
  bottom->addWidget(reset);
  layout->addLayout(bottom);

  connect(FTree, &QTreeWidget::currentItemChanged, this, [this] { RefreshList(); });
  connect(FList, &QListWidget::currentItemChanged, this, [this] { UpdateDescription(); });
  connect(FList, &QListWidget::itemDoubleClicked, this, [this] {
    if (HasSelection()) emit BlockActivated();
  });
  connect(FSearch, &QLineEdit::textEdited, this, [this](const QString& text) { SearchChanged(text); });
  connect(reset, &QToolButton::clicked, this, [this] {
    FSearch->clear();
    SearchChanged(QString());
  });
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
  // Block entries of an archive use its node's reader: the list goes first.
  FList->clear();
  FTree->clear();
}

void TFrameLibrary::Init() {
  RefreshTree();
  if (!FTree->currentItem() && FTree->topLevelItemCount() > 0) FTree->setCurrentItem(FTree->topLevelItem(0));
  RefreshList();
}

void TFrameLibrary::FillTree(QTreeWidget* tree) {
  if (tree == FTree) FList->clear();
  tree->clear();
  auto* root = new TProxyTreeItem(tree);
  root->Entry = std::make_unique<TProxyNodeRoot>(this, root, FFolder);
  tree->setCurrentItem(root);
}

void TFrameLibrary::RefreshTree() { FillTree(FTree); }

void TFrameLibrary::RefreshList() {
  FList->clear();
  FDescription->clear();
  TProxyNode* node = ProxyNodeOf(FTree->currentItem());
  if (!node) return;
  FTree->setToolTip(node->GetDescription());
  try {
    node->UpdateListView(FList);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  }
}

bool TFrameLibrary::HasSelection() const { return GetSelectedProxy() != nullptr; }

void TFrameLibrary::ClearSelection() {
  FList->clearSelection();
  FList->setCurrentItem(nullptr);
}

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

bool TFrameLibrary::IsSubSystemSource(const std::string& source) {
  return source.find("blockShowSubSystem") != std::string::npos;
}

std::unique_ptr<TBlock> TFrameLibrary::CreateBlock(const std::string& name) const {
  TProxyLibrary* entry = GetSelectedProxy();
  if (!entry) return nullptr;
  const std::string className = GetSelectedName().toStdString();
  if (entry->Has(ProxyIsIntrinsic)) return TModel::CreateBlock(className, name);
  const std::string source = entry->LoadSource();
  if (IsSubSystemSource(source)) return std::make_unique<TBlockShowSubSystem>(name, source, nullptr);
  return std::make_unique<TBlockGeneric>(className, name, entry->GetFileName(), source);
}

void TFrameLibrary::UpdatePreview() {
  // The parameter dialog preview needs the generic block window; until then it stays empty.
}

void TFrameLibrary::UpdateDescription() {
  TProxyLibrary* entry = ProxyOf(FList->currentItem());
  const QString text = entry ? entry->GetDescription() : QStringLiteral("No info avail");
  FDescription->setText(text);
  if (FList->currentItem()) FList->currentItem()->setToolTip(text);
}

void TFrameLibrary::SetPackagePath(const std::string& path) { PackagePath() = path; }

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
    if (!script.Attach(block->GetUUID(), block->GetAvatarSource(), message)) throw TError("TFrameLibrary", __LINE__, message);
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
  QDir().mkpath(CacheFolder());
  const QString file = CacheFolder() + QStringLiteral("/%1.png").arg(key, 16, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral(".PNG"), QStringLiteral(".png"));
  QImage image;
  if (!QFileInfo(file).isFile() || !image.load(file, "PNG") || image.size() != QSize(SymbolSize, SymbolSize)) {
    TProxyLibrary* entry = ProxyOf(item);
    if (!entry) return;
    try {
      if (!FSymbolState) FSymbolState = std::make_unique<TSymbolState>();
    } catch (const std::exception&) {
      FSymbolState.reset();
    }
    image = DrawSymbol(entry, item->text(), FSymbolState.get());
    image.save(file, "PNG");
  }
  item->setIcon(QIcon(QPixmap::fromImage(image)));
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
      FTree->setCurrentItem(*it);
      FTree->scrollToItem(*it);
      return;
    }
}
