// The Lua error dialogs, fed with the records of real failing scripts: headlines, hints,
// which pages are offered, links, the trace, and the stack-trace dialog of a host
// exception; the older window of the Lua-table reader.
#include "Dialogs/DialogLuaError.h"

#include "Core/Error.h"
#include "Dialogs/DialogSimulationSettings.h"
#include "Dialogs/DialogStackTrace.h"
#include "DialogsTestSupport.h"
#include "Frames/FrameAdvMemo.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The record of a script that fails when run.
TLuaError Fail(const std::string& script, const QString& name = "Test") {
  // The constructor stands outside the try, so an error is caught here only if it comes out of
  // Run. That goes for syntax errors too: a script that doesn't compile is expected to fail in
  // Run, not while the state is set up.
  TLua lua(name, script, TLua::MaskRestricted);
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    return e;
  }
  // ASSERT macros need a function returning void, so the miss is recorded with ADD_FAILURE and a
  // bare record is returned. The calling test then goes on with that record and is still reported
  // as failed.
  ADD_FAILURE() << "the script did not fail: " << script;
  return TLuaError(nullptr, 0, script, "");
}

// Gives the HTML of the info bars in the container's order. Bars of another type are skipped, so
// an index in this list matches one in the container only while no such bar comes before it.
QStringList Bars(TDialogLuaError2& dialog) {
  QStringList texts;
  for (TFrameBarBase* bar : dialog.FrameBarContainer()->Bars())
    if (auto* info = dynamic_cast<TFrameBarHTMLInfo*>(bar)) texts << QString::fromStdString(info->Html());
  return texts;
}

// The indexes come out in ascending tab order, so a test that compares the whole list must name
// its pages in that order.
std::vector<int> VisiblePages(TDialogLuaError2& dialog) {
  std::vector<int> pages;
  for (int i = 0; i < dialog.PageControl()->count(); ++i)
    if (dialog.PageVisible(i)) pages.push_back(i);
  return pages;
}

using P = TDialogLuaError2;

TEST(DialogLuaError2, ARuntimeErrorShowsItsHeadlineMessageFileTraceAndOriginalMessage) {
  const TLuaError error = Fail("local t = nil\nlocal function f()\n  return t.x\nend\nf()\n");
  TDialogLuaError2 dialog(nullptr, error);
  const QStringList bars = Bars(dialog);
  // Must be fatal: the next lines index the first two bars.
  ASSERT_GE(bars.size(), 2);
  EXPECT_EQ(bars[0], "<b>Lua runtime error occured</b>");
  EXPECT_TRUE(bars[1].startsWith("Lua message: ")) << bars[1].toStdString();
  EXPECT_TRUE(bars[1].contains("attempt to index")) << bars[1].toStdString();
  EXPECT_EQ(dialog.FrameBarContainer()->Bars()[0]->property("marker").isValid(), false);
  EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(dialog.FrameBarContainer()->Bars()[0])->Marker(), TTheme::Get().Error);
  // The list is compared as a whole, so it also proves which pages stay hidden: a plain runtime
  // error offers neither the search paths nor the exception page.
  EXPECT_EQ(VisiblePages(dialog), (std::vector<int>{P::PageError, P::PageFile, P::PageTrace, P::PageOrginalMessage,
                                                    P::PageCurrentDirectory}));
  EXPECT_EQ(dialog.PageControl()->currentIndex(), int(P::PageError));
  EXPECT_EQ(dialog.FrameAdvMemo()->ErrorLine(), 3) << "the file page marks the failing line";
  EXPECT_TRUE(dialog.FrameAdvMemo()->ReadOnly());
  ASSERT_GT(dialog.ListViewTrace()->topLevelItemCount(), 0);
  EXPECT_EQ(dialog.ListViewTrace()->topLevelItem(0)->text(0), "3") << "newest first";
  EXPECT_FALSE(dialog.MemoOrginalMessage()->toPlainText().isEmpty());
}

TEST(DialogLuaError2, ASyntaxErrorNeverShowsTheTrace) {
  const TLuaError error = Fail("x = 1\ny = = 2\n");
  TDialogLuaError2 dialog(nullptr, error);
  EXPECT_EQ(Bars(dialog)[0], "<b>Lua syntax error occured</b>");
  EXPECT_FALSE(dialog.PageVisible(P::PageTrace));
  EXPECT_TRUE(dialog.PageVisible(P::PageFile));
  EXPECT_EQ(dialog.FrameAdvMemo()->ErrorLine(), 2);
}

