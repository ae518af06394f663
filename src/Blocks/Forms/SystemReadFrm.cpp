#include "Blocks/Forms/SystemReadFrm.h"

#include "Base/ModalAnswerer.h"
#include "Blocks/SystemRead.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Dialogs/DialogListBrowser.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QBoxLayout>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const char SourceName[] = "Blocks\\SystemReadFrm";
constexpr int AnswerYes = 6;
constexpr unsigned QuestionYesNo = 36;
constexpr unsigned EvaluationMask = 1487;
// The level of a node (its image index) lives in the item's data of column 0.
constexpr int LevelRole = Qt::UserRole + 1;

class TBusy {
public:
  TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() { QApplication::restoreOverrideCursor(); }
};

int LevelOf(const QTreeWidgetItem* item) { return item ? item->data(0, LevelRole).toInt() : -1; }

// The node icons: a coloured square with the level's initial.
QIcon LevelIcon(int level) {
  static const QColor colours[6] = {QColor(0x30, 0x60, 0xA0), QColor(0x20, 0x80, 0x60), QColor(0x90, 0x60, 0x20),
                                    QColor(0x80, 0x30, 0x80), QColor(0x50, 0x50, 0x50), QColor(0xB0, 0x30, 0x30)};
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colours[std::clamp(level, 0, 5)]);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(1, 1, 14, 14, 3, 3);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(10);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter,
                   QString::fromLatin1(TBlockSystemRead::LevelNames[std::clamp(level, 0, 5)]).left(1));
  return QIcon(pixmap);
}

// Position in display order counting all expanded nodes.
int AbsoluteIndex(QTreeWidget* tree, QTreeWidgetItem* item) {
  int index = 0;
  for (QTreeWidgetItem* i = tree->topLevelItem(0); i; i = tree->itemBelow(i), ++index)
    if (i == item) return index;
  return -1;
}

void SetExpandedDeep(QTreeWidgetItem* item, bool expanded) {
  item->setExpanded(expanded);
  for (int i = 0; i < item->childCount(); ++i) SetExpandedDeep(item->child(i), expanded);
}

QTreeWidgetItem* CopyDeep(const QTreeWidgetItem* item) {
  auto* copy = new QTreeWidgetItem;
  for (int c = 0; c < TFormSystemRead::ColumnCount; ++c) copy->setText(c, item->text(c));
  copy->setIcon(0, item->icon(0));
  copy->setData(0, LevelRole, item->data(0, LevelRole));
  copy->setFlags(item->flags());
  for (int i = 0; i < item->childCount(); ++i) copy->addChild(CopyDeep(item->child(i)));
  return copy;
}

// The trees: drag automatically, the window decides what a drop does.
class TSystemTree final : public QTreeWidget {
public:
  TSystemTree(TFormSystemRead* form, QWidget* parent) : QTreeWidget(parent), FForm(form) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
  }

protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (dynamic_cast<TSystemTree*>(event->source())) event->acceptProposedAction();
    else event->ignore();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    auto* from = dynamic_cast<TSystemTree*>(event->source());
    QTreeWidgetItem* source = from ? from->currentItem() : nullptr;
    if (source && FForm->CanDrop(this, source, itemAt(event->position().toPoint()))) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->ignore();
    }
  }
  void dropEvent(QDropEvent* event) override {
    auto* from = dynamic_cast<TSystemTree*>(event->source());
    QTreeWidgetItem* source = from ? from->currentItem() : nullptr;
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (!source || !FForm->CanDrop(this, source, target)) {
      event->ignore();
      return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    FForm->DropNode(this, source, target, FForm->AskCopyCount());
  }

private:
  TFormSystemRead* FForm;
};

