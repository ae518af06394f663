// The program's message box: button sets, icons, keys, countdown and "Don't show again".
#include "Dialogs/DialogMessageBox.h"

#include "Core/Error.h"
#include "Dialogs/DialogError.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "common/ControlImage.h"

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FUsul = std::make_unique<TUsul>(FTemp.filePath("vela"), FTemp.filePath("user"), FTemp.filePath("docs"));
    SetUsul(FUsul.get());
  }
  void TearDown() override { SetUsul(nullptr); }

  // Shows a box whose answer is given by answer (which returns whether it answered).
  int Show(const QString& text, const QString& caption, unsigned flags,
           const std::function<bool(TDialogMessageBox&)>& answer) {
    TScopedModalAnswerer answerer([&](QDialog& d) { return answer(static_cast<TDialogMessageBox&>(d)); });
    const int result = ShowMessageBox(text, caption, flags);
    FShown = answerer.Calls();
    return result;
  }

  static QStringList Captions(const TDialogMessageBox& box) {
    QStringList captions;
    for (QPushButton* button : box.Buttons()) captions << button->text();
    return captions;
  }

  QTemporaryDir FTemp;
  std::unique_ptr<TUsul> FUsul;
  int FShown = 0;
};

TEST_F(MessageBoxTest, ButtonSetsAndRoles) {
  const struct {
    unsigned Flags;
    QStringList LeftToRight;
    const char* Default;
    const char* Cancel;
    const char* Positive;
    const char* Negative;
  } cases[] = {
      {MB_OK, {"Ok"}, "Ok", nullptr, "Ok", nullptr},
      {MB_OKCANCEL, {"Ok", "Cancel"}, "Ok", "Cancel", "Ok", "Cancel"},
      {MB_ABORTRETRYIGNORE, {"Abort", "Retry", "Ignore"}, "Retry", "Abort", "Retry", "Abort"},
      {MB_YESNOCANCEL, {"Yes", "No", "Cancel"}, "Yes", "Cancel", "Yes", "No"},
      {MB_YESNO, {"Yes", "No"}, "Yes", "No", "Yes", "No"},
      {MB_RETRYCANCEL, {"Retry", "Cancel"}, "Retry", "Cancel", "Retry", "Cancel"},
      {MB_CANCELTRYCONTINUE, {"Cancel", "Retry", "Continue"}, "Continue", "Cancel", "Retry", "Cancel"},
      {7, {}, nullptr, nullptr, nullptr, nullptr},
      {15 | MB_ICONHAND, {}, nullptr, nullptr, nullptr, nullptr},
  };
  const auto name = [](QPushButton* b) { return b ? b->text() : QString(); };
  for (const auto& c : cases) {
    Show("text", "Buttons", c.Flags, [&](TDialogMessageBox& box) {
      EXPECT_EQ(Captions(box), c.LeftToRight) << c.Flags;
      QPushButton* byDefault = nullptr;
      for (QPushButton* b : box.Buttons())
        if (b->isDefault()) byDefault = b;
      EXPECT_EQ(name(byDefault), QString(c.Default ? c.Default : "")) << c.Flags;
      EXPECT_EQ(name(box.CancelButton()), QString(c.Cancel ? c.Cancel : "")) << c.Flags;
      EXPECT_EQ(name(box.PositiveButton()), QString(c.Positive ? c.Positive : "")) << c.Flags;
      EXPECT_EQ(name(box.NegativeButton()), QString(c.Negative ? c.Negative : "")) << c.Flags;
      return true;
    });
  }
}

TEST_F(MessageBoxTest, IconsAndText) {
  const struct {
    unsigned Flags;
    const char* Icon;
  } cases[] = {{16, "error"}, {32, "question"}, {48, "warning"}, {64, "information"}, {0, ""}, {80, ""}, {240, ""}};
  for (const auto& c : cases) {
    Show("text", "Icons", c.Flags, [&](TDialogMessageBox& box) {
      EXPECT_STREQ(box.IconName(), c.Icon) << c.Flags;
      EXPECT_EQ(box.Image()->pixmap().isNull(), *c.Icon == 0) << c.Flags;
      return true;
    });
  }
  Show("line one\nline two", "Text", MB_OK, [](TDialogMessageBox& box) {
    EXPECT_EQ(box.TextLabel()->text(), "line one\nline two");
    return true;
  });
  Show("", "No text", MB_OK | MB_ICONHAND, [](TDialogMessageBox& box) {
    EXPECT_EQ(box.TextLabel(), nullptr);
    EXPECT_EQ(box.Buttons().size(), 1);
    return true;
  });
  Show("", "Caption", MB_OK, [](TDialogMessageBox& box) {
    EXPECT_EQ(box.windowTitle(), "Caption");
    return true;
  });
  EXPECT_EQ(FShown, 1);
}

