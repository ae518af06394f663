// The Model page of the main window: the buttons that add a block to the model's top
// level. Each asks for a name (a free one from the name pool is proposed) and adds a
// block of its class with its window open; the project is then marked modified. The
// Library button takes its block from the library dialog, as the project browser does.
#include "Shell/FormMain.h"

#include "Core/Error.h"
#include "Core/NamePool.h"
#include "Frames/FrameProject.h"
#include "Shell/MainModel.h"
#include "Shell/Base/ModalAnswerer.h"

#include <QBoxLayout>
#include <QInputDialog>
#include <QPushButton>

#include <exception>

void TFormMain::BuildModelButtons(QWidget* page, QBoxLayout* layout) {
  auto add = [&](const char* name, const char* caption, void (TFormMain::*handler)()) {
    auto* button = new QPushButton(QString::fromUtf8(caption), page);
    button->setObjectName(QString::fromUtf8(name));
    button->setEnabled(false);
    connect(button, &QPushButton::clicked, this, handler);
    layout->addWidget(button);
  };
  add("ButtonGlobalBlockEditor", "Editor", &TFormMain::ButtonGlobalBlockEditorClick);
  add("ButtonGlobalBlockDiagram", "Diagram", &TFormMain::ButtonGlobalBlockDiagramClick);
  add("ButtonGlobalBlockSubSystem", "Subsystem", &TFormMain::ButtonGlobalBlockSubSystemClick);
  add("ButtonGlobalBlockLibrary", "Library", &TFormMain::ButtonGlobalBlockLibraryClick);
  // Blocks that show a run's values: a chart and a table.
  const auto addKind = [&](const char* name, const char* caption, const char* proposal, const char* title,
                           const char* className) {
    auto* button = new QPushButton(QString::fromUtf8(caption), page);
    button->setObjectName(QString::fromUtf8(name));
    button->setEnabled(false);
    connect(button, &QPushButton::clicked, this,
            [this, proposal, title, className] { NewTopLevelBlock(proposal, title, className); });
    layout->addWidget(button);
  };
  addKind("ButtonGlobalBlockChart", "Chart", "Chart", "New Chart", "ChartShow");
  addKind("ButtonGlobalBlockTable", "Table", "Table", "New Table", "TableShow");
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