// The cell editor of the property columns: Enter goes on to the next column, Up and
// Down to the same column of the row above or below.
class TCellDelegate final : public QStyledItemDelegate {
public:
  TCellDelegate(TFormSystemRead* form, QTreeWidget* tree) : QStyledItemDelegate(tree), FForm(form), FTree(tree) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() < 2) return nullptr;
    FColumn = index.column();
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(FTree->objectName() == QLatin1String("TreeListA") ? QStringLiteral("EditCellA")
                                                                            : QStringLiteral("EditCellB"));
    editor->setFrame(false);
    Q_UNUSED(option);
    // Each change reaches the cell at once.
    QObject::connect(editor, &QLineEdit::textEdited, FTree, [tree = FTree, column = index.column()](const QString& t) {
      if (QTreeWidgetItem* item = tree->currentItem()) item->setText(column, t);
    });
    return editor;
  }

protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      auto* editor = qobject_cast<QWidget*>(object);
      QTreeWidgetItem* item = FTree->currentItem();
      QTreeWidgetItem* next = nullptr;
      int column = FColumn;
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        next = item;
        if (column < TFormSystemRead::ColumnCount - 1) ++column;
      } else if (key->key() == Qt::Key_Up) {
        next = item ? FTree->itemAbove(item) : nullptr;
        if (!next) return true;
      } else if (key->key() == Qt::Key_Down) {
        next = item ? FTree->itemBelow(item) : nullptr;
        if (!next) return true;
      } else {
        FForm->SetModified(true);
        return QStyledItemDelegate::eventFilter(object, event);
      }
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      if (next) {
        QPointer<TFormSystemRead> form(FForm);
        QTreeWidget* tree = FTree;
        QTimer::singleShot(0, FForm, [form, tree, next, column] {
          if (form) form->EditCell(tree, next, column);
        });
      }
      return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

private:
  TFormSystemRead* FForm;
  QTreeWidget* FTree;
  mutable int FColumn = 2;
};

QTreeWidget* MakeTree(TFormSystemRead* form, QWidget* parent, const char* name, bool implementation) {
  auto* tree = new TSystemTree(form, parent);
  tree->setObjectName(QString::fromLatin1(name));
  tree->setColumnCount(TFormSystemRead::ColumnCount);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setItemDelegate(new TCellDelegate(form, tree));
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionsMovable(false);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(8);
  tree->setFont(font);
  tree->setColumnWidth(0, 200);
  tree->setColumnWidth(1, 100);
  if (implementation) tree->setColumnHidden(1, true);
  for (int c = 2; c < TFormSystemRead::ColumnCount; ++c) tree->setColumnWidth(c, 50);
  return tree;
}

}  // namespace

