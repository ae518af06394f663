#pragma once
// TDirectoryHistory: the project folders used last, newest first, at most ten, kept
// across program runs in the settings file's section DirectoryHistory under the keys
// "0" to "9". Every entry is a folder that held "Project.vela" when it was entered; two
// entries never differ only in letter case. The main window's folder box, its recent
// projects menu and the project panel show it; the start project comes from it.
//
// GUI thread only.

#include <QStringList>

class QComboBox;
class TIniFile;

class TDirectoryHistory {
public:
  static constexpr int MaximumCount = 10;

  // Reads keys "0" to "9"; empty, repeated, missing folders and folders without the
  // project file drop out, so gaps close up. So do the folders of Save as copies
  // (FolderCopyOnPath), which are noted for TakeRefused.
  explicit TDirectoryHistory(TIniFile& settings);

  // Moves or enters a project folder at the front (dropping the oldest beyond ten) and
  // writes the section: keys "0" to count - 1 hold the entries, every other key of the
  // section is removed. A text that is no project folder changes no entry, but the
  // section is still written.
  void Add(const QString& folder);
  // The newest entry, empty when there is none.
  QString Latest() const;
  const QStringList& Entries() const { return FEntries; }
  // The box's items become the entries, its text the newest (empty when none).
  void FillComboBox(QComboBox* box) const;
  // For each folder of a Save as copy that reading the section dropped, what it is
  // ("'<folder>' is dropped from the recent projects: " and FolderCopyWords), once:
  // the start tells the user, as an entry that is simply gone would leave them
  // wondering where the project went.
  QStringList TakeRefused();

private:
  void Write();

  TIniFile& FSettings;
  QStringList FEntries;
  QStringList FRefused;
};

// The program's one directory history, over the settings file of the environment,
// made on first use and made again when the environment's settings file changed.
TDirectoryHistory& GetDirectoryHistory();

// True when the folder exists and holds "Project.vela", and neither is nor lies in the
// hidden folder of a folder copy (FolderCopyOnPath), which a copy killed on its way may
// leave.
bool IsProjectFolder(const QString& folder);
