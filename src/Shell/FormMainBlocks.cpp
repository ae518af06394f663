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

#include <QBoxLayout>
#include <QInputDialog>
#include <QPushButton>
#include <QStyle>

#include <exception>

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
