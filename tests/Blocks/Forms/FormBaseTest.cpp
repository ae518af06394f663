/*
 * Checks the base block window: its caption, its system menu, its place in the host's pool, and
 * how it closes, locks, opens settings and appears on the screen. Each test gets a fresh fixture
 * in which a block is already adopted by a project owner, and recorders collect the message boxes,
 * errors and pooled windows. Tests drive a window through its commands, through close or through
 * the window service, then read what the recorders and the block hold. Windows that may delete
 * themselves are made on the heap and watched through QPointer.
 */
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/FormBase.h"
#include "Dialogs/DialogBlockSettings.h"
#include "Base/ModalAnswerer.h"

#include "FormsTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool MangledNames(const TBlock&) { return true; }

class FormBaseTest : public ::testing::Test {
protected:
  FormBaseTest() { Owner.Adopt(Block); }
  // The destructor body runs while all members still exist, so the block drops its owner link
  // before Block and then Owner are destroyed, in reverse order of declaration.
  ~FormBaseTest() override { Block.ClearOwner(); }

  TRecordingHost Host;
  TRecordingMessageBox Box;
  TRecordingErrors Errors;
  TProjectOwner Owner{true};
  TWindowKind Block{"Chart1"};
};

TEST_F(FormBaseTest, CaptionIsClassAndNameAndTheShortCodeWithNameMangling) {
  {
    TCountingWindow window(&Block);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("ChartShow--Chart1"));
  }
  // The query is global, so it is installed just for the construction and taken out before the
  // checks. The title still carries the code afterwards, which shows that the caption is made in
  // the constructor.
  BlockServices::SetNameManglingQuery(&MangledNames);
  TCountingWindow window(&Block);
  BlockServices::SetNameManglingQuery(nullptr);
  const std::string code = Block.GetName(true);
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(window.windowTitle().toStdString(), "ChartShow--Chart1 [" + code + "]");
}

TEST_F(FormBaseTest, OnlyABlockOfAProjectGetsSaveAndSettingsButEveryBlockItsCaption) {
  TCountingWindow inProject(&Block);
  ASSERT_NE(inProject.SystemMenu(), nullptr);
  ASSERT_NE(inProject.Command(TFormBase::CommandSave), nullptr);
  EXPECT_EQ(inProject.Command(TFormBase::CommandSave)->text(), QStringLiteral("Save"));
  EXPECT_EQ(inProject.Command(TFormBase::CommandSettings)->text(), QStringLiteral("Settings..."));
  EXPECT_EQ(inProject.Command(TFormBase::CommandModify), nullptr);

  // An owner made with false does not count as a project: its block's window gets no system menu
  // but keeps its caption.
  TProjectOwner loose(false);
  TWindowKind outside("Loose");
  loose.Adopt(outside);
  TCountingWindow window(&outside);
  EXPECT_EQ(window.SystemMenu(), nullptr);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("ChartShow--Loose"));
  // The fixture detaches only its own Block, so this local one is detached by hand before it and
  // its owner leave scope.
  outside.ClearOwner();

  TCountingWindow noBlock(nullptr);
  EXPECT_EQ(noBlock.windowTitle(), QStringLiteral("FormBase"));
}

TEST_F(FormBaseTest, WindowsJoinTheHostsPoolWhenMadeAndLeaveItWhenGone) {
  auto* window = new TCountingWindow(&Block);
  ASSERT_EQ(Host.Forms.size(), 1u);
  EXPECT_EQ(Host.Forms[0], window);
  EXPECT_FALSE(window->isVisible()) << "the constructor does not show the window";
  delete window;
  EXPECT_TRUE(Host.Forms.empty());
}

