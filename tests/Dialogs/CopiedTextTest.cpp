// What a person copies from the labels that show messages: the code editor's error
// line, the message box, the error dialog and the Lua error dialog's bars and error
// line. Labels that break long words show zero-width spaces at the break points; what
// goes to the clipboard (Ctrl+C) and to the X11 selection (which a middle click pastes)
// is the message itself, so that a copied path names its file. The selection exists only
// on an X server: its case runs in the entry CopiedText_xvfb.
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Dialogs/DialogError.h"
#include "Dialogs/DialogLuaError.h"
#include "Dialogs/DialogMessageBox.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/FrameBar.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>

namespace {

// A message of about 190 characters naming a path of long words.
const QString Path = QStringLiteral(
    "/home/someone/Projects/vela-dashboard-0123456789/.ShowSubSystem--ShowSubSystem/Display--display_backup_2026");
const QString Message = QStringLiteral("Can't write block file '") + Path +
                        QStringLiteral("': No space left on device (the block keeps its last saved version)");

// A label that shows a message, in the window that holds it, and the text a person
// reads there.
struct TShown {
  std::unique_ptr<TIniFile> Settings;  // the message box's, kept past the window
  std::unique_ptr<QWidget> Window;
  QLabel* Label = nullptr;
  QString Text;
};

TLuaError LuaFailure() {
  TLua lua(QStringLiteral("Test"), "error(\"" + Message.toStdString() + "\")", TLua::MaskRestricted);
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    return e;
  }
  ADD_FAILURE() << "the script did not fail";
  return TLuaError(nullptr, 0, "", "");
}

struct TRow {
  const char* Name;
  bool Breaks;  // whether the label breaks long words
  std::function<TShown(const QString& folder)> Show;
};

void PrintTo(const TRow& row, std::ostream* out) { *out << row.Name; }

const TRow Rows[] = {
    {"the code editor error line", true,
     [](const QString&) {
       TShown shown;
       auto frame = std::make_unique<TFrameAdvMemo>(nullptr);
       frame->ShowError(2, Message, false);
       shown.Label = frame->LabelError();
       shown.Window = std::move(frame);
       shown.Text = Message;
       return shown;
     }},
    {"the message box", true,
     [](const QString& folder) {
       TShown shown;
       shown.Settings = std::make_unique<TIniFile>(folder + QStringLiteral("/settings.ini"));
       auto box =
           std::make_unique<TDialogMessageBox>(nullptr, QStringLiteral("Error"), MB_OK | MB_ICONHAND, *shown.Settings);
       box->SetText(Message);
       shown.Label = box->TextLabel();
       shown.Window = std::move(box);
       shown.Text = Message;
       return shown;
     }},
    {"the message box in rich text", true,
     [](const QString& folder) {
       TShown shown;
       shown.Settings = std::make_unique<TIniFile>(folder + QStringLiteral("/settings.ini"));
       auto box =
           std::make_unique<TDialogMessageBox>(nullptr, QStringLiteral("Error"), MB_OK | MB_ICONHAND, *shown.Settings);
       box->SetText(QStringLiteral("<b>Save failed</b><br>") + Message.toHtmlEscaped());
       shown.Label = box->TextLabel();
       shown.Window = std::move(box);
       shown.Text = QStringLiteral("Save failed\n") + Message;
       return shown;
     }},
    {"the error dialog", false,
     [](const QString&) {
       TShown shown;
       auto dialog = std::make_unique<TDialogError>(nullptr, TError("Blocks\\Block", 1, Message));
       shown.Label = dialog->Labels().value(1);
       shown.Window = std::move(dialog);
       shown.Text = Message;
       return shown;
     }},
    {"the Lua error dialog message bar", true,
     [](const QString&) {
       TShown shown;
       const TLuaError error = LuaFailure();
       auto dialog = std::make_unique<TDialogLuaError2>(nullptr, error);
       // The message as the bar shows it: rich text folds each row of blanks into one.
       const QString text = QStringLiteral("Lua message: ") + QString::fromStdString(error.Message()).simplified();
       for (TFrameBarBase* bar : dialog->FrameBarContainer()->Bars())
         if (auto* info = dynamic_cast<TFrameBarHTMLInfo*>(bar))
           if (QString::fromStdString(info->Html()).startsWith(QStringLiteral("Lua message: "))) shown.Label = info->Label();
       shown.Window = std::move(dialog);
       shown.Text = text;
       return shown;
     }},
    {"the Lua error dialog error line", true,
     [](const QString&) {
       TShown shown;
       const TLuaError error = LuaFailure();
       auto dialog = std::make_unique<TDialogLuaError2>(nullptr, error);
       dialog->PageControl()->setCurrentIndex(TDialogLuaError2::PageFile);
       shown.Label = dialog->FrameAdvMemo()->LabelError();
       shown.Window = std::move(dialog);
       shown.Text = QString::fromStdString(error.Message());
       return shown;
     }},
};

