// The shell's side of the injector library: the progress window's rows named by
// handles, the FAT image's tree window, and the library made by its class name.
#include "Shell/GeneratorInjectorProgress.h"

#include "Base/ModalAnswerer.h"
#include "Dialogs/DialogTreeView.h"
#include "Lua/LuaLibrary.h"
#include "Shell/FormGenerator.h"
#include "Shell/InjectorWindows.h"
#include "Shell/ScriptLibraries.h"
#include "Targets/FATDrive.h"
#include "Targets/InjectorServices.h"
#include "common/ControlImage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Delivers the posted deferred deletions right after the close, since the tests run no event loop
// that would do it. The form counts as gone when this returns, so the pointer must not be used
// afterwards.
void CloseWindow(TFormGenerator* form) {
  form->SetState(TFormGenerator::StateStayOpen);
  form->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(GeneratorInjectorProgress, ScriptRowsAreNamedByHandlesOfTheirOwnKind) {
  TFormGenerator* form = TFormGenerator::Open();
  ASSERT_NE(form, nullptr);
  TGeneratorInjectorProgress progress(*form);
  const int label = progress.AddLabelRow(QStringLiteral("Upload"), 0);
  const int list = progress.AddFileList(QStringLiteral("Files"));
  const int bar = progress.AddProgressBar(QStringLiteral("Bytes"), 10, false);
  // A handle above 0 means a row was made; 0 is the answer once the window is gone, as the end of
  // the test checks.
  EXPECT_GT(label, 0);
  EXPECT_NE(label, list);
  progress.SetLabel(label, QStringLiteral("Upload to"));
  progress.AppendLabel(label, QStringLiteral(" host"));
  progress.AddFile(list, QStringLiteral("/tmp/a.lua"), QStringLiteral("note"));
  progress.SetProgressBar(bar, 4);
  // Handles of another kind and unknown handles change nothing.
  progress.SetProgressBar(label, 9);
  // The bar's handle names no file list, so the one combo box below must still hold only a.lua.
  progress.AddFile(bar, QStringLiteral("/x"), QString());
  progress.SetLabel(999, QStringLiteral("forged"));
  progress.AddLog(QStringLiteral("line"));
  const QList<QLabel*> labels = form->Rows()->findChildren<QLabel*>();
  bool found = false;
  // Both parts must be found in the same label, which shows that AppendLabel kept the text
  // SetLabel had put there.
  for (QLabel* l : labels)
    found = found || (l->text().contains(QStringLiteral("Upload to")) && l->text().contains(QStringLiteral("host")));
  EXPECT_TRUE(found);
  const QList<QComboBox*> lists = form->Rows()->findChildren<QComboBox*>();
  ASSERT_EQ(lists.size(), 1);
  EXPECT_EQ(lists[0]->count(), 1);
  const QList<QProgressBar*> bars = form->Rows()->findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 1);
  // The value is still 4: the 9 sent with the label's handle did not reach the bar.
  EXPECT_EQ(bars[0]->value(), 4);
  EXPECT_TRUE(form->Log().contains(QStringLiteral("line")));
  // From here on only progress may be used, because form no longer points to a living window.
  CloseWindow(form);
  // The window is gone: the calls do nothing and new rows get no handle.
  progress.SetLabel(label, QStringLiteral("late"));
  EXPECT_EQ(progress.AddLabelRow(QStringLiteral("late"), 0), 0);
  EXPECT_FALSE(progress.IsStopRequested());
}

TEST(InjectorWindows, TheFatImageTreeShowsEveryNodeExpandedUnderItsCaption) {
  TFatFsImage image(2880);
  image.Format();
  image.MakeDirectory(QStringLiteral("0:/lib"));
  image.WriteFile(QStringLiteral("0:/lib/filter.lua"), "return {}");
  image.WriteFile(QStringLiteral("0:/startup.lua"), "print(1)");
  // The blanks and the length do not fit a short 8.3 name, so the count below also checks that a
  // long name gives one item and not several.
  image.WriteFile(QStringLiteral("0:/A long name of a data file.bin"), std::string(3000, 'x'));
  QString caption;
  int items = 0;
  bool expanded = true;
  // Runs while ShowTree waits for its dialog and fills the captured variables, so they are ready
  // when ShowTree returns. False for a dialog that is not the tree window leaves it unanswered
  // here.
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    auto* tree = dynamic_cast<TDialogTreeView*>(&dialog);
    if (!tree) return false;
    caption = dialog.windowTitle();
    // The iterator walks the whole tree and not only the top level, so filter.lua inside lib is
    // counted too.
    for (QTreeWidgetItemIterator it(tree->TreeView()); *it; ++it) {
      ++items;
      // Only nodes with children are checked, as a leaf has nothing to expand. One collapsed node
      // turns the result false for good.
      if ((*it)->childCount() > 0) expanded = expanded && (*it)->isExpanded();
    }
    SaveControlImageOf(dialog);
    // Closes the dialog; the caption and items must be read before this.
    dialog.reject();
    return true;
  });
  ShellInjectorWindows().ShowTree(QStringLiteral("Content of FatFs image"), image.Directory(QStringLiteral("0:")));
  EXPECT_EQ(answerer.Calls(), 1);
  EXPECT_EQ(caption, "Content of FatFs image");
  EXPECT_EQ(items, 5);  // the label, lib, filter.lua, startup.lua and the long name
  EXPECT_TRUE(expanded);
}

TEST(InjectorWindows, TheInjectorLibraryIsMadeByItsClassNameAndItsServiceRegistered) {
  std::unique_ptr<TLuaLibrary> library(CreateScriptLibrary("Injector"));
  EXPECT_NE(library, nullptr);
  {
    // The registration lasts for this block only. The addresses are compared inside and after it,
    // so the test sees both that the shell's object is put in place and that it is taken out
    // again.
    TRunLibraryRegistration registration;
    EXPECT_EQ(&TargetsServices::InjectorWindows(), &ShellInjectorWindows());
  }
  EXPECT_NE(&TargetsServices::InjectorWindows(), &ShellInjectorWindows());
  // Without a main window there is no project whose flags a script could touch.
  EXPECT_EQ(ShellInjectorWindows().ProjectFlags(), nullptr);
}

}  // namespace
