#pragma once
// TFrameRunFiles: what the last code generation wrote. The folder tree of the run
// folder above, the files of the folder chosen there below; both lists stay hidden
// until a folder is set. "Show..." (and a double click) shows the chosen file's text,
// for reading; "Open..." opens it with the desktop's application for its type, unless
// it is a program, which is never started from here.
//
// GUI thread only.

#include <QString>
#include <QWidget>

#include <functional>

class QListWidget;
class QMenu;
class QTreeWidget;

class TFrameRunFiles : public QWidget {
  Q_OBJECT

public:
  explicit TFrameRunFiles(QWidget* parent = nullptr);

  // Sets the folder, lists it and shows both lists.
  void SetDirectory(const QString& folder);
  // Re-reads the folder tree and the file list.
  void Refresh();
  const QString& Directory() const { return FDirectory; }
  // The chosen file's path; empty when none.
  QString SelectedFile() const;

  // Shows the selected file's text (set by the shell: the editor dialog, for reading).
  void SetViewFile(std::function<void(const QString&)> view) { FViewFile = std::move(view); }
  void SetOpenFile(std::function<void(const QString&)> open) { FOpenFile = std::move(open); }

  void FileListBoxDblClick();
  void MenuItemRunShowClick();

  QTreeWidget* DirectoryListBox() const { return FDirectoryListBox; }
  QListWidget* FileListBox() const { return FFileListBox; }
  QMenu* PopupMenu() const { return FPopupMenu; }

private:
  void FillFiles();

  QString FDirectory;
  QTreeWidget* FDirectoryListBox;
  QListWidget* FFileListBox;
  QMenu* FPopupMenu;
  std::function<void(const QString&)> FViewFile;
  std::function<void(const QString&)> FOpenFile;
};
