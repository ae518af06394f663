#pragma once
// TDialogNewProject: asks where a project folder is to be made: a parent folder and a
// folder name, which together give the project path. The same window serves "Save as"
// for an open project. It only proposes a free name and lets the user choose the parent
// folder; making the folder and saving belong to the caller, who takes GetProjectPath
// after OK.
//
// Free names: a name that is taken gets a number. A name that already ends in a blank
// and a number goes on counting from that number ("X 12" -> "X 13"); any other name
// gets " 1", " 2", ... ("New project" -> "New project 1").
//
// GUI thread only; shown modally through ExecModal.

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class TDialogNewProject : public QDialog {
  Q_OBJECT

public:
  // New project: starts from path (the current folder when empty), or from the folder
  // that holds the project that path lies in, with an empty name. Save as: the parent
  // folder of path and its last component as the name.
  TDialogNewProject(QWidget* owner, const QString& path, bool newProject);
  // A new project with a proposed name in a folder (the current folder when empty).
  TDialogNewProject(QWidget* owner, const QString& name, const QString& folder);

  // The directory and the name joined; a name that is an absolute path wins.
  QString GetProjectPath() const;
  bool IsNewProject() const { return FNewProject; }

  // Makes the name free in the chosen folder (see above); an empty name becomes
  // "New project". A folder that does not exist changes no name but an empty one.
  void MakeUniqueName();
  // Asks for a folder; a chosen folder goes into the directory edit, then the name is
  // made free again. Cancelling changes nothing.
  void ButtonBrowseFolderClick();

  // The folder drop-down under the directory edit: the chain of folders of the edit's
  // text ("/" or "." at the root), the last one selected. A click on a folder of the
  // chain lists its sub-folders (without hidden ones); a double click makes a folder the
  // directory. Closing it leaves the directory as before, or as double-clicked.
  void EditDirectoryDropDown();
  void EditDirectoryDropUp();
  void TreeItemClicked(QTreeWidgetItem* item);
  void TreeItemDoubleClicked(QTreeWidgetItem* item);
  // The folder path of a node of the drop-down.
  static QString NodePath(const QTreeWidgetItem* item);
  QTreeWidget* FolderTree() const { return FTree; }
  QToolButton* ButtonDropDown() const { return FButtonDropDown; }

  QComboBox* ComboBoxType() const { return FComboBoxType; }
  QLineEdit* EditDirectory() const { return FEditDirectory; }
  QLineEdit* EditName() const { return FEditName; }
  QToolButton* ButtonBrowseFolder() const { return FButtonBrowseFolder; }
  QPushButton* ButtonOk() const { return FButtonOk; }
  QPushButton* ButtonCancel() const { return FButtonCancel; }

private:
  void Build();

  bool FNewProject;
  QComboBox* FComboBoxType = nullptr;
  QLineEdit* FEditDirectory = nullptr;
  QLineEdit* FEditName = nullptr;
  QToolButton* FButtonBrowseFolder = nullptr;
  QToolButton* FButtonDropDown = nullptr;
  QTreeWidget* FTree = nullptr;
  QString FHint;
  QPushButton* FButtonOk = nullptr;
  QPushButton* FButtonCancel = nullptr;
};

// Walks from folder upwards as long as the folders exist; the first that holds
// "Project.vela", or an empty text.
QString FindProjectFolder(const QString& folder);

// A name that no file or folder in folder carries, made from name as described above.
// name itself when it is free.
QString UniqueFolderName(const QString& folder, const QString& name);
