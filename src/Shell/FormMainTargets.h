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

// Obtains the syslog receiver (bound where the settings say) with the IP pool's and the
// console's handlers. False when the receiver could not bind its port.
bool StartSyslogReceiver(const TIniFile& settings, const std::function<void(int, const QString&)>& log);

// Whether the syslog receiver exists and listens.
bool SyslogReceiving();

// Every tick: a receiver that is switched on ([Persistent] Syslog51514Active) but could
// not bind its port is tried again.
void KeepSyslogReceiver(const TIniFile& settings, const std::function<void(int, const QString&)>& log);

// The level-2 line for a receiver that could not bind: names the port's holder.
QString SyslogPortInUseText(const TIniFile& settings);

// "&Syslog on port 51514...": releases the receiver when it exists, else obtains it;
// writes whether it now listens to [Persistent] Syslog51514Active and sets the item's
// check mark to that. Returns whether reception is now on.
bool ToggleSyslogReceiver(TIniFile& settings, QAction* item, const std::function<void(int, const QString&)>& log);

// The open window of the block that a block-link datagram's first value names (by its
// UUID, sub-systems included); null when there is none.
TFormBase* BlockLinkWindow(TProject* project, const QByteArray& datagram);
