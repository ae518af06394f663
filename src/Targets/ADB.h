#pragma once
// TADB: Android's debug bridge, the program adb, run as a child process with an
// argument vector (never through a shell) and its output parsed. The program is the one
// in Resources/Android/platform-tools when there is one there, else adb on the PATH
// (Debian's package adb).
//
// Each command returns false (or no lines) when adb cannot be started; the output and
// error lines of the last run are kept.
//
// GUI thread only.

#include <QString>
#include <QStringList>

class TADB {
public:
  TADB();

  const QString& Program() const { return FProgram; }
  // The device further commands go to ("-s serial"); none for an empty serial.
  void SelectDevice(const QString& serial);
  const QString& Device() const { return FSerial; }

  // "serial state" per attached device; false without output.
  bool Devices(QStringList& lines);
  // "name=address" per interface that is UP (netcfg on the device).
  bool Interfaces(QStringList& lines);
  // The non-empty output lines of a shell command on the device; false without output.
  bool Shell(const QString& command, QStringList& lines);
  // Installs an app package on the device.
  bool Install(const QString& apkPath);

  // The parsers, for the tests.
  static QStringList ParseDevices(const QStringList& output);
  static QStringList ParseInterfaces(const QStringList& output);

  const QStringList& Output() const { return FOutput; }
  const QStringList& Errors() const { return FErrors; }

private:
  bool Run(QStringList arguments, bool withDevice);

  QString FToolsFolder;
  QString FProgram;
  QString FSerial;
  QStringList FOutput;
  QStringList FErrors;
};
