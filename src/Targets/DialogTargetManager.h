#pragma once
// TDialogTargetManager ("Android Target Manager"): the Android devices attached through
// the debug bridge with their network interfaces, a name and an IP address per device
// kept in the settings file (section = the device's serial, keys "Name" and "IP"), a
// ping, app packages to install, the installed packages, shell commands on the device,
// and the live-command connection to a running target. adb runs as a child process with
// an argument vector (TADB); every run blocks the dialog until it ends.
//
// GUI thread only.

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QFrame;
class TADB;
class TIniFile;
class TLive;

class TDialogTargetManager : public QDialog {
  Q_OBJECT

public:
  TDialogTargetManager(QWidget* owner, TIniFile& settings);
  ~TDialogTargetManager() override;

  void ButtonRefreshClick();
  void TreeClick(QTreeWidgetItem* node);
  void ButtonPingClick();
  void ButtonApplyClick();
  void ButtonInstallClick();
  void ButtonAppsRefreshClick();
  void ButtonSendClick();
  void ButtonAttacheClick();
  void ButtonDetacheClick();
  void ButtonExecuteClick();
  void TimerTick();

  // Image index of a tree node (1 device, 2 loopback, 3 other interface, 4 wireless).
  static int NodeImage(const QTreeWidgetItem* node);
  // The colour of an installed package's name in the list.
  static QColor PackageColor(const QString& name);

  TADB& ADB() { return *FADB; }
  TLive& Live() { return *FLive; }
  QTreeWidget* Tree() const { return FTree; }
  QTabWidget* Pages() const { return FPages; }
  QLineEdit* EditDeviceId() const { return FEditDeviceId; }
  QLineEdit* EditName() const { return FEditName; }
  QLineEdit* EditIP() const { return FEditIP; }
  QLabel* PingResult() const { return FPingResult; }
  QListWidget* Files() const { return FFiles; }
  QListWidget* Apps() const { return FApps; }
  QLineEdit* EditShell() const { return FEditShell; }
  QListWidget* ShellLog() const { return FShellLog; }
  QLineEdit* EditLive() const { return FEditLive; }
  QPlainTextEdit* LiveMemo() const { return FLiveMemo; }
  QFrame* ConnectionShape() const { return FShape; }

private:
  TIniFile& FSettings;
  std::unique_ptr<TADB> FADB;
  std::unique_ptr<TLive> FLive;
  QTreeWidget* FTree;
  QTabWidget* FPages;
  QLineEdit* FEditDeviceId;
  QLineEdit* FEditName;
  QLineEdit* FEditIP;
  QLabel* FPingResult;
  QListWidget* FFiles;
  QListWidget* FApps;
  QLineEdit* FEditShell;
  QListWidget* FShellLog;
  QLineEdit* FEditLive;
  QPlainTextEdit* FLiveMemo;
  QFrame* FShape;
  QTimer* FTimer;
};
