// The progress window: its states and button, the countdown, rows, file lists, the log
// and the progress service that lower code writes through.
#include "Frames/FrameAdvMemo.h"
#include "Shell/FormGenerator.h"

#include "Core/Services.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Delivers the deletions that close() has left posted; processEvents() alone would not deliver
// them. The null receiver sends the events of whichever objects wait, so the caller needs no
// pointer to a window that may be gone after the call.
void FreeClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Leaves no window behind. A second Open() while one is open ends the process by an assertion, so
// a window left by a failed test would bring down the next one.
class FormGenerator : public ::testing::Test {
protected:
  void TearDown() override {
    if (auto* form = TFormGenerator::Current()) {
      // A busy window refuses close(), so it first goes to a state that lets itself be closed,
      // whatever state the test ended in.
      form->SetState(TFormGenerator::StateStayOpen);
      form->close();
    }
    FreeClosedWindows();
    ASSERT_FALSE(TFormGenerator::IsOpen());
  }
};

// What a modal text window showed.
struct TShownText {
  // One text for each dialog that held a memo, in the order shown. A dialog without a memo is
  // accepted too but adds nothing.
  QStringList Texts;
  // The handler holds this, so the object must stay where it was made. Being declared after Texts
  // it is destroyed first, and so cannot append to a list that has gone.
  TScopedModalAnswerer Answerer{[this](QDialog& dialog) {
    if (auto* memo = dialog.findChild<TFrameAdvMemo*>(QStringLiteral("FrameAdvMemo"))) Texts.append(memo->Text());
    dialog.accept();
    return true;
  }};
};

TEST_F(FormGenerator, ANewWindowIsBusyAndCannotBeClosed) {
  TFormGenerator* form = TFormGenerator::Open();
  ASSERT_EQ(TFormGenerator::Current(), form);
  EXPECT_TRUE(TFormGenerator::IsOpen());
  EXPECT_EQ(form->State(), TFormGenerator::StateBusy);
  EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close"));
  EXPECT_FALSE(form->Button()->isEnabled());
  EXPECT_FALSE(form->ButtonStayOpen()->isVisible());
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Generator"));

  // A refused close() returns false. Delivering the deletions afterwards shows that the refusal
  // posted none: the same window is still current.
  EXPECT_FALSE(form->close());
  FreeClosedWindows();
  EXPECT_EQ(TFormGenerator::Current(), form);
}

TEST_F(FormGenerator, ButtonFollowsTheState) {
  struct TCase {
    unsigned char State;
    const char* Caption;
    bool Enabled;
  };
  // State 8 must read "&Close": it has no countdown to fill the countdown caption.
  const TCase cases[] = {
      {TFormGenerator::StateStop, "Stop", true},
      {TFormGenerator::StateStayOpen, "&Close", true},
      {TFormGenerator::StateFinished, "&Close", true},
      {TFormGenerator::StateBusy, "&Close", false},
      {3, "", false},
  };
  TFormGenerator* form = TFormGenerator::Open();
  // One window goes through the cases in turn, so each case also tests leaving the state before
  // it. The last goes from busy to 3, which must empty the caption and keep the button disabled.
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.State));
    form->SetState(c.State);
    EXPECT_EQ(form->Button()->text(), QString::fromLatin1(c.Caption));
    EXPECT_EQ(form->Button()->isEnabled(), c.Enabled);
    EXPECT_FALSE(form->Timer()->isActive());
    EXPECT_FALSE(form->ButtonStayOpen()->isVisible());
  }
}

