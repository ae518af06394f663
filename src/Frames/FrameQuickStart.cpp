// The quick-start tree and its station files.
#include "Frames/FrameQuickStart.h"

#include "Core/Error.h"
#include "Core/JSON.h"
#include "Base/StandardIcons.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const char Source[] = "Frames\\FrameQuickStart";
const int RoleImage = Qt::UserRole + 1;
const int RoleState = Qt::UserRole + 2;
const int RoleHash = Qt::UserRole + 3;

// Leading decimal digits of text from pos; advances pos. -1 when there are none.
long long LeadingNumber(const QString& text, qsizetype& pos) {
  // Worked example for "12 Fan" from pos 0: n becomes 1, then 12, and pos stops at 2, on the
  // blank. If no digit stands at pos, pos stays put and the result is -1, which keeps "no number"
  // apart from a written 0.
  long long n = 0;
  bool any = false;
  while (pos < text.size() && text[pos] >= QLatin1Char('0') && text[pos] <= QLatin1Char('9')) {
    // From 1000000000 on, further digits are still consumed but no longer added. This keeps n
    // below 10000000000, so a very long run of digits cannot overflow, and pos still ends behind
    // the whole run.
    if (n < 1000000000) n = n * 10 + (text[pos].unicode() - '0');
    any = true;
    ++pos;
  }
  return any ? n : -1;
}

// Index 0 or less leaves the pixmap fully transparent, so a node without a state keeps the same
// icon width as one with a state.
QIcon StateIcon(int index) {
  static const QColor colours[] = {Qt::transparent, QColor(160, 160, 160), QColor(40, 170, 40),
                                   QColor(240, 190, 0),  QColor(220, 40, 40),   QColor(40, 110, 220)};
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  if (index > 0) {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Indexes above 5 share the last colour: 9 is drawn like 5, in blue. Without the limit a large
    // number in a station file would read past the table.
    painter.setBrush(colours[std::min<int>(index, 5)]);
    painter.setPen(Qt::black);
    painter.drawEllipse(1, 1, 10, 10);
  }
  return QIcon(pixmap);
}

// Read once per style, not once per node.
QIcon ImageIcon(int image) {
  QStyle* style = QApplication::style();
  switch (image) {
    case 0: return CachedStandardIcon(style, QStyle::SP_DirOpenIcon);
    case 1: return CachedStandardIcon(style, QStyle::SP_DirIcon);
    case 3: return CachedStandardIcon(style, QStyle::SP_ComputerIcon);
    // Value nodes are added with image 5 and get the plain file icon here.
    default: return CachedStandardIcon(style, QStyle::SP_FileIcon);
  }
}

// The state image (blank for 0) stands before the node's own image.
QIcon NodeIcon(int image, int state) {
  QPixmap both(32, 16);
  both.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has ended before the pixmap is handed to
    // QIcon.
    QPainter painter(&both);
    // The 12 pixel state mark starts at y 2 to sit centred in the 16 pixel height; the node's
    // image follows at x 15. Both fit the 32 x 16 icon size set on the tree.
    StateIcon(state).paint(&painter, 0, 2, 12, 12);
    ImageIcon(image).paint(&painter, 15, 0, 16, 16);
  }
  return QIcon(both);
}

}  // namespace

TFrameQuickStart::TFrameQuickStart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameQuickStart"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FTreeView = new QTreeWidget(this);
  FTreeView->setObjectName(QStringLiteral("TreeView"));
  FTreeView->setHeaderHidden(true);
  FTreeView->setIconSize(QSize(32, 16));
  FTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
  FTreeView->setSortingEnabled(true);
  FTreeView->sortByColumn(0, Qt::AscendingOrder);
  // The selected project stands out in black on yellow.
  FTreeView->setStyleSheet(QStringLiteral(
      "QTreeView::item:selected { background: rgb(255, 215, 17); color: black; }"));
  layout->addWidget(FTreeView);
  connect(FTreeView, &QTreeWidget::itemDoubleClicked, this, [this] { TreeViewDblClick(); });
  // The root and the projects always show their children.
  connect(FTreeView, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    // The signal arrives after the item has closed, so the item is opened again at once. Stations
    // are at level 2 and may stay collapsed.
    if (Level(item) <= 1) FTreeView->expandItem(item);
  });
  FTimer = new QTimer(this);
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, &TFrameQuickStart::TimerTimer);
  // The timer runs from construction on; until Fill has added a root, TimerTimer returns without
  // doing anything.
  FTimer->start();
}

// Counts the steps up to the root: root 0, project 1, station 2, value 3. A null node also gives
// 0, so callers that care must test for null themselves.
int TFrameQuickStart::Level(const QTreeWidgetItem* node) {
  int level = 0;
  for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent()) ++level;
  return level;
}
int TFrameQuickStart::ImageIndex(const QTreeWidgetItem* node) { return node ? node->data(0, RoleImage).toInt() : -1; }
int TFrameQuickStart::StateIndex(const QTreeWidgetItem* node) { return node ? node->data(0, RoleState).toInt() : 0; }

