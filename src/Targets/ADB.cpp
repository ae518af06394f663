/*
 * Runs the adb command-line tool and turns its text output into lists of lines. Each public
 * command goes through Run, which replaces FOutput and FErrors, and the parsers then read FOutput.
 * A device chosen with SelectDevice applies to later commands, except the device listing itself.
 */
#include "Targets/ADB.h"

#include "Core/Execute.h"
#include "Core/Usul.h"

#include <QDir>
#include <QFileInfo>

TADB::TADB() : FToolsFolder(QDir(GetResourcesPath()).filePath(QStringLiteral("Android/platform-tools"))) {
  const QString own = QDir(FToolsFolder).filePath(QStringLiteral("adb"));
  // Prefers the executable in the program's resources, else uses the bare name "adb".
  FProgram = QFileInfo(own).isExecutable() ? own : QStringLiteral("adb");
}

void TADB::SelectDevice(const QString& serial) { FSerial = serial; }

bool TADB::Run(QStringList arguments, bool withDevice) {
  // adb expects "-s" and the serial before the command, so they go in front.
  if (withDevice && !FSerial.isEmpty()) arguments = QStringList{QStringLiteral("-s"), FSerial} + arguments;
  FOutput.clear();
  FErrors.clear();
  return ExecuteCommand(FProgram, arguments, &FOutput, &FErrors, false);
}

QStringList TADB::ParseDevices(const QStringList& output) {
  QStringList lines;
  // Starts at 1 because the first line is the heading; device lines are known by their tab.
  for (qsizetype i = 1; i < output.size(); ++i) {
    if (!output[i].contains(QLatin1Char('\t'))) continue;
    QString line = output[i];
    line.replace(QLatin1Char('\t'), QLatin1Char(' '));
    lines << line.trimmed();
  }
  return lines;
}

QStringList TADB::ParseInterfaces(const QStringList& output) {
  QStringList lines;
  for (const QString& line : output) {
    const qsizetype up = line.indexOf(QStringLiteral("UP"));
    if (up < 0) continue;
    const QString name = line.left(up).trimmed().toLower();
    // Skips "UP" and one separator. In "eth0  UP  A/24" up is 6, so the rest is " A/24" and the
    // result "eth0=A".
    QString address = line.mid(up + 3);
    while (address.startsWith(QLatin1Char(' ')) || address.startsWith(QLatin1Char('\t'))) address.remove(0, 1);
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    if (slash >= 0) address.truncate(slash);
    lines << name + QLatin1Char('=') + address;
  }
  return lines;
}

bool TADB::Devices(QStringList& lines) {
  lines.clear();
  // No output at all counts as failure, but a heading without devices gives true and an empty
  // list.
  if (!Run({QStringLiteral("devices")}, false) || FOutput.isEmpty()) return false;
  lines = ParseDevices(FOutput);
  return true;
}

bool TADB::Interfaces(QStringList& lines) {
  lines.clear();
  if (!Run({QStringLiteral("shell"), QStringLiteral("netcfg")}, true)) return false;
  lines = ParseInterfaces(FOutput);
  return true;
}

bool TADB::Shell(const QString& command, QStringList& lines) {
  lines.clear();
  if (!Run({QStringLiteral("shell"), command}, true) || FOutput.isEmpty()) return false;
  for (const QString& line : FOutput)
    if (!line.isEmpty()) lines << line;
  return true;
}

bool TADB::Install(const QString& apkPath) { return Run({QStringLiteral("install"), apkPath}, true); }
