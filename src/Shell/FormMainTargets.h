#pragma once
// The main window's side of the target listeners: the syslog receiver with its two
// handlers (IP pool, console) and the IP pool service for lower libraries.

#include <QString>

#include <functional>

class QAction;
class QByteArray;
class TFormBase;
class TProject;
class QWidget;
class TIniFile;

// Registers the IP pool with the libraries below the shell (once per process).
void RegisterTargetServices();

// Start-up: pools 127.0.0.1 and the machine's addresses as "Local address".
void PoolLocalAddresses();

// The syslog receiver listens from start-up to the end of the program, whatever the
// settings: every sender reaches the IP pool (the address lists of the GUI controls, the
// TinkerForge scanner and the chart link take targets from there). [Persistent]
// Syslog51514Active only says whether the received lines are written into the console
// as well; the menu item "&Syslog on port 51514..." shows and switches that.

// Start-up: obtains the receiver (bound where the settings say) with the IP pool's
// handler, and the console's handler when the console output is on. Returns whether the
// receiver listens.
bool StartSyslogReceiver(const TIniFile& settings);

// Whether syslog lines go to the console ([Persistent] Syslog51514Active).
bool SyslogToConsole(const TIniFile& settings);

// Every tick: a receiver that could not bind its port is tried again (one bind a tick),
// with the handlers that start-up gives it.
void KeepSyslogReceiver(const TIniFile& settings);

// The port the receiver takes ([Persistent] Syslog51514Port).
int SyslogPort(const TIniFile& settings);
// The words of the level-2 line for a receiver that could not bind; the name of the
// port's holder follows them.
QString SyslogPortInUseText(const TIniFile& settings);

// "&Syslog on port 51514...": switches the console output (never the receiver), writes
// the state it made to [Persistent] Syslog51514Active and ticks the item by it. Switched
// on while the port cannot be bound, tellHeld gets the port-in-use line's words and the
// port (the receiver is tried again at every tick). Returns whether the console output
// is now on.
bool ToggleSyslogConsole(TIniFile& settings, QAction* item,
                         const std::function<void(const QString& words, int port)>& tellHeld);

// The open window of the block that a block-link datagram's first value names (by its
// UUID, sub-systems included); null when there is none.
TFormBase* BlockLinkWindow(TProject* project, const QByteArray& datagram);