// A message with a long path and a long word: the box wraps them (a line may break
// after a separator or within a long run, shown as nothing) and fits the screen with
// its buttons in sight.
TEST_F(MessageBoxTest, ALongPathWrapsAndTheBoxFitsTheScreen) {
  QString path = QStringLiteral("/run/user/1000/vela-0123456789ab/vela-target");
  for (int i = 0; i < 12; ++i) path += QStringLiteral("/deeper_folder_%1").arg(i);
  const QString text = QStringLiteral("Can't use the target folder '") + path + QStringLiteral("', ") +
                       QString(300, QLatin1Char('x')) + QStringLiteral(" belongs to another user");
  Show(text, "Error", MB_OK | MB_ICONHAND, [&](TDialogMessageBox& box) {
    box.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    QString shown = box.TextLabel()->text();
    EXPECT_EQ(shown.remove(QChar(0x200B)), text);
    EXPECT_LE(box.TextLabel()->minimumSizeHint().width(), 400);
    ExpectFitsScreen(box);
    // Selected and copied, the path comes without the break points.
    QGuiApplication::clipboard()->clear();
    box.TextLabel()->setSelection(0, int(box.TextLabel()->text().size()));
    box.TextLabel()->setFocus();
    QTest::keyClick(box.TextLabel(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 30000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    return true;
  });
}

TEST_F(MessageBoxTest, KeysAndClosing) {
  const auto pressKey = [](Qt::Key key) {
    return [key](TDialogMessageBox& box) {
      box.show();
      QTest::keyClick(&box, key);
      return true;
    };
  };
  EXPECT_EQ(Show("Save?", "Keys", 36, pressKey(Qt::Key_Return)), MR_YES);
  EXPECT_EQ(Show("Save?", "Keys", 36, pressKey(Qt::Key_Escape)), MR_NO);
  EXPECT_EQ(Show("Save?", "Keys", MB_YESNOCANCEL, pressKey(Qt::Key_Escape)), MR_CANCEL);
  // An error notice has no cancel button: Escape does nothing, closing by the frame gives 2.
  EXPECT_EQ(Show("Broken", "Keys", 16, [](TDialogMessageBox& box) {
              box.show();
              QTest::keyClick(&box, Qt::Key_Escape);
              EXPECT_TRUE(box.isVisible());
              return true;
            }),
            MR_CANCEL);
  EXPECT_EQ(Show("Broken", "Keys", 16, [](TDialogMessageBox& box) {
              box.show();
              box.close();
              return true;
            }),
            MR_CANCEL);
  EXPECT_EQ(Show("Retry?", "Keys", MB_ABORTRETRYIGNORE, [](TDialogMessageBox& box) {
              box.Button("Ignore")->click();
              return true;
            }),
            MR_IGNORE);
}

// A question asked for each of many things: "Yes to all" right of "Yes" and "No to all"
// right of "No", each with its own result; Yes stays the default, Return answers Yes and
// Escape No; a caption finds its own button, not one that starts with it. In batch use
// nobody answers (0).
TEST_F(MessageBoxTest, AQuestionForEachOfManyThingsCanBeAnsweredForAll) {
  const auto ask = [this](const std::function<bool(TDialogMessageBox&)>& answer) {
    TScopedModalAnswerer answerer([&](QDialog& d) { return answer(static_cast<TDialogMessageBox&>(d)); });
    const int result = AskForEach("Overwrite?", "Each");
    FShown = answerer.Calls();
    return result;
  };
  const auto click = [&](const char* caption) {
    return ask([caption](TDialogMessageBox& box) {
      EXPECT_EQ(Captions(box), (QStringList{"Yes", "Yes to all", "No", "No to all"}));
      EXPECT_STREQ(box.IconName(), "question");
      EXPECT_EQ(box.TextLabel()->text(), "Overwrite?");
      EXPECT_TRUE(box.PositiveButton()->isDefault());
      QPushButton* button = box.Button(caption);
      EXPECT_NE(button, nullptr);
      if (!button) return true;  // closed by the frame
      EXPECT_EQ(button->text(), caption);
      button->click();
      return true;
    });
  };
  EXPECT_EQ(click("Yes"), MR_YES);
  EXPECT_EQ(click("Yes to all"), MR_YESTOALL);
  EXPECT_EQ(click("No"), MR_NO);
  EXPECT_EQ(click("No to all"), MR_NOTOALL);
  EXPECT_EQ(FShown, 1);
  const auto pressKey = [](Qt::Key key) {
    return [key](TDialogMessageBox& box) {
      box.show();
      QTest::keyClick(&box, key);
      return true;
    };
  };
  EXPECT_EQ(ask(pressKey(Qt::Key_Return)), MR_YES);
  EXPECT_EQ(ask(pressKey(Qt::Key_Escape)), MR_NO);
  ModalAnswerer::SetAnswerer({});
  ModalAnswerer::SetBatch(true);
  EXPECT_EQ(AskForEach("Nobody is there", "Batch"), MR_NONE);
  ModalAnswerer::SetBatch(false);
}

TEST_F(MessageBoxTest, CountdownPressesTheTimedButtonAtTheTwelfthTick) {
  const struct {
    unsigned Flags;
    const char* Timed;  // caption of the counting button
    int Result;
  } cases[] = {
      {MB_TIMED_POSITIVE | MB_YESNO, "Yes", MR_YES},
      {MB_TIMED_NEGATIVE | MB_YESNO, "No", MR_NO},
      {MB_TIMED_POSITIVE | MB_TIMED_NEGATIVE | MB_YESNO, "No", MR_NO},  // positive pressed first, then negative
      {MB_TIMED_POSITIVE | MB_CANCELTRYCONTINUE, "Retry", MR_RETRY},    // not the default "Continue"
      {MB_TIMED_NEGATIVE | MB_OK, nullptr, 0},                          // no negative button: nothing counts
  };
  for (const auto& c : cases) {
    const int result = Show("", "Countdown", c.Flags, [&](TDialogMessageBox& box) {
      box.show();
      QStringList seen;
      for (int tick = 1; tick <= 11; ++tick) {
        box.TimerTimer();
        if (c.Timed) seen << box.Button(c.Timed)->text();
      }
      EXPECT_TRUE(box.isVisible()) << c.Flags;
      if (c.Timed) {
        EXPECT_EQ(seen.first(), QString(c.Timed) + " [10]");
        EXPECT_EQ(seen.last(), QString(c.Timed) + " [0]");
      }
      box.TimerTimer();  // the twelfth tick
      if (!c.Timed) {
        EXPECT_TRUE(box.isVisible());
        box.done(0);
      }
      return true;
    });
    EXPECT_EQ(result, c.Result) << c.Flags;
  }
}

TEST_F(MessageBoxTest, TheBoxOwnTimerEndsTheCountdown) {
  const int result = Show("Go on?", "Timer", MB_TIMED_POSITIVE | MB_YESNO, [](TDialogMessageBox& box) {
    box.Timer()->setInterval(5);  // twelve ticks in a moment instead of twelve seconds
    return false;                 // let the box run
  });
  EXPECT_EQ(result, MR_YES);
}

TEST_F(MessageBoxTest, DontShowAgainIsRememberedPerCaption) {
  const unsigned flags = MB_DONTSHOWAGAIN | MB_YESNO | MB_ICONQUESTION;  // 65572
  EXPECT_EQ(Show("Really?", "Ask once", flags, [](TDialogMessageBox& box) {
              EXPECT_EQ(box.DontShowAgain()->text(), "Don't show again");
              box.DontShowAgain()->setChecked(true);
              box.Button("No")->click();
              return true;
            }),
            MR_NO);
  EXPECT_EQ(GetUsul().SettingsFile().ReadInteger("DisabledDialogs", "Ask once", 0), 1);
  EXPECT_EQ(Show("Really?", "Ask once", flags, [](TDialogMessageBox&) { return true; }), MR_NONE);
  EXPECT_EQ(FShown, 0);
  // Another caption is still asked; unticked, it stays switched on.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Show("Really?", "Ask always", flags, [](TDialogMessageBox& box) {
                box.Button("Yes")->click();
                return true;
              }),
              MR_YES);
    EXPECT_EQ(FShown, 1);
  }
  // Without the flag the box never looks at the setting and offers no check box.
  Show("Really?", "Ask once", MB_YESNO, [](TDialogMessageBox& box) {
    EXPECT_EQ(box.DontShowAgain(), nullptr);
    return true;
  });
  EXPECT_EQ(FShown, 1);
}

