// The main window's folder bar (the folder box with its buttons one level up, new folder
// and browse), the projects dropped onto the window, and the dock panel at its foot.
#include "Shell/FormMain.h"
#include "Base/StandardIcons.h"

#include "Base/DirectoryHistory.h"
#include "Base/ModalAnswerer.h"
#include "Core/Utils.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

namespace {

// The dock panel's height while empty and once a control is docked.
constexpr int EmptyDockHeight = 6;
constexpr int DockedHeight = 200;

QStringList DroppedNames(const QMimeData* data) {
  QStringList names;
  if (data && data->hasUrls())
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) names << url.toLocalFile();
  return names;
}

// The splitter above the dock panel: its handle shows only while the dock holds a
// control, whatever the splitter itself would do when it lays out its parts again.
class TDockHandle final : public QSplitterHandle {
public:
  using QSplitterHandle::QSplitterHandle;
  void setVisible(bool visible) override { QSplitterHandle::setVisible(visible && Allowed); }
  bool Allowed = false;
};

class TDockSplitter final : public QSplitter {
public:
  TDockSplitter(QWidget* parent) : QSplitter(Qt::Vertical, parent) {}

protected:
  QSplitterHandle* createHandle() override { return new TDockHandle(orientation(), this); }
};

}  // namespace

bool TFormMain::InputQuery(QWidget* owner, const QString& caption, const QString& prompt, QString& value) {
  QInputDialog box(owner);
  box.setWindowTitle(caption);
  box.setLabelText(prompt);
  box.setTextValue(value);
  if (ExecModal(box) != QDialog::Accepted) return false;
  value = box.textValue();
  return true;
}

// ----------------------------------------------------------------------------
// Folder bar

void TFormMain::BuildFolderBar(QBoxLayout* layout) {
  // Editable, but Enter makes the text the current folder instead of adding an item.
  FComboBoxDirectory->setEditable(true);
  FComboBoxDirectory->setInsertPolicy(QComboBox::NoInsert);
  FComboBoxDirectory->lineEdit()->installEventFilter(this);
  const auto add = [&](const char* name, const char* hint, QStyle::StandardPixmap icon, void (TFormMain::*handler)()) {
    auto* button = new QToolButton(FPanelFolder);
    button->setObjectName(QString::fromUtf8(name));
    button->setToolTip(QString::fromUtf8(hint));
    button->setIcon(CachedStandardIcon(style(), icon));
    button->setAutoRaise(true);
    connect(button, &QToolButton::clicked, this, handler);
    layout->addWidget(button);
  };
  add("ButtonFolderUp", "Folder one level up", QStyle::SP_FileDialogToParent, &TFormMain::ButtonFolderUpClick);
  add("ButtenFolderNew", "Create new folder", QStyle::SP_FileDialogNewFolder, &TFormMain::ButtenFolderNewClick);
  add("ButtonBrowseFolder", "Browse", QStyle::SP_DirOpenIcon, &TFormMain::ButtonBrowseFolderClick);
}

void TFormMain::SetDirectoryAndShow(const QString& folder) {
  SetDirectory(folder);
  // The box names the folder now in use, so that the next step up starts from there.
  FComboBoxDirectory->setEditText(QDir::toNativeSeparators(QDir::currentPath()));
}

void TFormMain::ButtonFolderUpClick() {
  const QString text = QDir::fromNativeSeparators(FComboBoxDirectory->currentText().trimmed());
  if (text.isEmpty()) return;
  // A trailing separator still goes one level up.
  const QString folder = QDir::cleanPath(text);
  const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return;
  SetDirectoryAndShow(slash == 0 ? QStringLiteral("/") : folder.left(slash));
}

void TFormMain::ComboBoxDirectoryKeyPress() {
  const QString text = FComboBoxDirectory->currentText().trimmed();
  if (!text.isEmpty()) SetDirectoryAndShow(QDir::fromNativeSeparators(text));
}

