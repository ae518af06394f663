#pragma once
// TCommandLine: the switches the program is started with. A switch begins with "-" or
// "/" and its name is compared with letter case ("-cli" is not the switch CLI):
//
//   CLI                      compact layout
//   GUI                      tabbed-GUI layout
//   Project <folder>         the project to open at start (made absolute; a path to a
//                            "Project.vela" names its folder, as a desktop passes it)
//   QuickStartDirectory <f>  the quick-start folder when no project is named
//   Start                    a local run starts at the end of start-up
//   TerminateAtStop          the program ends when the run ends
//   RunFolder <folder>       runs the generated program (startup.lua) that an upload
//                            left in the folder, with no project opened; the local
//                            target scripts start vela so (made absolute)
//
// A switch with a value takes it from the rest of the same argument when that is
// longer than the name (an optional ":" after the name is skipped: "-Project:/a"),
// else from the next argument unless that one is a switch (then the value is empty).
// As absolute paths begin with "/" here, a next argument that begins with "/" counts
// as a switch only when a switch name follows ("/Start"); one that begins with "-"
// always does. A switch without value must be the whole argument after its "-" or "/".
// Anything else on the line is ignored by Parse; UnknownSwitches names what begins
// with "-" and is none of these, so that batch use can refuse a mistyped switch instead
// of starting a run that nobody ends.
//
// Beside the switches, "--help" (also "-h", "-help") and "--version" (also "-version")
// print the switches or the version and end the program; they are read from the raw
// arguments before the application object exists, so they need no display.

#include <QString>
#include <QStringList>

struct TCommandLine {
  bool CLI = false;
  bool GUI = false;
  bool Start = false;
  bool TerminateAtStop = false;
  QString Project;              // absolute, or empty
  QString QuickStartDirectory;  // as given, or empty
  QString RunFolder;            // absolute, or empty

  // Reads the arguments without the program's own name; a relative project folder is
  // made absolute against currentFolder.
  static TCommandLine Parse(const QStringList& arguments, const QString& currentFolder);

  // The value of a switch with value, false when the switch is not there.
  static bool FindValue(const QStringList& arguments, const QString& name, QString& value);
  // True when the switch without value is there.
  static bool FindSwitch(const QStringList& arguments, const QString& name);

  // The arguments that begin with "-" and are neither one of the switches above (with
  // its value) nor a help or version request, in the order given.
  static QStringList UnknownSwitches(const QStringList& arguments);
  static bool AsksForHelp(const QStringList& arguments);
  static bool AsksForVersion(const QStringList& arguments);
  // The usage text: one line per switch, ending with a line end.
  static QString HelpText();
  // "vela " and the program's version as the caption shows it, ending with a line end.
  static QString VersionText();
  // The version as the main window's caption shows it: "V", major, ".", minor and the
  // release letter ('a' for release 0); the program's own without arguments.
  static QString VersionName(int major, int minor, int release);
  static QString VersionName();
};