// Each script fails for another reason. The first two both index a global that is nil, yet they
// must get different hints: io is a standard library that the restricted mask leaves out, while
// misspelt is just an unknown name. The hint is expected as the last bar, in the theme's Info
// colour instead of Error.
TEST(DialogLuaError2, HintsNameTheCause) {
  const struct {
    const char* Script;
    const char* Hint;
  } cases[] = {
      {"io.write('x')", "disabled for security reasons"},
      {"misspelt.x = 1", "The global or local name is not known."},
      {"error('<STOP>')", "Stop signal detected"},
  };
  for (const auto& c : cases) {
    const TLuaError error = Fail(c.Script);
    TDialogLuaError2 dialog(nullptr, error);
    const QStringList bars = Bars(dialog);
    ASSERT_FALSE(bars.isEmpty());
    EXPECT_TRUE(bars.last().contains(c.Hint)) << c.Script << ": " << bars.last().toStdString();
    EXPECT_EQ(static_cast<TFrameBarHTMLInfo*>(dialog.FrameBarContainer()->Bars().last())->Marker(), TTheme::Get().Info);
  }
}

TEST(DialogLuaError2, AFailedRequireShowsTheModuleHintAndTheSearchPaths) {
  // Fail can't be used here, because the search path has to be set between creating the state and
  // running the script.
  TLua lua("Test", "require 'nosuchmodule'", TLua::MaskRestricted);
  lua.SetPackagePath("./?.lua;/opt/lua/?.lua");
  // The record is copied out of the handler, since the dialog is built after the catch block has
  // ended. Empty means that the script didn't fail.
  std::optional<TLuaError> error;
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  TDialogLuaError2 dialog(nullptr, *error);
  const QString hint = Bars(dialog).last();
  EXPECT_TRUE(hint.contains("<b><i>nosuchmodule.lua</i></b>")) << hint.toStdString();
  EXPECT_TRUE(hint.contains("DialogSimulationSettings.TabSheetModules"));
  // The path is split at each semicolon, one pattern to a line: "./?.lua;/opt/lua/?.lua" becomes
  // two lines.
  EXPECT_EQ(dialog.MemoSearchPatternLua()->toPlainText(), "./?.lua\n/opt/lua/?.lua");
  EXPECT_TRUE(dialog.PageVisible(P::PageSearchPathes));
  EXPECT_GT(dialog.ListBoxSearchResult()->count(), 0);
}

TEST(DialogLuaError2, LinksOpenPagesAndTheSettingsLinkOpensTheSettingsPage) {
  TRecordingErrors errors;
  std::vector<std::pair<QString, QString>> opened;
  // The opener is shared by the whole process and takes the place of the project window. It
  // captures a local vector by reference, so it must be reset before the test ends.
  SimulationSettingsLink::SetOpener(
      [&](const QString& page, const QString& module) { opened.emplace_back(page, module); });
  const TLuaError error = Fail("x = nil + 1");
  TDialogLuaError2 dialog(nullptr, error);
  // A link that is a number selects the page of that index.
  dialog.OpenLink("2");
  EXPECT_EQ(dialog.PageControl()->currentIndex(), int(P::PageTrace));
  dialog.OpenLink("0");
  // A target that is neither a page number nor a settings link must be ignored: it reaches no
  // opener and, as checked below, raises no error message.
  dialog.OpenLink("elsewhere");
  EXPECT_TRUE(opened.empty());
  dialog.OpenLink("DialogSimulationSettings.TabSheetSecurity");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, "TabSheetSecurity");
  EXPECT_TRUE(opened[0].second.isEmpty());
  EXPECT_TRUE(errors.Messages.empty());
  // The page named is the whole rest after the first ".".
  dialog.OpenLink("DialogSimulationSettings.TabSheetSecurity.Extra");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].first, "TabSheetSecurity.Extra");
  EXPECT_TRUE(opened[1].second.isEmpty());
  // Besides dropping the reference to the local vector, this restores the state without an opener
  // that the test of the missing settings dialog relies on.
  SimulationSettingsLink::SetOpener(nullptr);
}