void TFormMain::ButtenFolderNewClick() {
  QString name = QStringLiteral("new folder");
  if (!InputQuery(this, QStringLiteral("New folder"), QStringLiteral("Name"), name)) return;
  name = name.trimmed();
  if (name.isEmpty()) return;
  const QString base = QDir::fromNativeSeparators(FComboBoxDirectory->currentText().trimmed());
  const QString path = QDir(base).filePath(name);
  // Missing parent folders are made too when the plain creation fails.
  if (!QDir().mkdir(path) && !QDir().mkpath(path)) Log(3, QStringLiteral("Can't create folder '") + path + QLatin1Char('\''));
  update();
}

void TFormMain::ButtonBrowseFolderClick() {
  const QString start = QDir::fromNativeSeparators(FComboBoxDirectory->currentText().trimmed());
  QFileDialog dialog(this, QStringLiteral("Select Project Directory"), start);
  dialog.setObjectName(QStringLiteral("SelectProjectDirectory"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SetDirectoryAndShow(dialog.selectedFiles().first());
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (FComboBoxDirectory && watched == FComboBoxDirectory->lineEdit() && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ComboBoxDirectoryKeyPress();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------
// Dropped projects

QString TFormMain::DroppedProject(const QStringList& names) {
  if (names.size() != 1) return {};
  const QFileInfo info(names.first());
  // The hidden folder of a Save as copy is taken too, so that dropping it says what it is.
  if (info.isDir())
    return IsProjectFolder(info.absoluteFilePath()) || !FolderCopyOnPath(info.absoluteFilePath()).isEmpty()
               ? QDir::cleanPath(info.absoluteFilePath())
               : QString();
  if (info.isFile() && info.fileName() == QLatin1String("Project.vela")) return QDir::cleanPath(info.absolutePath());
  return {};
}

bool TFormMain::FormDragAccept(const QStringList& names) {
  // A run works on the model that opening would replace.
  return !DroppedProject(names).isEmpty() && !IsSimulationRunning();
}

void TFormMain::FormDragDrop(const QStringList& names) {
  if (!FormDragAccept(names)) return;
  const QString folder = DroppedProject(names);
  // After the drop has ended: the save-all query must not wait inside the drag.
  QMetaObject::invokeMethod(
      this,
      [this, folder] {
        try {
          OpenProject(folder);
        } catch (...) {
          ShowError(std::current_exception());
        }
      },
      Qt::QueuedConnection);
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (FormDragAccept(DroppedNames(event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
  if (FormDragAccept(DroppedNames(event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFormMain::dropEvent(QDropEvent* event) {
  const QStringList names = DroppedNames(event->mimeData());
  if (!FormDragAccept(names)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  FormDragDrop(names);
}

// ----------------------------------------------------------------------------
// Dock panel

QSplitter* TFormMain::MakeDockSplitter(QWidget* parent) { return new TDockSplitter(parent); }

void TFormMain::PanelDockDockDrop(QWidget* control) {
  if (!control) return;
  control->setParent(FPanelDock);
  FPanelDock->layout()->addWidget(control);
  control->show();
  UpdateDock();
  QList<int> sizes = FSplitterDock->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  FSplitterDock->setSizes({std::max(0, total - DockedHeight), DockedHeight});
}

bool TFormMain::DockHoldsControls() const {
  for (QWidget* child : FPanelDock->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isHidden()) return true;
  return false;
}

void TFormMain::UpdateDock() {
  const bool holds = DockHoldsControls();
  if (auto* handle = dynamic_cast<TDockHandle*>(FSplitterDock->handle(1)); handle && handle->Allowed != holds) {
    handle->Allowed = holds;
    handle->setVisible(holds);
  }
  if (holds) {
    FPanelDock->setMinimumHeight(0);
    FPanelDock->setMaximumHeight(QWIDGETSIZE_MAX);
  } else if (FPanelDock->maximumHeight() != EmptyDockHeight) {
    FPanelDock->setFixedHeight(EmptyDockHeight);
    const QList<int> sizes = FSplitterDock->sizes();
    FSplitterDock->setSizes({std::max(0, sizes.value(0) + sizes.value(1) - EmptyDockHeight), EmptyDockHeight});
  }
}