// Reads numbers and ranges from the front of the name until something else turns up. "1-2 4-5 Fan"
// gives 1 and 2, skips the blank, gives 4 and 5, skips the next blank and stops at "F". Only a
// range lets the loop go on; a single number is the last entry, so "3 4" gives 3 alone.
std::vector<int> TFrameQuickStart::StationNumbers(const QString& name) {
  std::vector<int> stations;
  qsizetype pos = 0;
  for (;;) {
    const long long n = LeadingNumber(name, pos);
    // Covers both a missing number (-1) and a number of 0: neither adds a station, and the
    // stations found so far are kept.
    if (n <= 0) break;
    if (pos >= name.size()) {
      stations.push_back(int(n));
      break;
    }
    if (name[pos] != QLatin1Char('-')) {
      stations.push_back(int(n));
      break;
    }
    ++pos;
    long long m = LeadingNumber(name, pos);
    // A missing upper end counts as 0. As n is at least 1 here, the loop below then adds nothing:
    // "4-Motor" gives no station, and neither does the backward range "5-3".
    if (m < 0) m = 0;
    // A range is at most as long as the numbers a folder name can sensibly hold.
    for (long long s = n; s <= m && stations.size() < 10000; ++s) stations.push_back(int(s));
    while (pos < name.size() && name[pos].unicode() <= ' ') ++pos;
  }
  return stations;
}

// Mixes the bytes in order, with unsigned arithmetic that wraps at 32 bits. For "a" (97) it takes
// 97 * 76963 = 7465411 and 37 * 54059 = 2000183, and their exclusive or is 7302388.
std::uint32_t TFrameQuickStart::StationHash(const QByteArray& name) {
  std::uint32_t h = 37;
  for (char byte : name) {
    // Whether plain char is signed depends on the platform. The casts fix it as signed, so bytes
    // from 0x80 up, as in UTF-8 names with accents, hash the same everywhere: 0xC3 enters as
    // 0xFFFFFFC3.
    const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(byte)));
    h = (c * 76963u) ^ (h * 54059u);
  }
  // 0 is never returned, because a node without RoleHash also reads as 0 and would be taken for a
  // match.
  return h == 0 ? 1041928u : h;
}

// The item's constructor hangs it into the tree, which then owns it. A null parent makes a
// top-level node.
QTreeWidgetItem* TFrameQuickStart::AddNode(QTreeWidgetItem* parent, const QString& caption, int image) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FTreeView);
  node->setText(0, caption);
  node->setData(0, RoleImage, image);
  node->setData(0, RoleState, 0);
  node->setIcon(0, NodeIcon(image, 0));
  // Needs the node to be in its place already, as the level is counted through its parents.
  const int level = Level(node);
  if (level != 1) {
    // Root, stations and values lose the selectable flag and turn gray; TreeViewDblClick relies on
    // this to open projects only.
    node->setFlags(node->flags() & ~Qt::ItemIsSelectable);
    node->setForeground(0, QColor(Qt::gray));
  }
  return node;
}

void TFrameQuickStart::SetStateIndex(QTreeWidgetItem* node, int index) {
  // The timer comes by every second for each station, so an unchanged state must not draw a new
  // icon each time.
  if (StateIndex(node) == index) return;
  node->setData(0, RoleState, index);
  node->setIcon(0, NodeIcon(ImageIndex(node), index));
}

void TFrameQuickStart::Fill(const QString& folder) {
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // Deletes all nodes, so item pointers kept from before a Fill are no longer valid.
  FTreeView->clear();
  QTreeWidgetItem* root = AddNode(nullptr, folder, 0);
  const QDir dir(folder);
  struct TProject {
    long long Key;
    QString Name;
  };
  std::vector<TProject> projects;
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    // The listing includes hidden folders; those hidden by a leading dot are dropped here, while
    // those hidden by an attribute, as on Windows, stay in.
    if (name.startsWith(QLatin1Char('.'))) continue;
    if (!QFileInfo(dir.filePath(name) + QStringLiteral("/Project.vela")).isFile()) continue;
    qsizetype pos = 0;
    const long long key = LeadingNumber(name, pos);
    // A name without a leading number gets key 0, the same as one that starts with 0. The sort
    // below is stable, so equal keys keep the name order of entryList in this list.
    projects.push_back({key < 0 ? 0 : key, name});
  }
  std::stable_sort(projects.begin(), projects.end(),
                   [](const TProject& a, const TProject& b) { return a.Key < b.Key; });
  for (const TProject& project : projects) {
    QTreeWidgetItem* node = AddNode(root, project.Name, 1);
    // The caption must stay the bare number, since TimerTimer builds the station's file name from
    // it.
    for (int station : StationNumbers(project.Name)) AddNode(node, QString::number(station), 3);
  }
  FTreeView->expandAll();
  FTreeView->scrollToItem(root);
  // Pairs with setOverrideCursor at the top. Override cursors stack, so a return added in between
  // would leave the wait cursor on.
  QGuiApplication::restoreOverrideCursor();
}

