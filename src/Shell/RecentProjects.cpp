/*
 * Turns the directory history into menu entries that open a project, each with an icon for the age
 * of its project file. RecentProjects drops folders without that file and gives the others an icon
 * index, which FillRecentProjectsMenu looks up in the shared list of AgeIcons. The index range of
 * AgeIconIndex and the length of that list must therefore change together. Folders that the
 * history refused take a separate path: they are taken out of it and worded as one notice.
 */
#include "Shell/RecentProjects.h"

#include "Base/DirectoryHistory.h"
#include "Core/Error.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

// The tests run from old to young, so the first match decides. From 1 to 5 days the whole days
// count: 2.7 days gives 4 + 2 = 6. Half a day gives 3, and anything younger 0, including a
// negative age from a file time in the future.
int AgeIconIndex(double ageDays) {
  if (ageDays >= 365) return 11;
  if (ageDays >= 30) return 10;
  if (ageDays > 5) return 9;
  if (ageDays >= 1) return 4 + int(ageDays);
  if (ageDays >= 0.5) return 3;
  return 0;
}

QList<TRecentProject> RecentProjects(const QStringList& history, const QDateTime& now) {
  QList<TRecentProject> entries;
  for (const QString& folder : history) {
    const QFileInfo file(QDir(folder).filePath(QStringLiteral("Project.vela")));
    if (!file.isFile()) continue;
    const QDateTime stamp = file.lastModified();
    if (!stamp.isValid()) continue;
    const double days = double(stamp.msecsTo(now)) / (24.0 * 3600.0 * 1000.0);
    entries.append({folder, AgeIconIndex(days)});
  }
  return entries;
}

// Drawn once, on the first call, and shared afterwards. Pixmaps need the GUI application, so do
// not call this before it exists.
const QList<QIcon>& AgeIcons() {
  // A clock face whose filled share and colour grow with the age.
  static const QList<QIcon> icons = [] {
    QList<QIcon> list;
    for (int i = 0; i < 12; ++i) {
      QPixmap pixmap(16, 16);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      const QColor fresh(0x20, 0xB0, 0x40);
      const QColor old(0x90, 0x90, 0x90);
      const double t = i / 11.0;
      const QColor fill(int(fresh.red() + (old.red() - fresh.red()) * t),
                        int(fresh.green() + (old.green() - fresh.green()) * t),
                        int(fresh.blue() + (old.blue() - fresh.blue()) * t));
      painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
      painter.setBrush(Qt::white);
      painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      // Qt counts pie angles in sixteenths of a degree: 90 * 16 starts at twelve o'clock and a
      // negative span runs clockwise. Index 2 fills 3/12, a span of -1440 or a quarter; index 11
      // fills the whole face.
      painter.drawPie(QRectF(2.5, 2.5, 11, 11), 90 * 16, -int(360 * 16 * (i + 1) / 12.0));
      painter.end();
      list.append(QIcon(pixmap));
    }
    return list;
  }();
  return icons;
}

void FillRecentProjectsMenu(QMenu* menu, const QList<TRecentProject>& entries,
                            const std::function<void(const QString& folder)>& open) {
  menu->clear();
  menu->addSeparator();
  const QList<QIcon>& icons = AgeIcons();
  for (const TRecentProject& entry : entries) {
    // The folder itself is opened, not the caption, whose "&" is doubled for the menu.
    const QString folder = entry.Folder;
    QAction* item = menu->addAction(icons.value(entry.Icon), QString(folder).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // The function and the folder are captured by value, since both the parameter and the loop
    // variable are gone when the user clicks.
    QObject::connect(item, &QAction::triggered, menu, [open, folder] { open(folder); });
  }
}

QStringList TakeDroppedRecentProjects(TDirectoryHistory& history) {
  QStringList dropped = history.TakeRefused();
  // A text that is no project folder enters nothing, but the section is written as the
  // entries stand, and the keys of the dropped folders go with it.
  if (!dropped.isEmpty()) history.Add(QString());
  return dropped;
}

TError DroppedRecentProjectsNotice(const QStringList& dropped) {
  TError notice("Shell\\RecentProjects", __LINE__, dropped.join(QStringLiteral("\n\n")));
  notice.SetKind(TError::TKind::Notice, "Recent projects");
  return notice;
}