TEST_F(MessageBoxTest, CaptionsThatCannotBeKeysAreStillRemembered) {
  // Protects: a caption with "=" or a leading "[" used to make the settings write throw in the box's end.
  for (const QString caption : {"a = b", "[x]", "", "line\nbreak"}) {
    Show("", caption, MB_DONTSHOWAGAIN | MB_OK, [](TDialogMessageBox& box) {
      box.DontShowAgain()->setChecked(true);
      return true;
    });
    EXPECT_EQ(Show("", caption, MB_DONTSHOWAGAIN | MB_OK, [](TDialogMessageBox&) { return true; }), MR_NONE)
        << caption.toStdString();
  }
  EXPECT_EQ(TDialogMessageBox::DisabledKey("a = b"), "a _ b");
  EXPECT_EQ(TDialogMessageBox::DisabledKey("[x]"), "_x]");
  EXPECT_EQ(TDialogMessageBox::DisabledKey(""), "_");
}

TEST_F(MessageBoxTest, ProgramCaptionAndBatchUse) {
  QString caption;
  TScopedModalAnswerer answerer([&caption](QDialog& d) {
    caption = d.windowTitle();
    return true;
  });
  EXPECT_EQ(ShowProgramMessageBox("Hello", MB_OK), MR_CANCEL);  // closed by the frame
  EXPECT_EQ(caption, "vela");
  ModalAnswerer::SetAnswerer({});
  ModalAnswerer::SetBatch(true);
  EXPECT_EQ(ShowMessageBox("Nobody is there", "Batch", MB_YESNO), MR_NONE);
  ModalAnswerer::SetBatch(false);
}