TFormSystemRead::TFormSystemRead(QWidget* owner, TBlockSystemRead* block) : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormSystemRead"));
  if (!block) setWindowTitle(QStringLiteral("System Read"));
  resize(900, 520);
  if (QMenu* menu = SystemMenu()) {
    menu->addSeparator();
    QMenu* content = menu->addMenu(QStringLiteral("Content..."));
    QAction* load = content->addAction(QStringLiteral("Load..."));
    QAction* save = content->addAction(QStringLiteral("Save..."));
    connect(load, &QAction::triggered, this, Guarded([this] { SysMenuLoad(); }));
    connect(save, &QAction::triggered, this, Guarded([this] { SysMenuSaveAs(); }));
  }

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* tools = new QHBoxLayout;
  FButtonSave = new QPushButton(QStringLiteral("Save"), central);
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  connect(FButtonSave, &QPushButton::clicked, this, Guarded([this] { Save(); }));
  auto* browse = new QPushButton(QStringLiteral("Browse"), central);
  browse->setObjectName(QStringLiteral("ButtonBrowse"));
  connect(browse, &QPushButton::clicked, this, Guarded([this] { Browse(); }));
  tools->addWidget(FButtonSave);
  tools->addWidget(browse);
  // Without an action, as in the tool bar this window has always had.
  for (const char* caption : {"Open", "Save as...", "Find", "Replace", "Check"}) {
    auto* idle = new QPushButton(QString::fromLatin1(caption), central);
    idle->setEnabled(false);
    tools->addWidget(idle);
  }
  tools->addStretch();
  layout->addLayout(tools);

  auto* pages = new QTabWidget(central);
  pages->setObjectName(QStringLiteral("PageControl"));
  auto* system = new QWidget;
  auto* systemLayout = new QHBoxLayout(system);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Library"), system));
  FTreeA = MakeTree(this, system, "TreeListA", false);
  left->addWidget(FTreeA, 1);
  auto* note =
      new QLabel(QStringLiteral("Note: Press shift key during drag and drop ask for number of copys"), system);
  note->setWordWrap(true);
  left->addWidget(note);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel(QStringLiteral("Implementation"), system));
  FTreeB = MakeTree(this, system, "TreeListB", true);
  right->addWidget(FTreeB, 1);
  systemLayout->addLayout(left, 1);
  systemLayout->addLayout(right, 1);
  pages->addTab(system, QStringLiteral("System"));

  auto* config = new QWidget;
  auto* configLayout = new QHBoxLayout(config);
  auto* icons = new QWidget(config);
  auto* iconsLayout = new QVBoxLayout(icons);
  iconsLayout->addWidget(new QLabel(QStringLiteral("Icons"), icons));
  auto* iconRow = new QHBoxLayout;
  for (int level = 0; level < 6; ++level) {
    auto* label = new QLabel(icons);
    label->setPixmap(LevelIcon(level).pixmap(16, 16));
    iconRow->addWidget(label);
  }
  iconRow->addStretch();
  iconsLayout->addLayout(iconRow);
  auto* loadIcons = new QPushButton(QStringLiteral("Load..."), icons);
  iconsLayout->addWidget(loadIcons, 0, Qt::AlignLeft);
  iconsLayout->addStretch();
  configLayout->addWidget(icons);
  auto* names = new QListWidget(config);
  names->setObjectName(QStringLiteral("ListBoxNames"));
  for (const char* level : TBlockSystemRead::LevelNames) names->addItem(QString::fromLatin1(level));
  configLayout->addWidget(names);
  pages->addTab(config, QStringLiteral("Config"));
  layout->addWidget(pages, 1);

  auto* bottom = new QHBoxLayout;
  FLabelInfo = new QLabel(central);
  FLabelInfo->setObjectName(QStringLiteral("LabelInfo"));
  bottom->addWidget(FLabelInfo, 1);
  FProgressBar = new QProgressBar(central);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  FProgressBar->hide();
  bottom->addWidget(FProgressBar);
  auto* close = new QPushButton(QStringLiteral("&Close"), central);
  close->setObjectName(QStringLiteral("ButtonClose"));
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  bottom->addWidget(close);
  layout->addLayout(bottom);
  setCentralWidget(central);

  for (QTreeWidget* tree : {FTreeA, FTreeB}) {
    connect(tree, &QTreeWidget::customContextMenuRequested, this,
            [this, tree](const QPoint& at) { ShowPopup(tree, at); });
    connect(tree, &QTreeWidget::itemPressed, this, [this, tree](QTreeWidgetItem*, int column) {
      (tree == FTreeA ? FColumnA : FColumnB) = column;
    });
    connect(tree, &QTreeWidget::itemClicked, this,
            [this, tree](QTreeWidgetItem* item, int column) { EditCell(tree, item, column); });
    connect(tree, &QTreeWidget::itemExpanded, this, [this] { SetModified(true); });
    connect(tree, &QTreeWidget::itemCollapsed, this, [this] { SetModified(true); });
    connect(tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
      if (column >= 2) SetModified(true);
    });
  }

  SetHeaders(block ? block->ColumneNames() : std::string());
  FillDefaultLibrary();
  auto* root = new QTreeWidgetItem(FTreeB, QStringList{QStringLiteral("System")});
  root->setIcon(0, LevelIcon(0));
  root->setData(0, LevelRole, 0);
  Renumber();
  SetModified(false);

  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, [this] { ApplicationEventsIdle(); });
  idle->start(100);
  QTimer::singleShot(0, this, [this] { ApplicationEventsIdle(); });
  UpdateControls();
}