TEST_F(FormGenerator, CountdownShowsFourToZeroAndCloses) {
  TFormGenerator* form = TFormGenerator::Open();
  // Becomes null when the window is really deleted, which IsOpen() cannot tell: that is false as
  // soon as the window has closed.
  QPointer<TFormGenerator> alive = form;
  form->SetState(TFormGenerator::StateCountdown);
  EXPECT_TRUE(form->ButtonStayOpen()->isVisible());
  EXPECT_TRUE(form->Button()->isEnabled());
  EXPECT_TRUE(form->Timer()->isActive());
  EXPECT_EQ(form->Timer()->interval(), 1000);
  EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close in 4 seconds"));

  // Entering the same state again starts no second countdown.
  form->SetState(TFormGenerator::StateCountdown);
  EXPECT_EQ(form->Countdown(), 4);

  for (int left = 3; left >= 1; --left) {
    // The tick is called by hand, so the test does not wait for the timer's 1000 ms. The three
    // calls take the count from 4 to 3, 2 and 1, and the window must still be open after each.
    form->TimerTimer();
    EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close in %1 seconds").arg(left));
    EXPECT_EQ(TFormGenerator::Current(), form);
  }
  // The fourth tick reaches 0 and closes. The object still exists, since its deletion is only
  // posted, and so the button can be read until FreeClosedWindows() runs.
  form->TimerTimer();
  EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close in 0 seconds"));
  EXPECT_FALSE(TFormGenerator::IsOpen());
  FreeClosedWindows();
  EXPECT_TRUE(alive.isNull());
  // Another window may open once the first has gone.
  EXPECT_NE(TFormGenerator::Open(), nullptr);
}

