#pragma once
// What the tests that deploy to the shipped local target share: a private copy of the
// built program for the model process, the environment that process starts with, and
// whether it still runs.
#include "Core/Utils.h"
#include "Targets/InjectorProcess.h"
#include "common/ScopedEnvironment.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUdpSocket>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <utility>

// The built program beside the test programs, or an empty text where it is not built.
inline QString BuiltProgram() {
  const QString built = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/vela"));
  return QFileInfo(built).isExecutable() ? built : QString();
}

// A private copy of the built program with its Resources and Library in folder/prog:
// the model process is a portable program that keeps its settings beside itself, and
// the build's own folder (which the program tests check) is never written. Its path,
// or an empty text when a copy failed.
inline QString PrivateProgramCopy(const QString& built, const QString& folder) {
  const QString program = QDir(folder).filePath(QStringLiteral("prog"));
  if (!QDir().mkpath(program)) return {};
  const QString copy = program + QStringLiteral("/vela");
  if (!QFile::copy(built, copy)) return {};
  for (const char* name : {"Resources", "Library"}) {
    const QString from = QFileInfo(built).dir().filePath(QString::fromLatin1(name));
    if (QFileInfo(from).isDir() && !CopyDirectory(from, program + "/" + QString::fromLatin1(name))) return {};
  }
  return copy;
}

// Reads the datagrams the listener gets until one matches or ms passed; each one read is
// added to seen when it is given.
inline bool WaitForDatagramThat(QUdpSocket& listener, const std::function<bool(const QByteArray&)>& match, int ms,
                                QList<QByteArray>* seen = nullptr) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    while (listener.hasPendingDatagrams()) {
      QByteArray datagram(int(listener.pendingDatagramSize()), '\0');
      listener.readDatagram(datagram.data(), datagram.size());
      if (seen) *seen << datagram;
      if (match(datagram)) return true;
    }
    listener.waitForReadyRead(100);
  }
  return false;
}