void TFormSystemRead::SetHeaders(const std::string& columneNames) {
  QStringList labels{QStringLiteral("name"), QStringLiteral("id")};
  for (int c = 2; c < ColumnCount; ++c)
    labels << QString::fromStdString(TBlockSystemRead::ColumnHeader(columneNames, c));
  FTreeA->setHeaderLabels(labels);
  labels[1] = QStringLiteral("commend");
  FTreeB->setHeaderLabels(labels);
}

QString TFormSystemRead::ColumnHeader(int column) const { return FTreeB->headerItem()->text(column); }

void TFormSystemRead::FillDefaultLibrary() {
  FTreeA->clear();
  for (int level = 0; level < 6; ++level) {
    auto* item = new QTreeWidgetItem(FTreeA, QStringList{QString::fromLatin1(TBlockSystemRead::LevelNames[level])});
    item->setIcon(0, LevelIcon(level));
    item->setData(0, LevelRole, level);
  }
}

QTreeWidgetItem* TFormSystemRead::MakeItem(const TSystemNode& node, bool implementation) {
  auto* item = new QTreeWidgetItem;
  item->setData(0, LevelRole, node.Image);
  item->setIcon(0, LevelIcon(node.Image));
  if (implementation) {
    item->setText(0, QString::fromStdString(node.Name));
    item->setText(1, QString::fromStdString(node.Id));
    for (int c = 2; c < ColumnCount; ++c) {
      const std::string header = ColumnHeader(c).toStdString();
      for (const auto& [key, value] : node.Values)
        if (key == header) item->setText(c, QString::fromStdString(value));
    }
  } else {
    // The library keeps the node's cells in its text, separated by ";".
    const QStringList cells = QString::fromStdString(node.Name).split(QLatin1Char(';'));
    for (int c = 0; c < ColumnCount && c < cells.size(); ++c) item->setText(c, cells[c]);
  }
  for (const TSystemNode& child : node.Children) item->addChild(MakeItem(child, implementation));
  return item;
}

void TFormSystemRead::FillTree(QTreeWidget* tree, const std::vector<TSystemNode>& roots, bool implementation) {
  tree->clear();
  std::function<void(QTreeWidgetItem*, const TSystemNode&)> expand = [&](QTreeWidgetItem* item,
                                                                          const TSystemNode& node) {
    item->setExpanded(node.Expanded);
    for (int i = 0; i < item->childCount() && i < int(node.Children.size()); ++i)
      expand(item->child(i), node.Children[std::size_t(i)]);
  };
  for (const TSystemNode& node : roots) {
    QTreeWidgetItem* item = MakeItem(node, implementation);
    tree->addTopLevelItem(item);
    expand(item, node);
  }
}

TSystemNode TFormSystemRead::NodeOf(QTreeWidgetItem* item, bool implementation) const {
  TSystemNode node;
  node.Image = LevelOf(item);
  node.Expanded = item->isExpanded();
  if (implementation) {
    node.Name = item->text(0).toStdString();
    node.Id = item->text(1).toStdString();
    for (int c = 2; c < ColumnCount; ++c)
      node.Values.emplace_back(ColumnHeader(c).toStdString(), item->text(c).toStdString());
  } else {
    int last = 0;
    for (int c = 0; c < ColumnCount; ++c)
      if (!item->text(c).isEmpty()) last = c;
    QStringList cells;
    for (int c = 0; c <= last; ++c) cells << item->text(c);
    node.Name = cells.join(QLatin1Char(';')).toStdString();
  }
  for (int i = 0; i < item->childCount(); ++i) node.Children.push_back(NodeOf(item->child(i), implementation));
  return node;
}

