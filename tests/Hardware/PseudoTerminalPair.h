#pragma once
// Two pseudo-terminals joined by socat and linked as "portA" and "portB" in a temporary
// folder: a serial line for tests without hardware.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

class TPseudoTerminalPair {
public:
  // The socat program, or an empty text when it is not installed (the test then skips).
  static QString Socat() { return QStandardPaths::findExecutable(QStringLiteral("socat")); }

  // Starts socat and waits (up to 20 s) for both links; false when the folder or socat
  // cannot be made.
  bool Start() {
    if (!Dir.isValid()) return false;
    A = Dir.path() + "/portA";
    B = Dir.path() + "/portB";
    Process.start(Socat(), {QStringLiteral("pty,raw,echo=0,link=") + A, QStringLiteral("pty,raw,echo=0,link=") + B});
    if (!Process.waitForStarted(10000)) return false;
    const auto start = std::chrono::steady_clock::now();
    while (!(QFile::exists(A) && QFile::exists(B)) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      QThread::msleep(10);
    return true;
  }

  // Ends socat, which closes both pseudo-terminals; nothing when it does not run.
  void Stop() {
    if (Process.state() == QProcess::NotRunning) return;
    Process.terminate();
    if (!Process.waitForFinished(10000)) Process.kill();
    Process.waitForFinished(10000);
  }

  QTemporaryDir Dir;
  QString A, B;
  QProcess Process;
};
