// The window that shows the text of a file that failed to load reads it as the loader
// does: a block file that is a named pipe must not make it wait for a writer.
#include "Dialogs/DialogError.h"
#include "Frames/FrameAdvMemo.h"

#include "Base/ModalAnswerer.h"

#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DialogLuaTextError, ABlockFileThatIsAPipeIsNotWaitedFor) {
  QTemporaryDir temp;
  const QString pipe = temp.filePath("Print--sink");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  // Should the window wait for a writer after all, one comes after ten seconds, so
  // that the test ends and reports the wait instead of hanging.
  std::atomic<bool> returned{false};
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (returned) return;
    wrote = true;
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      (void)!::write(fd, "waited", 6);
      ::close(fd);
    }
  });
  QString shown;
  TScopedModalAnswerer answerer([&](QDialog& dialog) {
    if (auto* source = dialog.findChild<TFrameAdvMemo*>()) shown = source->Text();
    dialog.reject();
    return true;
  });
  ShowLuaTextErrorDialog("Print--sink", "cannot read: not a regular file", pipe, "the text given");
  returned = true;
  writer.join();
  EXPECT_FALSE(wrote);  // the window came back without a writer
  EXPECT_EQ(shown, "the text given");
}

}  // namespace