std::string TFormSystemRead::LibraryText() const {
  std::vector<TSystemNode> roots;
  for (int i = 0; i < FTreeA->topLevelItemCount(); ++i) roots.push_back(NodeOf(FTreeA->topLevelItem(i), false));
  return TBlockSystemRead::LibraryText(roots);
}

std::string TFormSystemRead::ImplementationText() const {
  std::vector<TSystemNode> roots;
  for (int i = 0; i < FTreeB->topLevelItemCount(); ++i) roots.push_back(NodeOf(FTreeB->topLevelItem(i), true));
  return TBlockSystemRead::ImplementationText(roots);
}

void TFormSystemRead::Renumber() {
  std::function<void(QTreeWidgetItem*, const QString&)> number = [&](QTreeWidgetItem* item, const QString& id) {
    item->setText(1, id);
    for (int j = 0; j < item->childCount(); ++j) number(item->child(j), id + QLatin1Char('.') + QString::number(j + 1));
  };
  const bool blocked = FTreeB->blockSignals(true);
  for (int i = 0; i < FTreeB->topLevelItemCount(); ++i) number(FTreeB->topLevelItem(i), QString::number(i + 1));
  FTreeB->blockSignals(blocked);
  FTreeB->viewport()->update();
}

void TFormSystemRead::LoadImplementationText(const std::string& text) {
  FTreeB->clear();
  FillTree(FTreeB, TBlockSystemRead::ReadTree(text, true), true);
}

void TFormSystemRead::LoadFromBlock() {
  if (!FLoadPending) return;
  FLoadPending = false;
  if (!FBlock) return;
  RunShowingErrors([this] {
    if (!FBlock->Library().empty()) {
      std::vector<TSystemNode> roots = TBlockSystemRead::ReadTree(FBlock->Library(), false);
      FillTree(FTreeA, roots, false);
    }
  });
  RunShowingErrors([this] {
    if (!FBlock->Implementation().empty()) LoadImplementationText(FBlock->Implementation());
    Renumber();
  });
  FBlock->AddOutputPin();
  SetModified(false);
}

void TFormSystemRead::ApplicationEventsIdle() {
  if (FLoadPending) LoadFromBlock();
  if (FTreeB->topLevelItemCount() == 0) {
    auto* root = new QTreeWidgetItem(FTreeB, QStringList{QStringLiteral("System")});
    root->setIcon(0, LevelIcon(0));
    root->setData(0, LevelRole, 0);
    Renumber();
  }
  UpdateControls();
}

void TFormSystemRead::UpdateControls() { FButtonSave->setEnabled(IsModified()); }

void TFormSystemRead::EditCell(QTreeWidget* tree, QTreeWidgetItem* item, int column) {
  if (!item || column < 2 || column >= ColumnCount) return;
  (tree == FTreeA ? FColumnA : FColumnB) = column;
  tree->setCurrentItem(item, column);
  tree->editItem(item, column);
}

bool TFormSystemRead::CanDrop(QTreeWidget* tree, QTreeWidgetItem* source, QTreeWidgetItem* target) const {
  if (!source) return false;
  if (tree == FTreeA) {
    if (!target) return true;
    return LevelOf(source) == LevelOf(target) + 1 && AbsoluteIndex(FTreeA, target) > 5;
  }
  if (target) return LevelOf(source) == LevelOf(target) + 1;
  return LevelOf(source) == 0;
}

