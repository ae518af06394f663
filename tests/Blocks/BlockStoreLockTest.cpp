// A store that waits for another vela's save of the same level: each block file is
// compared with what its block knows while the lock of the level's ".backup" is held, so
// that a file the other vela put in place during the wait is kept (or asked about), never
// replaced unasked, the first file of the level as every other.
//
// The other vela is a child process: it queues its version of the level's first file
// with the lock held and puts it in place only when this process's store waits for that
// lock (the wait tells the save-wait service, which lets the child go on and waits for it
// to end).
#include "Blocks/Block.h"

#include "Blocks/BlockKeptFiles.h"
#include "Blocks/BlockServices.h"
#include "Blocks/BlockStoreGroup.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "common/OtherVela.h"
#include "common/TestSupport.h"

#include "TestKind.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class BlockStoreLock : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
  QString Path(const std::string& name) const { return Dir.path() + "/TestKind--" + QString::fromStdString(name); }

  TScopedServices Services;
  QTemporaryDir Dir;
  TFakeOwner Owner{Dir.path()};
};

}  // namespace

// The other vela holds the level's lock from before this store looks at the first file
// "g" until it has put its version of "g" in place; this store waits for the lock. Then
// "g" holds the other vela's version: kept with the block reloaded from it, or asked
// about (No keeps it, Yes overwrites it, asked). "h", which the other left alone, is
// stored as usual.
TEST_F(BlockStoreLock, AFileAnotherVelaPutInPlaceWhileTheStoreWaitedIsKeptOrAskedAbout) {
  struct TCase {
    const char* Name;
    bool Group;   // the whole level stored together, as a save does
    bool Window;  // the block's window is open: the user is asked
    int Answer;   // 6 Yes, 7 No
  };
  const TCase cases[] = {
      {"a whole level, no window", true, false, 0},
      {"a whole level, window, No", true, true, 7},
      {"a whole level, window, Yes", true, true, 6},
      {"one block by itself, no window", false, false, 0},
  };
  TNoWindows windows;
  BlockServices::SetWindows(&windows);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Services.Console.Lines.clear();
    Services.MessageBox.Texts.clear();
    Services.MessageBox.Answer = c.Answer;
    const std::string tag = std::to_string(&c - cases);
    TWindowedKind g("g" + tag), h("h" + tag);
    Owner.Adopt(g);
    Owner.Adopt(h);
    g.Note = h.Note = "first";
    g.Store();
    h.Store();
    if (c.Window) g.ShowForm(false);

    // The other vela: holds the lock with its version of "g" queued, puts it in place
    // when told, and ends.
    TPipe holding, goOn;
    // The child has no backup thread: this one's work (of the stores above) is done
    // before the fork, so that the child's own waits for it end.
    WaitForBackups();
    std::fflush(nullptr);
    const pid_t other = ::fork();
    if (other == 0) {
      int code = 1;
      try {
        TTestKind mine("g" + tag);
        Owner.Adopt(mine);
        mine.Reload();
        mine.Note = "the other vela's";
        TBlockStoreGroup group;
        mine.Store();
        holding.Send();
        goOn.Receive();
        group.Commit();
        WaitForBackups();
        code = 0;
      } catch (...) {
      }
      ::_exit(code);
    }
    ASSERT_GT(other, 0);
    ASSERT_TRUE(holding.Receive());
    const std::string before = ReadBytes(Path("g" + tag));
    ASSERT_EQ(before.find("the other vela's"), std::string::npos) << "nothing is in place before the other commits";

    int status = -1;
    TWaitOnce wait([&] {
      goOn.Send();
      ::waitpid(other, &status, 0);
    });
    g.Note = h.Note = "this vela's";
    if (c.Group) {
      TBlockKeptFiles kept(Dir.path());
      TBlockStoreGroup group;
      g.Store();
      h.Store();
      group.Commit();
      kept.Report();
    } else {
      g.Store();
      h.Store();
    }
    WaitForBackups();
    ASSERT_EQ(wait.Calls > 0, true) << "the store did not wait for the other vela";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string stored = ReadBytes(Path("g" + tag));
    ASSERT_EQ(Services.MessageBox.Texts.size(), 1u) << "asked, or told which file was kept";
    EXPECT_TRUE(Services.MessageBox.Texts[0].contains(c.Window ? "Overwrite" : "were not saved"))
        << Services.MessageBox.Texts[0].toStdString();
    if (c.Answer == 6) {
      EXPECT_NE(stored.find("this vela's"), std::string::npos);
      EXPECT_NE(ReadBytes(Dir.path() + "/.backup/TestKind--g" + QString::fromStdString(tag) + ".~001").find(
                    "the other vela's"),
                std::string::npos)
          << "the overwritten version is the newest backup";
    } else {
      EXPECT_NE(stored.find("the other vela's"), std::string::npos) << "the other vela's version is kept";
      EXPECT_EQ(g.Note, "the other vela's") << "the block is reloaded from it";
    }
    EXPECT_NE(ReadBytes(Path("h" + tag)).find("this vela's"), std::string::npos);
    if (c.Window) g.FormClosed(g.GetForm());
  }
  BlockServices::SetWindows(nullptr);
}
