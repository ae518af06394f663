#pragma once
// TDialogStatusCode: the live list of one peer's status codes. One row per code index
// with its value and description, refreshed four times a second from the status-code
// server's snapshots (consumer 0); values are sent back only to this window's peer.
// Descriptions and display settings are kept in the peer's info file.

#include "Targets/StatusCodeServer.h"

#include <QtWidgets/QDialog>

#include <map>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TIniFile;

class TDialogStatusCode : public QDialog, public TStatusCodeWindow {
  Q_OBJECT
public:
  enum TColumn { ColumnId = 0, ColumnValue = 1, ColumnDescription = 2 };

  // resourcesFolder: where the folder "StatusCodes" with the info files lies.
  TDialogStatusCode(QWidget* owner, int clientIndex, const std::string& peer, TStatusCodeServer& server,
                    const QString& resourcesFolder);
  ~TDialogStatusCode() override;

  void BringToFront() override;
  void DestroyWindow() override;

  // The row of an index whose read level is not above the level; null otherwise.
  QTreeWidgetItem* FindRow(int index, int level) const;
  TStatusCodeTag* GetTag(QTreeWidgetItem* row) const;
  void UpdateRowValue(QTreeWidgetItem* row);

  // The timers' work, callable directly.
  void FastTick();
  void SlowTick();
  void Refresh(const TStatusCodeServer::TClientData& snapshot);

  // What a double click edits: the value (sent to the peer as the text reads) or the
  // description (kept in the info file at the next save).
  void SetRowValue(QTreeWidgetItem* row, const std::string& text);
  void SetRowDescription(QTreeWidgetItem* row, const QString& description);
  void Toggle();
  void SetToZero();
  void SetToOne();
  void Reset();
  void Copy(bool cTable);
  void Save();
  void SaveAs(const QString& fileName);
  // Copies the file over the info file and empties the list; false (with the error
  // shown) when the copy fails.
  bool OpenConfiguration(const QString& fileName);
  // Switches indexes first to last of the target on (1 to 499) or picks a range from
  // the "▾" menu (all off, then the range on, then the list is emptied).
  void EnableAll();
  void EnableRange(int first, int last);
  void SetUserLevel(int level);
  void SetStarted(bool started);

  int UserLevel() const { return FUserLevel; }
  bool Modified() const { return FModified; }
  int ClientIndex() const { return FClientIndex; }
  QTreeWidget* List() const { return FList; }
  QMenu* EnableMenu() const { return FEnableMenu; }
  QCheckBox* FilterBox(int category) const { return FFilters[category]; }
  const QString& InfoFileName() const { return FInfoFileName; }
  double Rate() const { return FRate; }
  static int SharedLightCountdown();
  // Fast-timer ticks that found the window started.
  int Ticks() const { return FTicks; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildOverview(QWidget* page);
  void BuildPopupMenu();
  void SendText(QTreeWidgetItem* row, const std::string& text);
  void ChangeSelected(int mode);
  void ClearRows();
  void UpdateLight();
  void UpdateColours(QTreeWidgetItem* row);
  void EditRow(QTreeWidgetItem* row, int column);
  void Zoom(double factor);
  void CheckAll(bool checked);

  TStatusCodeServer& FServer;
  int FClientIndex;
  std::string FPeer;
  QString FFolder;
  QString FInfoFileName;
  std::unique_ptr<TIniFile> FInfoFile;
  int FUserLevel = 5;
  bool FModified = false;
  bool FStarted = true;
  bool FBlink = false;
  bool FReleased = false;
  double FRate = 0.0;
  qint64 FPrevious = 0;
  int FClickedColumn = -1;
  int FTicks = 0;
  std::map<int, std::unique_ptr<TStatusCodeTag>> FTags;  // by index; each row's data

  QTabWidget* FPages = nullptr;
  QTreeWidget* FList = nullptr;
  QPushButton* FStart = nullptr;
  QPushButton* FStop = nullptr;
  QPushButton* FSave = nullptr;
  QCheckBox* FFilters[5] = {};
  QComboBox* FLevel = nullptr;
  QMenu* FPopup = nullptr;
  QMenu* FEnableMenu = nullptr;
  QLabel* FLight = nullptr;
  QLabel* FTime = nullptr;
  QLabel* FInfo = nullptr;
  QLabel* FRateText = nullptr;
  QLineEdit* FCommandResult = nullptr;
  QTimer* FFast = nullptr;
  QTimer* FSlow = nullptr;
};

// Fills a menu with one entry per peer of the server (caption the address, the first
// nine with Ctrl+Alt+1 to 9); choosing one shows that peer's window. Rebuilt only when
// the number of peers changed.
void FillStatusCodeMenu(QMenu* menu, TStatusCodeServer& server);
// The window factory the main window gives the server.
TStatusCodeServer::TWindowFactory StatusCodeWindowFactory(QWidget* owner, const QString& resourcesFolder);