int TFormSystemRead::AskCopyCount() {
  if (!(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) return 1;
  QInputDialog dialog(this);
  dialog.setWindowTitle(QString());
  dialog.setLabelText(QStringLiteral("Count"));
  dialog.setTextValue(QStringLiteral("1"));
  if (ExecModal(dialog) != QDialog::Accepted) return 0;
  bool ok = false;
  const int count = dialog.textValue().trimmed().toInt(&ok);
  return ok ? count : 0;
}

bool TFormSystemRead::DropNode(QTreeWidget* tree, QTreeWidgetItem* source, QTreeWidgetItem* target, int count) {
  if (!CanDrop(tree, source, target)) return false;
  TBusy busy;
  FProgressBar->setMaximum(std::max(count, 1));
  FProgressBar->setValue(0);
  FProgressBar->show();
  tree->setUpdatesEnabled(false);
  // The source may lie below the target: copy it once before adding anything.
  std::unique_ptr<QTreeWidgetItem> pattern(CopyDeep(source));
  for (int i = 0; i < count; ++i) {
    QTreeWidgetItem* copy = CopyDeep(pattern.get());
    if (target) target->addChild(copy);
    else tree->addTopLevelItem(copy);
    copy->setExpanded(true);
    FProgressBar->setValue(i + 1);
  }
  if (target) target->setExpanded(true);
  tree->setUpdatesEnabled(true);
  if (tree == FTreeB) Renumber();
  FProgressBar->hide();
  SetModified(true);
  return true;
}

void TFormSystemRead::RenameColumn(int column, const QString& text) {
  if (column < 2 || column >= ColumnCount) return;
  QString name = text.trimmed();
  if (name.isEmpty()) name = QString::fromStdString(TBlockSystemRead::DefaultColumnName(column));
  if (!IsIdentifier(name.toStdString()))
    throw TError(SourceName, __LINE__, "Columne name is not a valid Lua variable name");
  for (int c = 0; c < ColumnCount; ++c)
    if (c != column && ColumnHeader(c) == name) throw TError(SourceName, __LINE__, "Columne name already exists");
  FTreeA->headerItem()->setText(column, name);
  FTreeB->headerItem()->setText(column, name);
  SetModified(true);
}

void TFormSystemRead::EditColumnName(QTreeWidget* tree) {
  const int column = tree == FTreeA ? FColumnA : FColumnB;
  if (column < 2) return;
  QInputDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Property name"));
  dialog.setLabelText(QStringLiteral("Name"));
  dialog.setTextValue(tree->headerItem()->text(column));
  if (ExecModal(dialog) != QDialog::Accepted) return;
  RenameColumn(column, dialog.textValue());
}

void TFormSystemRead::MoveColumn(int from, int to) {
  if (from < 2 || to < 2 || from >= ColumnCount || to >= ColumnCount || from == to) return;
  TBusy busy;
  for (QTreeWidget* tree : {FTreeA, FTreeB}) {
    auto move = [&](QTreeWidgetItem* item) {
      QStringList cells;
      for (int c = 2; c < ColumnCount; ++c) cells << item->text(c);
      cells.move(from - 2, to - 2);
      for (int c = 2; c < ColumnCount; ++c) item->setText(c, cells[c - 2]);
    };
    const bool blocked = tree->blockSignals(true);
    move(tree->headerItem());
    for (QTreeWidgetItemIterator it(tree); *it; ++it) move(*it);
    tree->blockSignals(blocked);
  }
  SetModified(true);
}

void TFormSystemRead::DeleteSelected(QTreeWidget* tree) {
  QTreeWidgetItem* item = tree->currentItem();
  if (!item) return;
  if (item->childCount() > 0 &&
      Services::MessageBox().ShowMessageBox(QStringLiteral("Delete this node and all child nodes?"),
                                            QStringLiteral("Delete"), QuestionYesNo) != AnswerYes)
    return;
  delete item;
  if (tree == FTreeB) Renumber();
  SetModified(true);
}

void TFormSystemRead::ResetLibrary() {
  if (Services::MessageBox().ShowMessageBox(QStringLiteral("Delete all library node and reset to default"),
                                            QStringLiteral("Reset to default"), QuestionYesNo) != AnswerYes)
    return;
  FillDefaultLibrary();
}

void TFormSystemRead::Browse() {
  // The text is the window's own: names checked, values quoted or numbers.
  TLua lua(QStringLiteral("TFormSystemRead Implementation"), "return {" + ImplementationText() + "}", EvaluationMask);
  lua.Run(1);
  ShowListBrowserState(this, lua.State(), QStringLiteral("20"), 100, 200);
}

void TFormSystemRead::ShowPopup(QTreeWidget* tree, const QPoint& at) {
  QTreeWidgetItem* item = tree->itemAt(at);
  if (item) tree->setCurrentItem(item);
  const int column = tree->columnAt(at.x());
  (tree == FTreeA ? FColumnA : FColumnB) = column;
  QTreeWidgetItem* selected = tree->currentItem();
  QMenu menu(this);
  auto add = [&](const QString& text, bool enabled, std::function<void()> action) {
    QAction* a = menu.addAction(text);
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, Guarded(std::move(action)));
    return a;
  };
  auto expand = [this, tree](bool expanded) {
    if (QTreeWidgetItem* s = tree->currentItem()) {
      TBusy busy;
      SetExpandedDeep(s, expanded);
      SetModified(true);
    }
  };
  if (tree == FTreeA) {
    add(QStringLiteral("Edit columne &name..."), column > 1, [this, tree] { EditColumnName(tree); });
    menu.addSeparator();
    add(QStringLiteral("Delete..."), selected && AbsoluteIndex(FTreeA, selected) > 4,
        [this, tree] { DeleteSelected(tree); });
    menu.addSeparator();
    add(QStringLiteral("E&xpand"), selected, [expand] { expand(true); });
    add(QStringLiteral("&Collapse"), selected, [expand] { expand(false); });
    menu.addSeparator();
    add(QStringLiteral("Reset to default...."), true, [this] { ResetLibrary(); });
  } else {
    add(QStringLiteral("Edit &columne name..."), column > 1, [this, tree] { EditColumnName(tree); });
    QMenu* moveTo = menu.addMenu(QStringLiteral("&Move columne to"));
    moveTo->setEnabled(column > 1);
    QString taken;
    for (int c = 2; c < ColumnCount; ++c) {
      if (c == column) continue;
      const QString header = ColumnHeader(c);
      QAction* a = moveTo->addAction(header);
      const QChar first = header.isEmpty() ? QChar() : header[0];
      if (!first.isNull() && !taken.contains(first)) {
        taken += first;
        a->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+") + first));
      }
      connect(a, &QAction::triggered, this, Guarded([this, column, c] { MoveColumn(column, c); }));
    }
    menu.addSeparator();
    add(QStringLiteral("Delete..."), selected, [this, tree] { DeleteSelected(tree); });
    menu.addSeparator();
    add(QStringLiteral("E&xpand"), selected, [expand] { expand(true); });
    add(QStringLiteral("&Collapse"), selected, [expand] { expand(false); });
  }
  menu.exec(tree->viewport()->mapToGlobal(at));
}

void TFormSystemRead::SysMenuSave() { Save(); }

void TFormSystemRead::Save() {
  if (!FBlock) return;
  QStringList names;
  for (int c = 2; c < ColumnCount; ++c) names << ColumnHeader(c);
  const std::string implementation = ImplementationText();
  FBlock->SetColumneNames(names.join(QLatin1Char(';')).toStdString());
  FBlock->SetLibrary(LibraryText());
  FBlock->SetImplementation(implementation);
  FBlock->Store();
  SetModified(false);
}

void TFormSystemRead::SysMenuLoad() {
  QFileDialog dialog(this, QString(), QString(), QStringLiteral("Contens (*.txt);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string text = ReadTextFile(dialog.selectedFiles().first());
  const bool modified = IsModified();
  RunShowingErrors([&] { LoadImplementationText(text); });
  Renumber();
  SetModified(modified);
}

void TFormSystemRead::SysMenuSaveAs() {
  QFileDialog dialog(this, QString(), QString(), QStringLiteral("Contens (*.txt);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  if (!WriteTextFile(file, ImplementationText()))
    throw TError(SourceName, __LINE__, "Can't write file '" + file.toStdString() + "'");
}
