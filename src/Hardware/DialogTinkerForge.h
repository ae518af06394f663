#pragma once
// TDialogTinkerForge: the TinkerForge scanner, titled "Tinker Forge". It asks a daemon
// (host and port; ICMP ping first) which devices it serves and shows them as a tree: the
// daemon's address at the root, bricks under it, bricklets under their brick, with name,
// UID, position and firmware and hardware versions. Modes: view (the Tools menu), brick
// or bricklet picking (the script library's selectDialog); a picked device becomes the
// selection, as the address text the script library reads, and goes to the clipboard.
//
// The enumerate answers arrive on the connection's callback thread; they are handed to
// the window through a queue that a timer empties on the GUI thread. Each scan makes a
// new connection; the window disconnects and destroys its connection when it goes.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TIniFile;
struct TinkerForgeConnection;
namespace TinkerForge {
struct TEnumeration;
}

class TDialogTinkerForge : public QDialog {
  Q_OBJECT

public:
  enum TMode { ModeView = 0, ModeBrick = 1, ModeBricklet = 2 };

  // settings: null for the program's settings file.
  TDialogTinkerForge(QWidget* owner, const QString& filter, int mode, TIniFile* settings = nullptr);
  ~TDialogTinkerForge() override;

  // The address text of the picked device; empty when nothing was picked.
  QString Selection() const { return FSelection; }

  // The display name of a device identifier (its number when unknown).
  static QString DeviceName(int identifier);
  // The address text of a UID on host and port.
  static QString AddressText(const QString& host, int port, const QString& uid);

  // Runs a scan now (the Scan button).
  void Scan();
  // Moves the enumerate answers that arrived into the tree (the timer does it too).
  void TakeEnumerations();
  // Replaces the ICMP ping (tests); true when the host answered.
  void SetPing(std::function<bool(const QString& host)> ping) { FPing = std::move(ping); }

  // The parts of the window (tests).
  QComboBox* HostBox() const { return FHost; }
  QLineEdit* PortEdit() const { return FPort; }
  QComboBox* FilterBox() const { return FFilter; }
  QTreeWidget* Tree() const { return FTree; }
  QPushButton* ScanButton() const { return FScan; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CopyNameButton() const { return FCopyName; }
  QPushButton* CopyUIDButton() const { return FCopyUID; }
  QGroupBox* ActionPanel() const { return FAction; }

  struct TQueue;

private:
  void SelectionChanged();
  void Pick(QTreeWidgetItem* item);
  void AddDevice(const TinkerForge::TEnumeration& found);
  bool Selectable(const QString& uid) const;
  void Style(QTreeWidgetItem* item);
  void PingList();

  int FMode;
  TIniFile* FSettings;
  QString FSelection;
  QString FLastHost = QStringLiteral("127.0.0.1");
  QString FScanHost;
  int FScanPort = 4223;
  QString FMask;
  bool FHasMask = false;
  int FBusy = 0;
  QStringList FPingAnswered;
  bool FPinged = false;
  std::function<bool(const QString&)> FPing;
  std::shared_ptr<TQueue> FQueue;
  TinkerForgeConnection* FConnection = nullptr;

  QComboBox* FHost;
  QLineEdit* FPort;
  QPushButton* FScan;
  QComboBox* FFilter;
  QGroupBox* FAction;
  QPushButton* FCopyName;
  QPushButton* FCopyUID;
  QTreeWidget* FTree;
  QPushButton* FOk;
  QPushButton* FClose;
  QTimer* FBusyTimer;
  QTimer* FTakeTimer;
};