class CopiedText : public ::testing::TestWithParam<TRow> {
protected:
  // The row's window on the screen, the label selectable and its message a long one.
  TShown Show() {
    TShown shown = GetParam().Show(FFolder.path());
    EXPECT_NE(shown.Label, nullptr);
    if (!shown.Label) return shown;
    shown.Window->resize(520, 400);
    shown.Window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.Window.get()));
    EXPECT_TRUE(shown.Label->isVisible());
    EXPECT_TRUE(shown.Label->textInteractionFlags() & Qt::TextSelectableByMouse) << "a person can select it";
    EXPECT_GE(shown.Text.size(), 150);
    EXPECT_TRUE(shown.Text.contains(Path));
    EXPECT_EQ(shown.Label->text().contains(QChar(0x200B)), GetParam().Breaks) << shown.Label->text().toStdString();
    shown.Label->setFocus();
    return shown;
  }

  QTemporaryDir FFolder;
};

// Guards: select all and Ctrl+C put the message itself on the clipboard, without the
// label's break points.
TEST_P(CopiedText, CopyingTheWholeLabelGivesTheMessage) {
  const TShown shown = Show();
  if (HasFailure()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  QTest::keyClick(shown.Label, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(shown.Label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !clipboard->text().isEmpty(); }, 5000));
  EXPECT_EQ(clipboard->text().toStdString(), shown.Text.toStdString());
}

// Guards: selecting text (select all, or a drag with the mouse across the label) puts
// the message without break points into the X11 selection that a middle click pastes.
TEST_P(CopiedText, TheSelectionThatAMiddleClickPastesIsTheMessage) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "runs in the entry CopiedText_xvfb (under Xvfb), where there is an X11 selection";
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_TRUE(clipboard->supportsSelection());
  const TShown shown = Show();
  if (HasFailure()) return;
  QTest::keyClick(shown.Label, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text(QClipboard::Selection) == shown.Text; }, 5000))
      << clipboard->text(QClipboard::Selection).toStdString();

  // A drag from the first character to past the last one selects the whole message.
  QLabel* label = shown.Label;
  label->setSelection(0, 0);
  const QPoint from = label->contentsRect().topLeft() + QPoint(1, 4);
  const QPoint to = label->contentsRect().bottomRight() - QPoint(1, 1);
  QTest::mousePress(label, Qt::LeftButton, {}, from);
  QTest::mouseMove(label, (from + to) / 2);
  QTest::mouseMove(label, to);
  QTest::mouseRelease(label, Qt::LeftButton, {}, to);
  ASSERT_TRUE(label->hasSelectedText());
  EXPECT_TRUE(QTest::qWaitFor([&] { return clipboard->text(QClipboard::Selection) == shown.Text; }, 5000))
      << clipboard->text(QClipboard::Selection).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Labels, CopiedText, ::testing::ValuesIn(Rows), [](const auto& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param.Name; *c; ++c) {
    if (*c == ' ') {
      upper = true;
      continue;
    }
    name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
});

}  // namespace
