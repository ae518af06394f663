// The program's command-line switches.
#include "Shell/CommandLine.h"

#include "Version.h"

#include <QDir>
#include <QFileInfo>

namespace {

// False for an empty argument.
bool IsSwitchStart(const QString& argument) {
  return argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/'));
}

// An argument that follows a switch with value is that value unless it is a switch:
// anything after "-", but after "/" only the name of a switch, so that an absolute
// path ("-Project /home/a/p") is a value.
bool IsSwitchAfterValueSwitch(const QString& argument) {
  if (argument.startsWith(QLatin1Char('-'))) return true;
  if (!argument.startsWith(QLatin1Char('/'))) return false;
  // These names are also spelled out in Parse, UnknownSwitches and HelpText, so a new switch has
  // to be entered in each of them.
  static const QStringList names = {QStringLiteral("CLI"),     QStringLiteral("GUI"),
                                    QStringLiteral("Start"),   QStringLiteral("TerminateAtStop"),
                                    QStringLiteral("Project"), QStringLiteral("QuickStartDirectory"),
                                    QStringLiteral("RunFolder")};
  const QString rest = argument.mid(1);
  // The name must end the argument or be followed by ":", so "/Project:/a" is a switch while
  // "/Projects/a" is a path and may be a value.
  for (const QString& name : names)
    if (rest == name || rest.startsWith(name + QLatin1Char(':'))) return true;
  return false;
}

// These are compared with the whole argument, dashes included, so "/help" does not ask for help.
const QStringList HelpSwitches = {QStringLiteral("--help"), QStringLiteral("-help"), QStringLiteral("-h")};
const QStringList VersionSwitches = {QStringLiteral("--version"), QStringLiteral("-version")};

}  // namespace

// The rest after the first character must equal the name: "-Start" and "/Start" match, "-Start:1"
// and "--Start" do not.
bool TCommandLine::FindSwitch(const QStringList& arguments, const QString& name) {
  for (const QString& argument : arguments)
    if (IsSwitchStart(argument) && argument.mid(1) == name) return true;
  return false;
}

// The first argument that matches decides, and later ones are not looked at. True with an empty
// value means that the switch is there without one; on false the value is left as it was. For
// example "-Project:/a" gives "/a", and "-Project" followed by "/Start" gives an empty value.
bool TCommandLine::FindValue(const QStringList& arguments, const QString& name, QString& value) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // The name is tested as a prefix, because the value may follow it directly: "-Project/a" gives
    // "/a".
    if (!IsSwitchStart(argument) || !argument.mid(1).startsWith(name)) continue;
    QString rest = argument.mid(1 + name.size());
    if (!rest.isEmpty()) {
      // One colon goes, no more. "-Project:" therefore gives an empty value, and the next argument
      // is not consulted.
      if (rest.startsWith(QLatin1Char(':'))) rest.remove(0, 1);
      value = rest;
      return true;
    }
    value.clear();
    if (i + 1 < arguments.size() && !IsSwitchAfterValueSwitch(arguments[i + 1])) value = arguments[i + 1];
    return true;
  }
  return false;
}

TCommandLine TCommandLine::Parse(const QStringList& arguments, const QString& currentFolder) {
  TCommandLine line;
  line.CLI = FindSwitch(arguments, QStringLiteral("CLI"));
  line.GUI = FindSwitch(arguments, QStringLiteral("GUI"));
  line.Start = FindSwitch(arguments, QStringLiteral("Start"));
  line.TerminateAtStop = FindSwitch(arguments, QStringLiteral("TerminateAtStop"));
  QString project;
  if (FindValue(arguments, QStringLiteral("Project"), project) && !project.isEmpty()) {
    // An absolute path ignores currentFolder; a relative one is joined to it and tidied: "../b/"
    // in "/home/a" becomes "/home/b". The tidying also removes a trailing "/", so that fileName
    // below sees the last part of the path.
    line.Project = QDir::cleanPath(QDir(currentFolder).absoluteFilePath(project));
    // A desktop opens a project through its file: the project is the file's folder.
    if (QFileInfo(line.Project).fileName() == QLatin1String("Project.vela"))
      line.Project = QFileInfo(line.Project).absolutePath();
  }
  FindValue(arguments, QStringLiteral("QuickStartDirectory"), line.QuickStartDirectory);
  QString runFolder;
  // A switch with an empty value leaves RunFolder empty, just as if it were absent.
  if (FindValue(arguments, QStringLiteral("RunFolder"), runFolder) && !runFolder.isEmpty())
    line.RunFolder = QDir::cleanPath(QDir(currentFolder).absoluteFilePath(runFolder));
  return line;
}