TEST(DialogLuaError2, TheSecurityHintOpensTheSecurityPageAndTheRequireHintTheModule) {
  std::vector<std::pair<QString, QString>> opened;
  SimulationSettingsLink::SetOpener(
      [&](const QString& page, const QString& module) { opened.emplace_back(page, module); });
  // The undefined standard library: its hint's link is the one the dialog follows.
  {
    const TLuaError error = Fail("io.write('x')");
    TDialogLuaError2 dialog(nullptr, error);
    const QString hint = Bars(dialog).last();
    ASSERT_TRUE(hint.contains("disabled for security reasons")) << hint.toStdString();
    // The 6 is the length of href=" so start is the first character of the target, and the length
    // passed to mid ends just before the closing quote. Following the link from the hint itself
    // proves that the text and OpenLink agree on its form.
    const int start = hint.indexOf("href=\"") + 6;
    dialog.OpenLink(hint.mid(start, hint.indexOf('"', start) - start));
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, "TabSheetSecurity");
  // A failed require selects its module on the modules page.
  TLua lua("Test", "require 'nosuchmodule'", TLua::MaskRestricted);
  std::optional<TLuaError> error;
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  TDialogLuaError2 dialog(nullptr, *error);
  // The link names only the page. The module passed to the opener comes from the error the dialog
  // was built with; for the security page above it stays empty.
  dialog.OpenLink("DialogSimulationSettings.TabSheetModules");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].first, "TabSheetModules");
  EXPECT_EQ(opened[1].second, "nosuchmodule");
  SimulationSettingsLink::SetOpener(nullptr);
}

TEST(DialogLuaError2, WithoutAProjectWindowTheSettingsLinkSaysTheDialogIsMissing) {
  TRecordingErrors errors;
  const TLuaError error = Fail("x = nil + 1");
  TDialogLuaError2 dialog(nullptr, error);
  // No opener is set here, so the link must end in exactly one error message, which
  // TRecordingErrors collects for the check.
  dialog.OpenLink("DialogSimulationSettings.TabSheetSecurity");
  ASSERT_EQ(errors.Messages.size(), 1u);
  EXPECT_EQ(errors.Messages[0], "The simulation settings dialog is not available here");
}

TEST(DialogLuaError2, ATraceRowOfAFileOpensItAndOthersDoNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath("mod.lua");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("local a = 1\nlocal b = nil\nreturn b.c\n");
  // Closing flushes the buffered text; otherwise dofile could read an empty file and not fail.
  file.close();
  const TLuaError error = Fail("dofile('" + path.toStdString() + "')");
  TDialogLuaError2 dialog(nullptr, error);
  QTreeWidget* trace = dialog.ListViewTrace();
  int fileRow = -1;
  int otherRow = -1;
  for (int i = 0; i < trace->topLevelItemCount(); ++i) {
    if (trace->topLevelItem(i)->text(1).startsWith('@')) {
      // Keeps the first match, which is the newest call in the file, while otherRow ends as the
      // last row that isn't a file.
      if (fileRow < 0) fileRow = i;
      EXPECT_TRUE(trace->topLevelItem(i)->font(1).underline());
    } else {
      otherRow = i;
      EXPECT_FALSE(trace->topLevelItem(i)->font(1).underline());
    }
  }
  ASSERT_GE(fileRow, 0);
  ASSERT_GE(otherRow, 0);
  // Starts from a known page, so that the double click on the other row can be seen to change
  // nothing.
  dialog.PageControl()->setCurrentIndex(P::PageError);
  dialog.ListViewTraceDblClick(otherRow);
  EXPECT_EQ(dialog.PageControl()->currentIndex(), int(P::PageError));
  dialog.ListViewTraceDblClick(fileRow);
  EXPECT_EQ(dialog.PageControl()->currentIndex(), int(P::PageFile));
  EXPECT_EQ(dialog.EditFile()->text(), path);
  EXPECT_EQ(dialog.FrameAdvMemo()->ErrorMessage(), "Backtrace");
  EXPECT_EQ(dialog.FrameAdvMemo()->ErrorLine(), trace->topLevelItem(fileRow)->text(0).toInt());
}

TEST(DialogLuaError2, AHostExceptionOffersItsStackTrace) {
  TLua lua("Test", "", TLua::MaskRestricted);
  // The script is empty and never run: the record is built straight from a host exception, which
  // is what makes the exception page available.
  const TLuaError error(lua, std::make_exception_ptr(TError("Test", 1, "broken pipe")));
  TDialogLuaError2 dialog(nullptr, error);
  EXPECT_TRUE(dialog.PageVisible(P::PageException));
  QString caption;
  // Has to be in place before the click, because the stack trace opens as a modal dialog and would
  // wait for a user.
  TScopedModalAnswerer answerer([&](QDialog& d) {
    caption = d.windowTitle();
    return true;
  });
  dialog.ButtonStackTraceClick();
  EXPECT_EQ(caption, "VCL Exeption: broken pipe");
}

