// The editor dialog: Save only for a loaded, changed file; the text as LF source.
#include "Dialogs/DialogMemoEdit.h"

#include "Core/Utils.h"
#include "DialogsTestSupport.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(DialogMemoEdit, ATextGivenByTheCallerNeverEnablesSave) {
  TDialogMemoEdit dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Editor"));
  dialog.SetText(QStringLiteral("a = 1\r\nb = 2"));
  dialog.Editor()->insertPlainText(QStringLiteral("-- typed\n"));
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
  EXPECT_EQ(dialog.GetSource(), "x = 1\ny = 2\n");
  EXPECT_FALSE(dialog.SaveButton()->isEnabled());
  dialog.GotoLine(2, true);
  dialog.Editor()->textCursor().insertText(QStringLiteral("y = 3"));
  EXPECT_TRUE(dialog.SaveButton()->isEnabled());
  dialog.SaveButton()->click();
  EXPECT_EQ(ReadTextFile(file), "x = 1\ny = 3\n");
  EXPECT_FALSE(dialog.SaveButton()->isEnabled());

  TDialogMemoEdit viewer(nullptr);
  viewer.ShowFile(file);
  viewer.Editor()->insertPlainText(QStringLiteral("z"));
  EXPECT_FALSE(viewer.SaveButton()->isEnabled()) << "a file only shown has no name to save to";
}

TEST(DialogMemoEdit, AMissingFileIsAnError) {
  TDialogMemoEdit dialog(nullptr);
  EXPECT_THROW(dialog.LoadFromFile(QStringLiteral("/nonexistent/vela/file.lua")), TError);
  EXPECT_TRUE(dialog.FileName().isEmpty());
}

}  // namespace
