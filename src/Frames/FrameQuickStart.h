#pragma once
// TFrameQuickStart: a quick-start folder as a tree. The folder is the root; below it each
// sub-folder that holds "Project.vela" (names beginning with "." skipped); below each
// project the numbered stations its name gives ("3-5 Motor": 3, 4 and 5; "7_Pump": 7;
// "Demo": none); below a station one node "name = value" per member of its state file.
//
// A station's state file is "<number>.json" in the quick-start folder, a JSON object read
// once a second: the member "state" picks the station's state image (its number + 1; not
// a number gives 0), every other member fills a value node kept by the hash of its name.
// A missing file clears the state image; a file that is no JSON object does too and puts
// the reader's message into the station's tool tip.
//
// Only projects can be selected; the root and the projects cannot be collapsed. A double
// click on a selected project calls OpenProject with its folder, which does nothing here:
// TFrameQuickStartTabbedGUI opens it.
//
// GUI thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TFrameQuickStart : public QWidget {
  Q_OBJECT

public:
  explicit TFrameQuickStart(QWidget* parent = nullptr);

  // Rebuilds the tree for the folder, expands everything and shows the root.
  void Fill(const QString& folder);
  // The folder of a node: the captions from the root down to the node joined with "/".
  QString NodePath(QTreeWidgetItem* node) const;
  // Reads one station file into the station's node.
  void UpdateStation(const QString& file, QTreeWidgetItem* node);
  virtual void OpenProject(const QString& folder);

  // The stations a project folder's name gives, in order.
  static std::vector<int> StationNumbers(const QString& name);
  // The key of a value node: the hash of the member's name (UTF-8 bytes).
  static std::uint32_t StationHash(const QByteArray& name);
  // The node's level (0 root), image index and state image index (stations).
  static int Level(const QTreeWidgetItem* node);
  static int ImageIndex(const QTreeWidgetItem* node);
  static int StateIndex(const QTreeWidgetItem* node);

  QTreeWidget* TreeView() const { return FTreeView; }
  QTimer* Timer() const { return FTimer; }
  void TimerTimer();
  void TreeViewDblClick();

private:
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& caption, int image);
  void SetStateIndex(QTreeWidgetItem* node, int index);

  QTreeWidget* FTreeView;
  QTimer* FTimer;
};

// The quick start beside the tabbed GUI (and on the main window's Quick start page): a
// double click stops the run, opens the project and, when it opened, rebuilds the
// tabbed GUI's pages. The host does the work of the main window.
class TFrameQuickStartTabbedGUI : public TFrameQuickStart {
  Q_OBJECT

public:
  struct THost {
    std::function<void()> StopSimulation;
    // False when the user cancelled; errors propagate.
    std::function<bool(const QString& folder)> OpenProject;
    // Rebuilds the tabbed GUI's pages (may be empty).
    std::function<void()> Rebuild;
    // The open project's folder.
    std::function<QString()> ProjectDirectory;
  };

  explicit TFrameQuickStartTabbedGUI(QWidget* parent = nullptr) : TFrameQuickStart(parent) {}

  // Remembers the host, fills the tree and selects the open project's node.
  virtual void Init(THost host, const QString& folder);
  void OpenProject(const QString& folder) override;

private:
  THost FHost;
};
