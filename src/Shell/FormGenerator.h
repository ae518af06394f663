#pragma once
// TFormGenerator: the progress window of long operations (preparing a local run,
// uploading to a target, running a target script, serving a transfer). Its owner adds
// rows one below the other (HTML labels, progress bars with a caption, file lists whose
// entries link to files, separators) and collects a log the user can open. At most one
// window exists at a time; it frees itself when closed.
//
// One button at the bottom follows the window's state byte:
//   bits 0-2  caption: 0 "&Close in %d seconds", 1 "&Close", 2 "Stop", others empty
//   bit 3 (8)   the button is enabled; the window may be closed only with this bit
//   bit 4 (16)  closes by itself: entering such a state from one without it shows
//               "Stay open" and counts down from 4 to 0, one step a second, then closes
//   bit 5 (32)  the button sets the stop event (a running script ends) and counts down
// States in use: 1 busy (cannot be closed), 42 a script runs ("Stop"), 24 finished and
// closing by itself, 9 finished and staying open, 8 finished by the main window's close
// or the injector ("&Close", no countdown).
//
// The registered progress service (RegisterProgressService) forwards the calls of lower
// code to the current window; with no window they do nothing.
//
// GUI thread only.

#include <QStringList>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>

class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class TProgressService;

class TFormGenerator : public QWidget {
  Q_OBJECT

public:
  enum : unsigned char {
    StateBusy = 1,
    StateStop = 42,
    StateCountdown = 24,
    StateStayOpen = 9,
    StateFinished = 8,
  };

  // Creates the window over the main window (owner, or the program's main window when
  // null), makes it current and shows it without blocking. While a modal window is open
  // (the tabbed GUI's Start), the window stands over that one and takes clicks. A second
  // window while one exists is an internal fault (assertion).
  static TFormGenerator* Open(QWidget* owner = nullptr);
  static TFormGenerator* Current();
  static bool IsOpen();
  // State 8 on the current window, if any.
  static void FinishCurrent();

  // Puts the window fully onto the screen its owner is on (or the primary screen) and
  // in front, active: a failed start must not hide its message behind the main window.
  void BringToFront();
  // BringToFront on the current window when it is finished (a failed start or upload
  // left it open with its Close button): called after the error box of that failure
  // closed, as the main window that the box gives the focus back to would cover it.
  static void BringFinishedToFront();

  ~TFormGenerator() override;

  unsigned char State() const { return FState; }
  void SetState(unsigned char state);

  // Rows. Each returns its control; the row updates ignore a control of another kind.
  QLabel* AddLabel(const QString& html, int fontSize = 0);
  void SetLabel(QWidget* label, const QString& html);
  void AppendLabel(QWidget* label, const QString& html);
  QComboBox* AddFileList(const QString& html);
  void AddFile(QWidget* fileList, const QString& path, const QString& comment);
  QProgressBar* AddProgressBar(const QString& html, int maximum, bool infinite);
  void SetProgress(QWidget* bar, int position);
  void SetProgressMax(QWidget* bar, int position, int maximum);
  void AddSeparator();
  // The y position of the next row.
  int NextRow() const { return FNextRow; }

  void AddLog(const QString& line);
  void AddLogLines(const QString& title, const QStringList& lines);
  const QStringList& Log() const { return FLog; }

  // The stop event: set once by the button in a state with bit 5, never cleared.
  bool IsStopRequested() const { return FStopEvent.load(); }

  // The progress service that writes into this window.
  TProgressService& Progress();

  // The countdown step of the one-second timer (public so that tests step time).
  void TimerTimer();
  int Countdown() const { return FCountdown; }

  // Handlers of the buttons and the file lists (public for tests).
  void ButtonClick();
  void ButtonStayOpenClick();
  void ButtonShowLogClick();
  // A link of a file list entry: shows the file read-only; a file that cannot be read
  // shows nothing.
  void FileListAnchorClick(const QString& path);
  // An entry chosen: an entry that is a link opens its file; others do nothing.
  void FileListChange(QComboBox* fileList);
  // The entries of the file list, HTML included, one per line, to the clipboard.
  void CopyFileListToClipboard(QComboBox* fileList);

  QPushButton* Button() const { return FButton; }
  QPushButton* ButtonStayOpen() const { return FButtonStayOpen; }
  QPushButton* ButtonShowLog() const { return FButtonShowLog; }
  QTimer* Timer() const { return FTimer; }
  QWidget* Rows() const { return FRows; }

  // The link target of a file list entry made by AddFile, empty for a plain entry.
  static QString LinkOfEntry(const QString& entry);

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  explicit TFormGenerator(QWidget* owner);
  void KeepOnScreen();
  void SetCaption(const QString& text);
  void Place(QWidget* row, int x, int y, int width, int height);
  void GrowRows();

  class TProgress;

  unsigned char FState = 255;
  int FNextRow = 4;
  int FCountdown = 0;
  bool FShown = false;
  std::atomic<bool> FStopEvent{false};
  QStringList FLog;
  QScrollArea* FScrollBox;
  QWidget* FRows;
  QPushButton* FButton;
  QPushButton* FButtonStayOpen;
  QPushButton* FButtonShowLog;
  QTimer* FTimer;
  QMenu* FPopupMenuFileList;
  QComboBox* FPopupFileList = nullptr;
  std::unique_ptr<TProgress> FProgress;
};

// Registers the progress service that forwards to the current progress window; the
// registration lasts as long as the returned object.
class TProgressServiceRegistration {
public:
  virtual ~TProgressServiceRegistration() = default;
};
std::unique_ptr<TProgressServiceRegistration> RegisterProgressService();

// Shows a text read-only in a modal window owned by owner (the log and linked files).
void ShowTextModal(QWidget* owner, const QString& title, const QString& text);