TEST_F(FormBaseTest, CommandsOneHundredToOneHundredSevenAreHandledAndStepTheStamp) {
  TCountingWindow window(&Block);
  // 99 and 108 lie just outside the handled range 100 to 107. An id that is not handled must leave
  // both the flag and the owner's stamp as they were.
  for (int id : {99, 108, 0}) {
    const auto before = Owner.Stamp.Value();
    bool handled = false;
    window.SysCommand(id, handled);
    EXPECT_FALSE(handled) << id;
    EXPECT_EQ(Owner.Stamp.Value(), before) << id;
  }
  for (int id : {101, 102, 103, 105, 106, 107}) {
    const auto before = Owner.Stamp.Value();
    bool handled = false;
    window.SysCommand(id, handled);
    EXPECT_TRUE(handled) << id;
    EXPECT_NE(Owner.Stamp.Value(), before) << id;
  }
  // Still 0 after the loop: the ids above step the stamp without storing the block.
  EXPECT_EQ(Block.Stores, 0);
  bool handled = false;
  window.SysCommand(TFormBase::CommandSave, handled);
  EXPECT_EQ(Block.Stores, 1) << "the base's Save command stores the block";
  window.Command(TFormBase::CommandSave)->trigger();
  EXPECT_EQ(Block.Stores, 2) << "the menu entry takes the same route";
}

// One row of the close query: the window's state, the answer the message box gives (6 Yes, 7 No, 2
// dismissed) and the outcome expected from them.
struct TCloseCase {
  const char* Name;
  bool Modified;
  int Answer;
  bool SaveFails;
  bool Closes;
  int Saves;
  std::size_t Prompts;
};

TEST_F(FormBaseTest, CloseQueryOfAModifiedBlock) {
  const TCloseCase cases[] = {
      {"not modified: no prompt", false, 6, false, true, 0, 0},
      {"Yes saves, then closes", true, 6, false, true, 1, 1},
      {"No closes without saving", true, 7, false, true, 0, 1},
      {"a dismissed box keeps the window", true, 2, false, false, 0, 1},
      {"a failed save keeps the window", true, 6, true, false, 1, 1},
  };
  for (const TCloseCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The recorders belong to the fixture and outlive each row, so they are emptied here;
    // otherwise an earlier row's prompt would be counted again.
    Box.Texts.clear();
    Errors.Messages.clear();
    Box.Answer = c.Answer;
    QPointer<TCountingWindow> window = new TCountingWindow(&Block);
    window->SetModified(c.Modified);
    window->Fails = c.SaveFails;
    window->show();
    const bool closed = window->close();
    EXPECT_EQ(closed, c.Closes);
    EXPECT_EQ(Box.Texts.size(), c.Prompts);
    if (c.Prompts) {
      EXPECT_EQ(Box.Texts[0], "Block ChartShow--Chart1 was modifyed, but not saved.\n\nDo you want to save the block?");
      EXPECT_EQ(Box.Captions[0], "Modified");
      EXPECT_EQ(Box.Flags, 36u);
    }
    if (c.Closes) {
      // Closing only posts the deletion, and no event loop runs here, so the deferred delete is
      // delivered by hand before the pointer is checked.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(window.isNull()) << "a closed window deletes itself";
      EXPECT_TRUE(Host.Forms.empty());
    } else {
      ASSERT_FALSE(window.isNull());
      // The save counter lives in the window, so it can be read only where the window survived.
      EXPECT_EQ(window->Saves, c.Saves);
      EXPECT_TRUE(window->IsModified());
      EXPECT_EQ(Host.Forms.size(), 1u) << "it stays in the pool";
      if (c.SaveFails) {
        EXPECT_EQ(Errors.Messages, std::vector<std::string>{"disk full"});
      }
      window->SetModified(false);
      delete window.data();
    }
  }
}

TEST_F(FormBaseTest, ALockedWindowMinimizesInsteadOfClosingAndNeverAsks) {
  TCountingWindow window(&Block);
  window.SetModified(true);
  // The window is modified as well, so a close query would leave a text in Box; none appears
  // because the lock takes precedence.
  window.Lock();
  window.show();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
  EXPECT_TRUE(Box.Texts.empty());
  EXPECT_EQ(Host.Forms.size(), 1u);
}