// Guards that a question asked from a block window (Delete blocks) stands over that
// window: over the main window, it raised the main window over the diagram and left it
// there. It belongs to no window (see the test below).
TEST_F(MessageBoxTest, AQuestionBelongsToTheWindowItIsAskedFrom) {
  QMainWindow main;
  main.resize(300, 200);
  main.show();
  QMainWindow block(&main, Qt::Window);
  block.resize(300, 200);
  block.show();
  block.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&block));
  QWidget* owner = nullptr;
  Show("Delete blocks?", "Delete blocks", MB_YESNO, [&owner](TDialogMessageBox& box) {
    owner = PlacementOwner(box);
    return true;
  });
  EXPECT_EQ(owner, &block);
}

// Guards that a message box and an error window shown while the user works in a window
// that closes and frees itself (the progress window at the end of its countdown) stand
// over that window, belong to no window, and stay open with their answer when that
// window goes while they are open.
TEST_F(MessageBoxTest, AMessageOverAWindowThatClosesItselfStaysOpenWithItsAnswer) {
  const struct {
    const char* Name;
    const char* Button;
    std::function<int()> Show;
    int Answer;
  } cases[] = {
      {"message box", "Yes", [] { return ShowMessageBox("Delete blocks?", "Delete blocks", MB_YESNO); }, MR_YES},
      {"error", "Close",
       [] {
         ShowErrorDialog(TError("Test", 1, "The error's text"));
         return 0;
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QMainWindow main;
    main.resize(300, 200);
    main.show();
    QPointer<QWidget> going = new QWidget(&main, Qt::Dialog);
    going->setAttribute(Qt::WA_DeleteOnClose);
    going->resize(200, 100);
    going->show();
    going->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(going));
    bool unowned = false, over = false, stillOpen = false, answered = false;
    TScopedModalAnswerer answerer([&](QDialog& shown) {
      unowned = shown.parentWidget() == nullptr;
      QPointer<QDialog> box(&shown);
      QTimer::singleShot(0, &shown, [&, box] {
        over = box && PlacementOwner(*box) == going;
        going->close();
        QTest::qWaitFor([&] { return going.isNull(); }, 5000);
        stillOpen = box && box->isVisible();
        if (!box) return;
        for (QPushButton* button : box->findChildren<QPushButton*>())
          if (button->text() == QLatin1String(c.Button)) {
            button->click();
            answered = true;
          }
      });
      return false;  // runs modally
    });
    EXPECT_EQ(c.Show(), c.Answer);
    EXPECT_TRUE(unowned);
    EXPECT_TRUE(over) << "it stood over the window the user worked in";
    EXPECT_TRUE(going.isNull());
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(answered);
  }
}

}  // namespace