// Applies the same name rules as FindSwitch and FindValue, so that what Parse accepts is not
// reported. For "-CLI -Project a -Strat" the result is "-Strat" alone.
QStringList TCommandLine::UnknownSwitches(const QStringList& arguments) {
  static const QStringList plain = {QStringLiteral("CLI"), QStringLiteral("GUI"), QStringLiteral("Start"),
                                    QStringLiteral("TerminateAtStop")};
  static const QStringList withValue = {QStringLiteral("Project"), QStringLiteral("QuickStartDirectory"),
                                        QStringLiteral("RunFolder")};
  QStringList unknown;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // Arguments with "/" are passed over, since they may be paths, and so are bare words.
    if (!argument.startsWith(QLatin1Char('-'))) continue;
    if (HelpSwitches.contains(argument) || VersionSwitches.contains(argument)) continue;
    const QString name = argument.mid(1);
    if (plain.contains(name)) continue;
    bool known = false;
    for (const QString& valueSwitch : withValue) {
      // A prefix is enough here, as in FindValue: "-Project:/a" is known.
      if (!name.startsWith(valueSwitch)) continue;
      known = true;
      // The value in the next argument is no switch of its own.
      if (name == valueSwitch && i + 1 < arguments.size() && !IsSwitchAfterValueSwitch(arguments[i + 1])) ++i;
      break;
    }
    if (!known) unknown.append(argument);
  }
  return unknown;
}

bool TCommandLine::AsksForHelp(const QStringList& arguments) {
  for (const QString& argument : arguments)
    if (HelpSwitches.contains(argument)) return true;
  return false;
}

bool TCommandLine::AsksForVersion(const QStringList& arguments) {
  for (const QString& argument : arguments)
    if (VersionSwitches.contains(argument)) return true;
  return false;
}

QString TCommandLine::HelpText() {
  return QStringLiteral(
      "Usage: vela [switches]\n"
      "Switches begin with \"-\" or \"/\"; their names are case-sensitive.\n"
      "  -CLI                          compact layout\n"
      "  -GUI                          tabbed-GUI layout\n"
      "  -Project <folder>             the project folder to open at start\n"
      "  -QuickStartDirectory <folder> the quick-start folder, when no project is named\n"
      "  -Start                        start a run at the end of start-up\n"
      "  -RunFolder <folder>           run the program a target upload left in the folder\n"
      "                                (its startup.lua) instead of opening a project\n"
      "  -TerminateAtStop              end the program when the run ends (batch use)\n"
      "  --help                        print these switches and end\n"
      "  --version                     print the version and end\n");
}

// The same version as the caption, so that a bug report names one version however it
// was read.
QString TCommandLine::VersionText() { return QStringLiteral("vela ") + VersionName() + QLatin1Char('\n'); }

QString TCommandLine::VersionName(int major, int minor, int release) {
  // Version 1.4 with release 2 reads "V1.4c". The last part is a letter for releases 0 to 25.
  return QStringLiteral("V%1.%2%3").arg(major).arg(minor).arg(QLatin1Char(char('a' + release)));
}

QString TCommandLine::VersionName() { return VersionName(VELA_VERSION_MAJOR, VELA_VERSION_MINOR, VELA_VERSION_RELEASE); }
