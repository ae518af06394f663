#pragma once
// What the tests need to play another vela in a child process that saves into the same
// folder: a pipe that tells the child to go on, and a save-wait service that lets the
// child finish its save at this process's first wait for the lock.

#include "Core/Services.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

// A pipe between this process and a child: one byte says "go on".
struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() { EXPECT_EQ(::pipe2(Fd, O_CLOEXEC), 0); }
  ~TPipe() {
    for (int fd : Fd)
      if (fd >= 0) ::close(fd);
  }
  TPipe(const TPipe&) = delete;
  TPipe& operator=(const TPipe&) = delete;
  void Send() { EXPECT_EQ(::write(Fd[1], "x", 1), 1); }
  bool Receive() {
    char c = 0;
    return ::read(Fd[0], &c, 1) == 1;
  }
};

// The save-wait service of this process: at the first wait it runs once (which ends the
// other save), and the save waits on.
class TWaitOnce final : public TSaveWaitService {
public:
  explicit TWaitOnce(std::function<void()> once) : FOnce(std::move(once)) { Services::SetSaveWait(this); }
  ~TWaitOnce() override { Services::SetSaveWait(nullptr); }
  bool Waiting(const QString&, const QString&, bool, std::chrono::milliseconds) override {
    if (++Calls == 1) FOnce();
    return true;
  }
  int Calls = 0;

private:
  std::function<void()> FOnce;
};