TEST_F(FormBaseTest, SettingsMarkTheWindowModifiedOnlyWhenSomethingChanged) {
  // Editable is a mask with one bit per flag number; this opens Realtime, the flag that the second
  // dialog below checks.
  Block.Editable = 1u << TBlock::Realtime;
  TCountingWindow window(&Block);
  window.move(100, 80);
  QPoint placed;
  {
    // The answerer must exist before the settings open, because the modal dialog blocks the call
    // until it is answered. The inner scope removes it before the next one is installed.
    TScopedModalAnswerer answer([&](QDialog& dialog) {
      placed = dialog.pos();
      dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
      return true;
    });
    window.SysMenuSettings();
  }
  // The dialog opens 50 to the right of and 30 below its window: a window at (100, 80) puts it at
  // (150, 110).
  EXPECT_EQ(placed, window.pos() + QPoint(50, 30));
  EXPECT_FALSE(window.IsModified()) << "OK on an unchanged dialog";
  {
    TScopedModalAnswerer answer([](QDialog& dialog) {
      auto& settings = static_cast<TDialogBlockSettings&>(dialog);
      // The list's rows follow the flag numbers, so the flag serves as the row index.
      settings.FlagList()->item(TBlock::Realtime)->setCheckState(Qt::Checked);
      dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
      return true;
    });
    window.SysMenuSettings();
  }
  EXPECT_TRUE(window.IsModified());
  EXPECT_TRUE(Block.Flags().Test(TBlock::Realtime));
  {
    TScopedModalAnswerer answer([](QDialog& dialog) {
      dialog.findChild<QPushButton*>(QStringLiteral("ButtonOk"))->click();
      return true;
    });
    window.SysMenuSettings();
  }
  // Guards against losing an earlier edit's mark: an unchanged OK does not clear it.
  EXPECT_TRUE(window.IsModified());
  window.SetModified(false);
}

}  // namespace


namespace {

TEST_F(FormBaseTest, TheBlocksWindowServiceShowsLocksFreesAndRunsModally) {
  TBlockWindowService& service = FormBaseWindowService();
  QPointer<TCountingWindow> window = new TCountingWindow(&Block);
  service.Show(window);
  EXPECT_TRUE(window->isVisible());
  service.Lock(window);
  EXPECT_FALSE(window->IsClosable());
  window->SetModified(true);
  QPointer<TCountingWindow> other = new TCountingWindow(&Block);
  other->SetModified(true);
  // Unlike a plain close, this frees the window before returning, with no posted event to deliver.
  service.CloseAndFree(other);
  EXPECT_TRUE(other.isNull());
  EXPECT_TRUE(Box.Texts.empty()) << "a block that goes asks nothing";

  QPointer<TCountingWindow> modal = new TCountingWindow(&Block);
  // Queued beforehand because ShowModalAndFree returns only after the window closes. The result is
  // set before the close, and the service hands it back although the window is gone by then.
  QTimer::singleShot(0, modal, [modal] {
    modal->SetModalResult(1);
    modal->close();
  });
  EXPECT_EQ(service.ShowModalAndFree(modal), 1);
  EXPECT_TRUE(modal.isNull());
  window->SetModified(false);
  delete window.data();
}

// Guards that a block window opens fully on its screen (the sub-system window opened with
// its lower part below the screen's edge), at its own size or smaller.
TEST_F(FormBaseTest, ABlockWindowOpensFullyOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  TBlockWindowService& service = FormBaseWindowService();
  struct TCase {
    QPoint Position;
    QSize Size;
  };
  // The first window would reach 149 pixels below the screen (-100 + 250 - 1), the second 249 past
  // its right edge; both fit once moved. The third is larger than the screen and has to shrink.
  for (const TCase& c : {TCase{{10, screen.bottom() - 100}, {300, 250}},
                         TCase{{screen.right() - 50, 20}, {300, 250}},
                         TCase{{0, 0}, {screen.width() + 200, screen.height() + 100}}}) {
    QPointer<TCountingWindow> window = new TCountingWindow(&Block);
    window->resize(c.Size);
    window->move(c.Position);
    service.Show(window);
    // The frame geometry includes the title bar and borders, so these must fit too, not just the
    // client area.
    EXPECT_TRUE(screen.contains(window->frameGeometry()));
    EXPECT_LE(window->width(), c.Size.width());
    EXPECT_LE(window->height(), c.Size.height());
    delete window.data();
  }
}

}  // namespace