TEST(DialogLuaError2, ShowLuaErrorAddsTheExtraLinesOfTheRecord) {
  TLuaError error = Fail("error('x')");
  error.AddTextObject(0x00FF00, "<b>from the caller</b>");
  QStringList bars;
  TScopedModalAnswerer answerer([&](QDialog& d) {
    // ShowLuaErrorDialog creates its dialog itself, so the answerer is the only place where the
    // bars can be read, while the dialog still exists. The cast relies on that dialog being the
    // only one shown.
    bars = Bars(static_cast<TDialogLuaError2&>(d));
    return true;
  });
  ShowLuaErrorDialog(error);
  ASSERT_FALSE(bars.isEmpty());
  EXPECT_EQ(bars.last(), "<b>from the caller</b>");
}

TEST(DialogStackTrace, ListsTheStackAndCopiesTheRowsWithALocation) {
  TDialogStackTrace dialog(nullptr, std::make_exception_ptr(std::runtime_error("bad value")));
  EXPECT_EQ(dialog.windowTitle(), "VCL Exeption: bad value");
  ASSERT_FALSE(dialog.Entries().empty());
  EXPECT_EQ(dialog.ListView()->topLevelItemCount(), int(dialog.Entries().size()));
  EXPECT_TRUE(dialog.ListView()->topLevelItem(0)->text(0).startsWith("0x"));
  int found = 0;
  for (std::size_t i = 0; i < dialog.Entries().size(); ++i) {
    // Selecting a row fills the location fields, so each row is made current before EditLine is
    // read. It must be empty exactly for the entries without a location.
    dialog.ListView()->setCurrentItem(dialog.ListView()->topLevelItem(int(i)));
    const auto& e = dialog.Entries()[i];
    EXPECT_EQ(dialog.EditLine()->text().isEmpty(), !e.Found);
    if (e.Found) ++found;
  }
  const QStringList lines = dialog.ToString().split('\n', Qt::SkipEmptyParts);
  // With 10 entries of which 4 have a location, the text has 5 lines.
  EXPECT_EQ(lines.size(), found + 1) << "the caption, then one line per row with a location";
  bool closed = false;
  QObject::connect(&dialog, &QDialog::rejected, [&] { closed = true; });
  dialog.findChild<QPushButton*>("ButtonCopyToCliboard")->click();
  EXPECT_TRUE(closed) << "copying closes the dialog";
  EXPECT_EQ(QApplication::clipboard()->text(), dialog.ToString());
}

TEST(DialogLuaError, AMessageNamingNoFileShowsThePathAndKeepsSaveDisabled) {
  TDialogLuaError dialog(nullptr, "Error: ./missing/file.lua:3: unexpected symbol", "TLoader::TLoader");
  EXPECT_EQ(dialog.windowTitle(), "Lua error in TLoader::TLoader");
  // The dialog is never shown, so isVisible would be false for any child. isHidden tells whether
  // the panel itself was hidden.
  EXPECT_FALSE(dialog.PanelFile()->isHidden());
  EXPECT_EQ(dialog.ComboBoxPath()->currentText(), "./missing/file.lua");
  EXPECT_FALSE(dialog.ButtonSave()->isEnabled());
}

TEST(DialogLuaError, AMessageNamingAFileLoadsItAndSaveWritesItBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath("table.lua");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("return { a = = 1 }\n");
  // Writes the text out for the dialog to load, and lets the same QFile be opened again for
  // reading below.
  file.close();
  // The path has to be cut out from between the "Reader: " prefix and the ":1:" that gives the
  // line.
  TDialogLuaError dialog(nullptr, "Reader: " + path.toStdString() + ":1: unexpected symbol near '='", "Reader");
  EXPECT_EQ(dialog.FrameAdvMemo()->GetSource(), "return { a = = 1 }\n");
  ASSERT_TRUE(dialog.ButtonSave()->isEnabled());
  dialog.FrameAdvMemo()->SetSource("return { a = 1 }\n");
  dialog.ButtonSaveClick();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "return { a = 1 }\n");
}

}  // namespace
