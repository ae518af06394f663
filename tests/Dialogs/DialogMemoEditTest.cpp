// The editor dialog: the code editor frame inside, Save only for a loaded, changed file,
// the GUI bookmarks set on Save, the text as LF source.
#include "Dialogs/DialogMemoEdit.h"

#include "Core/Utils.h"
#include "DialogsTestSupport.h"
#include "Frames/FrameAdvMemo.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <Qsci/qsciscintilla.h>

#include <gtest/gtest.h>

namespace {

TEST(DialogMemoEdit, TheEditorIsTheCodeEditorFrameWithTheLiveCheck) {
  TDialogMemoEdit dialog(nullptr);
  ASSERT_NE(dialog.FrameAdvMemo(), nullptr);
  EXPECT_EQ(dialog.FrameAdvMemo()->SyntaxKind(), TFrameAdvMemo::SyntaxLua);
  EXPECT_EQ(dialog.Editor(), dialog.FrameAdvMemo()->MemoEdit());
  dialog.SetText(QStringLiteral("x = 1\nlocal = 2\n"));
  EXPECT_FALSE(dialog.FrameAdvMemo()->LiveCheck());
  EXPECT_EQ(dialog.FrameAdvMemo()->ErrorLine(), 2);
}

TEST(DialogMemoEdit, ATextGivenByTheCallerNeverEnablesSave) {
  TDialogMemoEdit dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Editor"));
  // The text mixes in a CRLF and has no line end at its close. GetSource must return it without
  // any CR, and AddLine must still put "c = 3" on a line of its own.
  dialog.SetText(QStringLiteral("a = 1\r\nb = 2"));
  dialog.Editor()->insert(QStringLiteral("-- typed\n"));
  // No event loop runs here, so the idle handler that updates the Save button is called by hand.
  dialog.ApplicationEventsIdle();
  EXPECT_TRUE(dialog.IsModified());
  EXPECT_FALSE(dialog.SaveButton()->isEnabled());
  dialog.AddLine(QStringLiteral("c = 3"));
  EXPECT_EQ(dialog.GetSource().find('\r'), std::string::npos);
  EXPECT_NE(dialog.GetSource().find("\nc = 3"), std::string::npos);
}

TEST(DialogMemoEdit, ALoadedFileIsSavedOnlyWhenChanged) {
  QTemporaryDir temp;
  const QString file = temp.path() + "/script.lua";
  ASSERT_TRUE(WriteTextFile(file, "x = 1\r\ny = 2\r\n"));
  TDialogMemoEdit dialog(nullptr);
  dialog.LoadFromFile(file);
  // Line ends are turned into LF on loading. That alone doesn't count as a change, so Save stays
  // disabled; the CRLF in the file is only replaced when a real edit is saved.
  EXPECT_EQ(dialog.GetSource(), "x = 1\ny = 2\n");
  EXPECT_FALSE(dialog.SaveButton()->isEnabled());
  dialog.GotoLine(2, true);
  EXPECT_EQ(dialog.FrameAdvMemo()->ActiveLine(), 2);
  dialog.Editor()->setSelection(1, 0, 1, 5);
  dialog.Editor()->replaceSelectedText(QStringLiteral("y = 3"));
  dialog.ApplicationEventsIdle();
  EXPECT_TRUE(dialog.SaveButton()->isEnabled());
  dialog.SaveButton()->click();
  EXPECT_EQ(ReadTextFile(file), "x = 1\ny = 3\n");
  EXPECT_FALSE(dialog.SaveButton()->isEnabled());

  TDialogMemoEdit viewer(nullptr);
  viewer.ShowFile(file);
  viewer.Editor()->insert(QStringLiteral("z"));
  viewer.ApplicationEventsIdle();
  EXPECT_FALSE(viewer.SaveButton()->isEnabled()) << "a file only shown has no name to save to";
}

TEST(DialogMemoEdit, SaveSetsTheGUIBookmarksBeforeWriting) {
  QTemporaryDir temp;
  const QString file = temp.path() + "/block.lua";
  ASSERT_TRUE(WriteTextFile(file, "open = function()\n  gui.add('Edit', 'k')\nend\n"));
  TDialogMemoEdit dialog(nullptr);
  dialog.LoadFromFile(file);
  // 0 means that the bookmark isn't set: loading alone doesn't place it.
  EXPECT_EQ(dialog.FrameAdvMemo()->FindBookmarkLine(6), 0);
  dialog.Editor()->insert(QStringLiteral("-- x\n"));
  dialog.ButtonSaveClick();
  EXPECT_EQ(dialog.FrameAdvMemo()->FindBookmarkLine(6), 3);
  EXPECT_EQ(ReadTextFile(file), "-- x\nopen = function()\n  gui.add('Edit', 'k')\nend\n");
}

TEST(DialogMemoEdit, AMissingFileIsAnError) {
  TDialogMemoEdit dialog(nullptr);
  EXPECT_THROW(dialog.LoadFromFile(QStringLiteral("/nonexistent/vela/file.lua")), TError);
  // A failed load must leave no file name behind, or the dialog would take the missing file for a
  // loaded one.
  EXPECT_TRUE(dialog.FileName().isEmpty());
}

}  // namespace
