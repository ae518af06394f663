// The library browser's dialogs (see LibraryFrm.h): the installer of a dropped archive
// and the library search.

#include "Libraries/LibraryFrm.h"

#include "Base/ModalAnswerer.h"
#include "Libraries/LibraryInstallDlg.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) files << (url.isLocalFile() ? url.toLocalFile() : QString());
  return files;
}
}  // namespace

void TFrameLibrary::dragEnterEvent(QDragEnterEvent* event) {
  if (TDialogLibraryInstall::AcceptsDrop(DroppedFiles(event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFrameLibrary::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  if (!TDialogLibraryInstall::AcceptsDrop(files)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  InstallArchive(files.front());
}

void TFrameLibrary::InstallArchive(const QString& fileName) {
  {
    TDialogLibraryInstall dialog(this, fileName, FFolder);
    ExecModal(dialog);
  }
  RefreshTree();
}