TEST_F(FormGenerator, StayingOpenEndsTheCountdown) {
  struct TCase {
    const char* Name;
    void (*Act)(TFormGenerator&);
  };
  const TCase cases[] = {
      {"Stay open", [](TFormGenerator& f) { f.ButtonStayOpen()->click(); }},
      {"resize", [](TFormGenerator& f) { f.resize(f.width() + 30, f.height() + 10); }},
      {"finish", [](TFormGenerator& f) { TFormGenerator::FinishCurrent(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a window of its own, because its last step closes the one it used.
    TFormGenerator* form = TFormGenerator::Open();
    form->SetState(TFormGenerator::StateCountdown);
    c.Act(*form);
    EXPECT_FALSE(form->Timer()->isActive());
    EXPECT_FALSE(form->ButtonStayOpen()->isVisible());
    EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close"));
    EXPECT_TRUE(form->Button()->isEnabled());
    EXPECT_EQ(TFormGenerator::Current(), form);
    form->Button()->click();  // closes in a finished state
    EXPECT_FALSE(TFormGenerator::IsOpen());
    FreeClosedWindows();
  }
}

TEST_F(FormGenerator, StopButtonSetsTheStopEventAndCountsDown) {
  TFormGenerator* form = TFormGenerator::Open();
  form->SetState(TFormGenerator::StateStop);
  EXPECT_FALSE(form->IsStopRequested());
  // In the stop state a click does not close. It raises the stop request and starts the countdown,
  // and the request must outlast the countdown, so that code which looks later still finds it.
  form->Button()->click();
  EXPECT_TRUE(form->IsStopRequested());
  EXPECT_EQ(form->State(), TFormGenerator::StateCountdown);
  EXPECT_EQ(form->Button()->text(), QStringLiteral("&Close in 4 seconds"));
  EXPECT_EQ(TFormGenerator::Current(), form);
  form->SetState(TFormGenerator::StateStayOpen);
  EXPECT_TRUE(form->IsStopRequested());  // stays set
}

TEST_F(FormGenerator, RowsStackDownward) {
  TFormGenerator* form = TFormGenerator::Open();
  // NextRow() is the y at which the next row will start. The control made there carries that y in
  // its object name, hence "Label4" for the first row.
  EXPECT_EQ(form->NextRow(), 4);
  QLabel* first = form->AddLabel(QStringLiteral("Local sim"));
  EXPECT_EQ(first->objectName(), QStringLiteral("Label4"));
  EXPECT_EQ(first->geometry().topLeft(), QPoint(2, 4));
  QLabel* second = form->AddLabel(QStringLiteral("<b>bold</b>"), 14);
  EXPECT_EQ(second->y(), first->y() + first->height());
  EXPECT_EQ(second->font().pointSize(), 14);

  // Read before each row is added, because names and positions come from the y at which the row
  // starts. A separator moves the next row down by 6, a progress bar by 18, a file list by its own
  // height plus 4.
  int y = form->NextRow();
  form->AddSeparator();
  EXPECT_EQ(form->NextRow(), y + 6);
  EXPECT_NE(form->Rows()->findChild<QWidget*>(QStringLiteral("Seperator%1").arg(y)), nullptr);

  y = form->NextRow();
  QProgressBar* bar = form->AddProgressBar(QStringLiteral("Files"), 10, false);
  EXPECT_EQ(bar->objectName(), QStringLiteral("ProgressBar%1").arg(y));
  // In a window 600 wide the bar would run from 200 to 560, which leaves 40 free on the right. Its
  // caption ends at 2 + 190 = 192, 8 short of the bar.
  EXPECT_EQ(bar->geometry(), QRect(200, y, form->width() - 240, 14));
  EXPECT_EQ(form->NextRow(), y + 18);
  auto* caption = form->Rows()->findChild<QLabel*>(QStringLiteral("ProgressBar_Label%1").arg(y));
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->geometry(), QRect(2, y, 190, 14));

  y = form->NextRow();
  QComboBox* list = form->AddFileList(QStringLiteral("Uploaded"));
  EXPECT_EQ(list->objectName(), QStringLiteral("FileList%1").arg(y));
  EXPECT_EQ(form->NextRow(), y + list->height() + 4);
  // The container must reach down to the next free row, or the last row would be cut off.
  EXPECT_GE(form->Rows()->height(), form->NextRow());
}

TEST_F(FormGenerator, ProgressBarsTakePositionsAndMaxima) {
  TFormGenerator* form = TFormGenerator::Open();
  QProgressBar* bar = form->AddProgressBar(QStringLiteral("Busy"), 50, true);
  EXPECT_EQ(bar->maximum(), 0);  // running without a position
  // The first position ends the running display: the maximum of 50 given at creation comes back
  // together with the value 20.
  form->SetProgress(bar, 20);
  EXPECT_EQ(bar->maximum(), 50);
  EXPECT_EQ(bar->value(), 20);
  // Position first, then maximum. 70 lies above the old maximum of 50, and QProgressBar ignores a
  // value outside its range, so the new maximum has to be in place before the value.
  form->SetProgressMax(bar, 70, 200);
  EXPECT_EQ(bar->maximum(), 200);
  EXPECT_EQ(bar->value(), 70);

  // Controls of another kind are left alone.
  QLabel* label = form->AddLabel(QStringLiteral("text"));
  form->SetProgress(label, 5);
  form->SetLabel(bar, QStringLiteral("x"));
  form->AddFile(label, QStringLiteral("/tmp"), QStringLiteral("c"));
  form->SetProgress(nullptr, 1);
  EXPECT_EQ(label->text(), QStringLiteral("text"));
  EXPECT_EQ(bar->value(), 70);
}

TEST_F(FormGenerator, SetAndAppendCompareWithTheWholeText) {
  TFormGenerator* form = TFormGenerator::Open();
  QLabel* label = form->AddLabel(QStringLiteral("one"));
  form->AppendLabel(label, QStringLiteral("one"));  // the whole text: nothing added
  EXPECT_EQ(label->text(), QStringLiteral("one"));
  form->AppendLabel(label, QStringLiteral("two"));
  // The two texts are joined by a line break, which the label shows as a tag. What the label
  // displays is therefore not the text that the next comparison uses.
  EXPECT_EQ(label->text(), QStringLiteral("one<br>two"));
  form->AppendLabel(label, QStringLiteral("two"));  // differs from "one\ntwo": appended
  EXPECT_EQ(label->text(), QStringLiteral("one<br>two<br>two"));
  form->SetLabel(label, QStringLiteral("new"));
  EXPECT_EQ(label->text(), QStringLiteral("new"));
  // Colour names are shown as colours; the comparison uses the text as written.
  form->SetLabel(label, QStringLiteral("<font color=clRed>r</font>"));
  EXPECT_EQ(label->text(), QStringLiteral("<font color=\"#FF0000\">r</font>"));
  // Compared with the displayed text, clRed would differ from #FF0000 and this call would add the
  // same line a second time.
  form->AppendLabel(label, QStringLiteral("<font color=clRed>r</font>"));
  EXPECT_EQ(label->text(), QStringLiteral("<font color=\"#FF0000\">r</font>"));
}

TEST_F(FormGenerator, FileListEntriesLinkExistingFiles) {
  QTemporaryDir dir;
  // The quote would end the href attribute early if it went into the link unescaped, and the path
  // read back would stop at "start".
  const QString path = dir.filePath(QStringLiteral("start\"up.lua"));
  {
    // The enclosing block closes the file, so its text is on disk before the window reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("print('hi')\n");
  }
  const QString missing = dir.filePath(QStringLiteral("missing.lua"));

  TFormGenerator* form = TFormGenerator::Open();
  QComboBox* list = form->AddFileList(QStringLiteral("Files"));
  form->AddFile(list, path, QStringLiteral("12 bytes"));
  ASSERT_EQ(list->count(), 1);
  const QString entry = list->itemData(0).toString();
  EXPECT_TRUE(entry.startsWith(QStringLiteral("<a href=\"")));
  EXPECT_EQ(TFormGenerator::LinkOfEntry(entry), path);  // a quote in the path does not cut the link
  // Adding an entry also selects it: the index is 0 after the first file and 1 after the second.
  EXPECT_EQ(list->currentIndex(), 0);

  form->AddFile(list, missing, QStringLiteral("gone"));
  // A file that does not exist becomes plain text, its path, a space and the comment, without a
  // link to open.
  EXPECT_EQ(list->itemData(1).toString(), missing + QStringLiteral(" gone"));
  EXPECT_EQ(list->currentIndex(), 1);

  {
    TShownText shown;
    form->FileListChange(list);  // plain entry: opens nothing
    EXPECT_EQ(shown.Answerer.Calls(), 0);
    // Selecting an entry from code must not open it as well: this line and the next together show
    // one text.
    list->setCurrentIndex(0);
    form->FileListChange(list);
    ASSERT_EQ(shown.Texts.size(), 1);
    EXPECT_EQ(shown.Texts[0], QStringLiteral("print('hi')\n"));
    form->FileListAnchorClick(missing);  // unreadable: nothing shown
    EXPECT_EQ(shown.Answerer.Calls(), 1);
  }

  form->CopyFileListToClipboard(list);
  // One line for each entry, the last one ended by a newline too. The linked entry is copied with
  // its markup, not as a bare path.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), entry + QLatin1Char('\n') + missing + QStringLiteral(" gone\n"));
}

TEST_F(FormGenerator, LogOpensWithItsLinesAndKeepsTheWindowOpen) {
  TFormGenerator* form = TFormGenerator::Open();
  form->AddLog(QStringLiteral("first"));
  form->AddLogLines(QStringLiteral("Sequencer"), {QStringLiteral("a"), QStringLiteral("b")});
  // AddLogLines() puts the source in brackets on a line of its own, ahead of the lines that belong
  // to it.
  EXPECT_EQ(form->Log(), (QStringList{"first", "[Sequencer]", "a", "b"}));
  // Started so that the click has a countdown to end. Otherwise the window could close itself
  // while its log is being read.
  form->SetState(TFormGenerator::StateCountdown);
  // Has to exist before the click: the log is shown in a modal dialog, and click() would not
  // return until something answers it.
  TShownText shown;
  form->ButtonShowLog()->click();
  EXPECT_EQ(form->State(), TFormGenerator::StateStayOpen);
  EXPECT_FALSE(form->Timer()->isActive());
  ASSERT_EQ(shown.Texts.size(), 1);
  EXPECT_EQ(shown.Texts[0], QStringLiteral("first\n[Sequencer]\na\nb"));
}

TEST_F(FormGenerator, ServiceWritesIntoTheOpenWindowOnly) {
  auto registration = RegisterProgressService();
  TProgressService& progress = Services::Progress();
  progress.AddLabel(QStringLiteral("nobody"), 0);  // no window: nothing happens
  // Bars are known to the service's callers by number, and 0 stands for no bar. A bar in an open
  // window must therefore get another number.
  EXPECT_EQ(progress.AddProgressBar(QStringLiteral("bar"), 10, false), 0);

  TFormGenerator* form = TFormGenerator::Open();
  progress.AddLabel(QStringLiteral("Generate"), 0);
  progress.AddSeparator();
  progress.AddLogLines(QStringLiteral("Sequencer"), {QStringLiteral("x")});
  progress.AddLog(QStringLiteral("y"));
  const int bar = progress.AddProgressBar(QStringLiteral("bar"), 10, false);
  EXPECT_NE(bar, 0);
  progress.SetProgress(bar, 7);
  auto bars = form->Rows()->findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 1);
  EXPECT_EQ(bars[0]->value(), 7);
  progress.SetProgressMax(bar, 8, 20);
  EXPECT_EQ(bars[0]->maximum(), 20);
  EXPECT_EQ(form->Rows()->findChildren<QLabel*>(QStringLiteral("Label4")).size(), 1);
  EXPECT_EQ(form->Log(), (QStringList{"[Sequencer]", "x", "y"}));

  // The window's own service too.
  form->Progress().AddLabel(QStringLiteral("own"), 0);
  EXPECT_EQ(form->Rows()->findChildren<QLabel*>().size(), 3);  // two labels and the bar's caption

  form->SetState(TFormGenerator::StateStayOpen);
  form->close();
  FreeClosedWindows();
  // The number outlives the bar, so the service has to notice that its bar is gone instead of
  // following an old pointer. This call and the next must return without effect.
  progress.SetProgress(bar, 3);  // the bar went with its window
  progress.AddLabel(QStringLiteral("after"), 0);
}

// Guards: the window stands over its owner's upper part and wholly on the screen, also
// when the owner reaches off the screen.
TEST_F(FormGenerator, WindowStandsOverItsOwnerAndOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const bool maximized : {true, false}) {
    SCOPED_TRACE(maximized);
    QWidget owner;
    owner.resize(700, 500);
    if (maximized) {
      owner.showMaximized();
    } else {
      // The owner's top left corner goes about 150 left of and 100 above the screen's bottom right
      // one. With a size of 700 by 500 most of it lies outside, and a window placed by its owner
      // alone would lie outside too.
      owner.move(screen.right() - 150, screen.bottom() - 100);
      owner.show();
    }
    // Lets the window system settle the owner's geometry before Open() places the new window by
    // it.
    QCoreApplication::processEvents();
    TFormGenerator* form = TFormGenerator::Open(&owner);
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.contains(form->frameGeometry())) << form->frameGeometry().x() << "," << form->frameGeometry().y();
    if (maximized) {
      // The fixed offset of 15 is checked in the maximized case alone. In the other one the window
      // has to move away from its owner's top to stay on the screen.
      EXPECT_EQ(form->frameGeometry().top(), owner.frameGeometry().top() + 15);
    }
    form->SetState(TFormGenerator::StateStayOpen);
    form->close();
    FreeClosedWindows();
  }
}

TEST(FormGeneratorDeathTest, ASecondWindowIsAnInternalFault) {
  // The statement runs in a child process that the assertion ends, so no window reaches this
  // process and nothing has to be cleaned up. The pattern leaves the line number open, so the
  // assertion may move within its source.
  EXPECT_DEATH(
      {
        TFormGenerator::Open();
        TFormGenerator::Open();
      },
      "Assertion failed: !FormGenerator, file GeneratorFrm, line [0-9]+");
}

}  // namespace
