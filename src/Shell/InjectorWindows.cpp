/*
 * Lets the injector open and close Lua consoles, show a tree of nodes in a modal dialog and reach
 * the project's flags, with the main window as parent of what it opens. One function-local
 * instance serves the whole program.
 */
#include "Shell/InjectorWindows.h"

#include "Base/ModalAnswerer.h"
#include "Dialogs/DialogLuaConsole.h"
#include "Dialogs/DialogTreeView.h"
#include "Model/Main.h"
#include "Model/Project.h"
#include "Shell/FormMain.h"
#include "Targets/FATDrive.h"
#include "Targets/InjectorServices.h"

#include <QApplication>
#include <QTreeWidget>

namespace {

// Adds the children only, depth first; the caller makes the item for the node itself, as ShowTree
// does for the root.
void AddNodes(QTreeWidgetItem* parent, const TFatTreeNode& node) {
  for (const TFatTreeNode& child : node.Children) {
    auto* item = new QTreeWidgetItem(parent, QStringList{child.Text});
    AddNodes(item, child);
  }
}

class TShellInjectorWindows final : public TInjectorWindowService {
public:
  int OpenLuaConsole(const std::string& name, const std::string& source, int fontColor, int backColor, int width,
                     int height, const std::string& emulation) override {
    auto* console = new TDialogLuaConsole(GetFormMain(), name, source, fontColor, backColor, width, height, emulation);
    console->show();
    // A running count, 1 for the first console, that closing does not lower. CloseLuaConsole goes
    // by window title instead, and closes every visible console that bears it.
    return ++FOpened;
  }

  void CloseLuaConsole(const QString& name) override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<TDialogLuaConsole*>(widget) && widget->isVisible() && widget->windowTitle() == name)
        widget->close();
  }

  void ShowTree(const QString& caption, const TFatTreeNode& root) override {
    TDialogTreeView dialog(GetFormMain());
    dialog.setWindowTitle(caption);
    QTreeWidget* tree = dialog.TreeView();
    // Painting stays off while the items are added and expanded, so a large tree is drawn once.
    tree->setUpdatesEnabled(false);
    auto* top = new QTreeWidgetItem(tree, QStringList{root.Text});
    AddNodes(top, root);
    tree->expandAll();
    tree->setUpdatesEnabled(true);
    ExecModal(dialog);
  }

  // Null without a main window or a core object behind it, so callers must check.
  TFlags* ProjectFlags() override {
    TFormMain* form = GetFormMain();
    TMain* main = form ? form->Main() : nullptr;
    return main ? &main->GetProject().GetSettings().Flags : nullptr;
  }

private:
  int FOpened = 0;
};

}  // namespace

TInjectorWindowService& ShellInjectorWindows() {
  static TShellInjectorWindows windows;
  return windows;
}
