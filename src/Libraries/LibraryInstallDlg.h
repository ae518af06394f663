#pragma once
// TDialogLibraryInstall: installs the blocks of a library zip archive into the Library
// folder. The list shows every block of the archive with its time stamp in the archive
// and in the installed copy and which one is newer; the ticked blocks are installed
// ("Install %d block%s") all or none, and the pop-up menu starts the file comparison
// tool on a block. Opened with an archive (dropped on the library browser) or without
// one (Tools "Install library..."), in which case a ".zip" file dropped onto the dialog
// is shown. Nothing of an archive runs: blocks are written as files only.
//
// GUI thread only.

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QWidget;
class TLibraryArchive;

class TDialogLibraryInstall : public QDialog {
  Q_OBJECT

public:
  // fileName empty: the dialog waits for a dropped archive.
  TDialogLibraryInstall(QWidget* owner, const QString& fileName, const QString& libraryFolder = QString());
  ~TDialogLibraryInstall() override;

  // Reads the archive of FileName again (errors are shown, the list stays empty).
  void ReadArchive();
  void SetFileName(const QString& fileName) { FFileName = fileName; }
  const QString& FileName() const { return FFileName; }
  void ButtonAllBlocksClick();
  void ButtonNoneBlocksClick();
  void ButtonInvertBlockClick();
  void ButtonUpdateSelectedBlocksClick();
  void MenuItemDiffToolClick();
  // The drop rule: exactly one local file whose name ends in ".zip" (lower case).
  static bool AcceptsDrop(const QStringList& files);
  // Enables the install button and sets its caption from the ticks.
  void UpdateControls();

  QTreeWidget* ListViewBlocks() const { return FList; }
  QPushButton* InstallButton() const { return FInstall; }
  QMenu* PopupMenu() const { return FPopup; }
  // The archive's contents of the rows, in row order.
  const std::vector<std::string>& Sources() const { return FSources; }

protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  QString FFileName;
  QString FLibraryFolder;
  QString FFolderName;
  std::unique_ptr<TLibraryArchive> FArchive;
  std::vector<std::string> FSources;
  QWidget* FPanelBack = nullptr;
  QLabel* FHint = nullptr;
  QTreeWidget* FList = nullptr;
  QPushButton* FInstall = nullptr;
  QMenu* FPopup = nullptr;
  bool FAcceptDrops = false;
};
