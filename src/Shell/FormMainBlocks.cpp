// The Model page of the main window: the buttons that add a block to the model's top
// level. Each asks for a name (a free one from the name pool is proposed) and adds a
// block of its class with its window open; the project is then marked modified. The
// Library button takes its block from the library dialog, as the project browser does.
#include "Shell/FormMain.h"

#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Shell/ButtonBarPanel.h"
#include "Frames/FrameProject.h"
#include "Shell/MainModel.h"
#include "Base/ModalAnswerer.h"

#include <QIcon>
#include <QPixmap>
#include <QPainter>
#include <QBoxLayout>
#include <QInputDialog>
#include <QPushButton>
#include <QStyle>

#include <exception>

namespace {

// A line chart over its axes: the glyph of the chart block (the platform has none).
QIcon ChartGlyph(const QColor& ink) {
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 1.5));
  p.drawLine(QPointF(3, 2), QPointF(3, 21));
  p.drawLine(QPointF(3, 21), QPointF(22, 21));
  p.setPen(QPen(QColor(30, 60, 200), 2));
  p.drawPolyline(QPolygonF({QPointF(4, 18), QPointF(9, 9), QPointF(13, 14), QPointF(17, 5), QPointF(21, 8)}));
  p.setPen(QPen(QColor(200, 40, 40), 1.5));
  p.drawLine(QPointF(4, 12), QPointF(21, 12));
  return QIcon(pixmap);
}

}  // namespace

void TFormMain::BuildModelButtons(TButtonBarPanel* panel) {
  auto add = [&](const char* name, const char* caption, const char* hint, int icon) {
    QPushButton* button = panel->AddButton(name, QString::fromUtf8(caption), QString::fromUtf8(hint), icon);
    button->setEnabled(false);
    return button;
  };
  connect(add("ButtonGlobalBlockEditor", "Editor", "New Lua editor block", QStyle::SP_FileDialogDetailedView),
          &QPushButton::clicked, this, &TFormMain::ButtonGlobalBlockEditorClick);
  connect(add("ButtonGlobalBlockDiagram", "Diagram", "New diagram block", QStyle::SP_FileDialogContentsView),
          &QPushButton::clicked, this, &TFormMain::ButtonGlobalBlockDiagramClick);
  connect(add("ButtonGlobalBlockSubSystem", "Subsystem", "New subsystem block", QStyle::SP_DirIcon),
          &QPushButton::clicked, this, &TFormMain::ButtonGlobalBlockSubSystemClick);
  connect(add("ButtonGlobalBlockLibrary", "Library", "New block from a library", QStyle::SP_DriveNetIcon),
          &QPushButton::clicked, this, &TFormMain::ButtonGlobalBlockLibraryClick);
  // Blocks that show a run's values: a chart and a table.
  const auto addKind = [&](const char* name, const char* caption, const char* hint, int icon, const char* proposal,
                           const char* title, const char* className) {
    connect(add(name, caption, hint, icon), &QPushButton::clicked, this,
            [this, proposal, title, className] { NewTopLevelBlock(proposal, title, className); });
  };
  addKind("ButtonGlobalBlockChart", "Chart", "New chart block", QStyle::SP_FileDialogInfoView, "Chart", "New Chart",
          "ChartShow");
  if (auto* chart = panel->findChild<QPushButton*>(QStringLiteral("ButtonGlobalBlockChart")))
    chart->setIcon(ChartGlyph(chart->palette().color(QPalette::WindowText)));
  addKind("ButtonGlobalBlockTable", "Table", "New table block", QStyle::SP_FileDialogListView, "Table", "New Table",
          "TableShow");
}

void TFormMain::NewTopLevelBlock(const char* proposal, const char* caption, const char* className) {
  try {
    QInputDialog dialog(this);
    dialog.setWindowTitle(QString::fromUtf8(caption));
    dialog.setLabelText(QStringLiteral("Name"));
    dialog.setTextValue(QString::fromStdString(GetNamePool().MakeUnique(proposal)));
    if (ExecModal(dialog) != QDialog::Accepted) return;
    const QString name = dialog.textValue().trimmed();
    if (name.isEmpty()) return;
    FModel->AddTopLevelBlock(className, name.toStdString());
    update();
  } catch (...) {
    ShowError(std::current_exception());
  }
}

void TFormMain::ButtonGlobalBlockEditorClick() { NewTopLevelBlock("luaeditor", "New LuaEditor", "LuaEditor"); }

void TFormMain::ButtonGlobalBlockDiagramClick() { NewTopLevelBlock("ShowDiagram", "New Diagram", "ShowDiagram"); }

void TFormMain::ButtonGlobalBlockSubSystemClick() {
  NewTopLevelBlock("ShowSubsystem", "New Subsystem", "ShowSubSystem");
}

void TFormMain::ButtonGlobalBlockLibraryClick() {
  if (FFrameProject) FFrameProject->NewLibraryBlock();
}
