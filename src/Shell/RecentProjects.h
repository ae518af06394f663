#pragma once
// The recent-projects menu of the main window: one item per folder of the directory
// history that still holds "Project.vela", captioned with the folder and marked with an
// icon for the age of its project file, below a leading separator.
//
// Age icons, from the age in days, tested in this order: 365 or more 11; 30 or more 10;
// more than 5 9; 1 or more 4 + the whole days (5 to 9); half a day or more 3; less 0.
//
// GUI thread only (the menu and the icons).

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class TDirectoryHistory;
class TError;

struct TRecentProject {
  QString Folder;
  int Icon = 0;
  bool operator==(const TRecentProject&) const = default;
};

int AgeIconIndex(double ageDays);

// The history's folders that hold a project file with a readable time, in history
// order, each with its age icon at the time now.
QList<TRecentProject> RecentProjects(const QStringList& history, const QDateTime& now);

// The twelve age icons, fresh to old (made once).
const QList<QIcon>& AgeIcons();

// Empties the menu and fills it: a separator, then one item per entry; choosing an
// item calls open with its folder.
void FillRecentProjectsMenu(QMenu* menu, const QList<TRecentProject>& entries,
                            const std::function<void(const QString& folder)>& open);

// For each recent project that reading the history dropped as the folder of a Save as
// copy, what it is (TDirectoryHistory::TakeRefused), once; the history's section of the
// settings is written anew without them, so that the next start neither finds them nor
// says so again.
QStringList TakeDroppedRecentProjects(TDirectoryHistory& history);

// The notice of the dropped recent projects (TakeDroppedRecentProjects' texts, one
// paragraph each): what became of the user's list is no fault of the program, so it
// shows as an information box captioned "Recent projects", without a place in the
// source (TError::TKind::Notice).
TError DroppedRecentProjectsNotice(const QStringList& dropped);