// With the root "/data/quick" and the project "7_Pump" this gives "/data/quick/7_Pump". It works
// because the root's caption is the whole folder as passed to Fill and a project's caption is its
// bare folder name; changing either caption breaks opening.
QString TFrameQuickStart::NodePath(QTreeWidgetItem* node) const {
  QStringList parts;
  for (QTreeWidgetItem* p = node; p; p = p->parent()) parts.prepend(p->text(0));
  return parts.join(QLatin1Char('/'));
}

void TFrameQuickStart::UpdateStation(const QString& file, QTreeWidgetItem* node) {
  if (!node) return;
  QFile input(file);
  if (!input.exists() || !input.open(QIODevice::ReadOnly)) {
    // Only the state image is cleared; value nodes from earlier reads stay with their last text.
    SetStateIndex(node, 0);
    return;
  }
  // Station files are small; a huge file is not one.
  const QString text = QString::fromUtf8(input.read(1 << 20));
  std::unique_ptr<TJSONObject> object;
  try {
    // The constructor parses the text and throws when it is no JSON object, so the loop below
    // works on a complete object.
    object = std::make_unique<TJSONObject>(text);
  } catch (const TJSONScanner::TError& error) {
    SetStateIndex(node, 0);
    node->setToolTip(0, error.Text());
    return;
  }
  // Removes the message a former failed read may have left.
  node->setToolTip(0, QString());
  for (int i = 0; i < object->Count(); ++i) {
    const QString name = object->Name(i);
    const QString value = object->Value(i);
    if (name == QLatin1String("state")) {
      bool ok = false;
      const int state = value.trimmed().toInt(&ok);
      // A state of "2" gives index 3, the yellow mark; text that is no number gives -1 + 1 = 0,
      // the blank one.
      SetStateIndex(node, (ok ? state : -1) + 1);
      continue;
    }
    const std::uint32_t hash = StationHash(name.toUtf8());
    QTreeWidgetItem* child = nullptr;
    // The node is found by hash because its caption also holds the value, which changes. A known
    // member thus rewrites its node instead of adding one per second.
    for (int c = 0; c < node->childCount() && !child; ++c)
      if (node->child(c)->data(0, RoleHash).toUInt() == hash) child = node->child(c);
    if (!child) {
      child = AddNode(node, QString(), 5);
      child->setData(0, RoleHash, hash);
      // Done only for a new member, so a station the user has collapsed stays collapsed while just
      // its values change.
      node->setExpanded(true);
    }
    child->setText(0, name + QStringLiteral(" = ") + value);
  }
}

// Runs on the GUI thread and reads each station's file on every tick. The path uses the root and
// the station, not the project: station 3 reads "3.json" in the quick-start folder, and two
// projects that both name station 3 show the same file.
void TFrameQuickStart::TimerTimer() {
  if (FTreeView->topLevelItemCount() == 0) return;
  QTreeWidgetItem* root = FTreeView->topLevelItem(0);
  for (int p = 0; p < root->childCount(); ++p) {
    QTreeWidgetItem* project = root->child(p);
    for (int s = 0; s < project->childCount(); ++s) {
      QTreeWidgetItem* station = project->child(s);
      UpdateStation(root->text(0) + QLatin1Char('/') + station->text(0) + QStringLiteral(".json"), station);
    }
  }
}

void TFrameQuickStart::TreeViewDblClick() {
  QTreeWidgetItem* node = FTreeView->currentItem();
  // A station or value can become the current item but not a selected one, so the isSelected test
  // ends the call for them.
  if (!node || !node->isSelected() || ImageIndex(node) == 0) return;
  // Errors of opening are shown; the tree stays as it is.
  try {
    OpenProject(NodePath(node));
  } catch (const TError& error) {
    TError::Show(error);
  } catch (const std::exception& error) {
    // Other exceptions are wrapped into a TError, so that the user sees them in the same way.
    TError::Show(TError(Source, __LINE__, error.what()));
  }
}

void TFrameQuickStart::OpenProject(const QString&) {}

void TFrameQuickStartTabbedGUI::Init(THost host, const QString& folder) {
  FHost = std::move(host);
  Fill(folder);
  // Both sides of the comparison below go through cleanPath, so a trailing or doubled slash does
  // not prevent a match. Without a callback or an open project the path is empty and nothing gets
  // selected.
  const QString current = FHost.ProjectDirectory ? QDir::cleanPath(FHost.ProjectDirectory()) : QString();
  if (current.isEmpty() || TreeView()->topLevelItemCount() == 0) return;
  QTreeWidgetItem* root = TreeView()->topLevelItem(0);
  for (int p = 0; p < root->childCount(); ++p)
    if (QDir::cleanPath(NodePath(root->child(p))) == current) TreeView()->setCurrentItem(root->child(p));
}

void TFrameQuickStartTabbedGUI::OpenProject(const QString& folder) {
  // The run is stopped before the project is opened, so it stays stopped even if the user then
  // cancels.
  if (FHost.StopSimulation) FHost.StopSimulation();
  if (!FHost.OpenProject || !FHost.OpenProject(folder)) return;
  if (FHost.Rebuild) FHost.Rebuild();
  // Starting a running timer restarts its interval, so the next read of the stations comes a full
  // second after the project has opened.
  Timer()->start();
}
