// The library search: blocks found by text (exact case) as children of their library
// nodes with the path expanded, nothing for an empty text, the text remembered, built-in
// blocks passed over without ending the search, shared objects never loaded.
#include "Libraries/LibrarySearchDlg.h"

#include "Core/IniFile.h"
#include "LibraryTestSupport.h"
#include "Libraries/LibraryFrm.h"
#include "common/ControlImage.h"

#include <QLineEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace {

// The hits as "<node path>/<block>", in tree order.
QStringList Hits(QTreeWidget* tree) {
  QStringList hits;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    if ((*it)->data(0, Qt::UserRole).toInt() != 6 || ProxyNodeOf(*it)) continue;
    QString path = (*it)->text(0);
    for (QTreeWidgetItem* up = (*it)->parent(); up && up->parent(); up = up->parent()) path.prepend(up->text(0) + "/");
    hits << path;
  }
  return hits;
}

bool PathExpanded(QTreeWidgetItem* item) {
  for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
    if (!up->isExpanded()) return false;
  return true;
}

TEST(LibrarySearch, FindsBlocksByExactTextAndExpandsTheirPath) {
  TTestLibrary library;
  library.Add("Math/Gain", "local k = 2\n");
  library.Add("Math/Sum", "return 1\n");
  // A built-in kind has no source: it is passed over and the folder searched on.
  library.Add("Other/Builtin", "");
  library.Add("Other/Capital", "Local x\n");
  library.Add("Other/Later", "-- a local helper\n");
  library.Add("Deep/Er/Deepest/Block", "local deep = true\n");
  library.Add("Native/Object.so", "local in the bytes of a shared object\n");
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  TDialogFindLibrary dialog(nullptr, &frame);
  EXPECT_EQ(dialog.Edit()->text(), "local");
  dialog.ButtonFindClick();
  EXPECT_EQ(Hits(dialog.TreeView()), (QStringList{"Deep/Er/Deepest/Block", "Math/Gain", "Other/Later"}));
  for (QTreeWidgetItemIterator it(dialog.TreeView()); *it; ++it)
    if ((*it)->text(0) == "Block") EXPECT_TRUE(PathExpanded(*it));
  EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Native/Object.so.loaded"));

  // Case counts; each search adds its hits again.
  dialog.Edit()->setText("Local");
  dialog.ButtonFindClick();
  EXPECT_EQ(Hits(dialog.TreeView()), (QStringList{"Deep/Er/Deepest/Block", "Math/Gain", "Other/Later", "Other/Capital"}));
  dialog.Edit()->setText("");
  dialog.ButtonFindClick();
  EXPECT_EQ(Hits(dialog.TreeView()).size(), 4);

  dialog.Edit()->setText("deep = true");
  dialog.ButtonFindClick();
  TDialogFindLibrary again(nullptr, &frame);
  EXPECT_EQ(again.Edit()->text(), "deep = true");
  EXPECT_EQ(GetUsul().SettingsFile().ReadString("Find", "Library", ""), "deep = true");
}

}  // namespace

namespace {

TEST(DialogFindLibraryScreenshot, AHitInTheShippedLibrary) {
  TTestLibrary library;
  CopyRepositoryLibrary(library);
  TFrameLibrary frame(nullptr, library.Path());
  frame.Init();
  TDialogFindLibrary dialog(nullptr, &frame);
  dialog.Edit()->setText("k * (u or 0)");
  dialog.ButtonFindClick();
  SaveControlImageOf(dialog);
}

}  // namespace
