#pragma once
// The program's own message box. A flags word chooses the buttons (bits 0-3) and the
// icon (bits 4-7) as message boxes usually do, and adds two features: a countdown that
// presses a button by itself after about 12 seconds, and a "Don't show again" box that
// is remembered in the settings file (section DisabledDialogs, key = the caption). A
// switched-off box returns 0 without being shown. Scripts pass their flags through, so
// the values are fixed.
//
// GUI thread only; the box is modal (see ModalAnswerer for tests and batch use).

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class TIniFile;

enum : unsigned {
  MB_OK = 0,
  MB_OKCANCEL = 1,
  MB_ABORTRETRYIGNORE = 2,
  MB_YESNOCANCEL = 3,
  MB_YESNO = 4,
  MB_RETRYCANCEL = 5,
  MB_CANCELTRYCONTINUE = 6,
  MB_ICONHAND = 16,
  MB_ICONQUESTION = 32,
  MB_ICONEXCLAMATION = 48,
  MB_ICONASTERISK = 64,
  MB_TIMED_NEGATIVE = 16384,
  MB_TIMED_POSITIVE = 32768,
  MB_DONTSHOWAGAIN = 65536,
};

// Results: 0 not shown (switched off), then the usual button results; the two buttons of
// a question asked for each of many things (AskForEach) after them.
enum : int {
  MR_NONE = 0,
  MR_OK = 1,
  MR_CANCEL = 2,
  MR_ABORT = 3,
  MR_RETRY = 4,
  MR_IGNORE = 5,
  MR_YES = 6,
  MR_NO = 7,
  MR_NOTOALL = 9,
  MR_YESTOALL = 10,
};

class TDialogMessageBox : public QDialog {
  Q_OBJECT

public:
  // The box with its caption, flags, icon and buttons; the text and the "Don't show
  // again" box come with SetText and IsDisabled. settings is where the switched-off
  // boxes are kept.
  TDialogMessageBox(QWidget* owner, const QString& caption, unsigned flags, TIniFile& settings);
  // Writes the "Don't show again" choice when the box was ticked, however it closed.
  ~TDialogMessageBox() override;

  // With MB_DONTSHOWAGAIN: true when the user switched this caption off; otherwise adds
  // the "Don't show again" box and returns false. Without the flag: false.
  bool IsDisabled();
  // A scrolling area right of the icon with the text; nothing for an empty text.
  void SetText(const QString& text);
  // Adds "Yes to all" right of "Yes" and "No to all" right of "No" to a Yes/No box (a
  // question asked for each of many things, AskForEach); nothing for other boxes.
  void AddToAllButtons();

  // The countdown step of the box's one-second timer (public so that tests can step
  // time): the timed buttons show " [n]" after their first word and are pressed once
  // the counter is below 0.
  void TimerTimer();
  QTimer* Timer() const { return FTimer; }

  // The created buttons, left to right as shown.
  QList<QPushButton*> Buttons() const;
  QPushButton* Button(const QString& caption) const;
  QPushButton* PositiveButton() const { return FPositive; }
  QPushButton* NegativeButton() const { return FNegative; }
  QPushButton* CancelButton() const { return FCancel; }
  QCheckBox* DontShowAgain() const { return FDontShowAgain; }
  QLabel* Image() const { return FImage; }
  QLabel* TextLabel() const { return FText; }
  // "error", "question", "warning", "information" or "" (tests).
  const char* IconName() const { return FIconName; }

  // The settings key of a caption: the caption itself, with the characters that an ini
  // key cannot hold ("=", line breaks, a leading "[" or ";") replaced by "_"; "_" for an
  // empty caption.
  static QString DisabledKey(const QString& caption);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Closing by the window frame answers Cancel (2).
  void reject() override;

private:
  void ChooseIcon();
  void AddButtons();
  // The button is put at that place of the row (counted with the stretch before the
  // buttons); -1: left of the buttons made before.
  QPushButton* AddButton(const QString& caption, int result, bool isDefault, bool isCancel, int at = -1);

  unsigned FFlags;
  TIniFile& FSettings;
  QString FCaption;
  class QHBoxLayout* FButtonRow;
  class QVBoxLayout* FTextColumn;
  QLabel* FImage;
  QLabel* FText = nullptr;
  QTimer* FTimer;
  QCheckBox* FDontShowAgain = nullptr;
  QPushButton* FPositive = nullptr;
  QPushButton* FNegative = nullptr;
  QPushButton* FCancel = nullptr;
  QList<QPushButton*> FCreated;  // in creation order
  int FCounter = 10;
  const char* FIconName = "";
};

// Shows the box modally over the application's main window and returns the pressed
// button's result, 0 when the caption was switched off with "Don't show again". In batch
// use nobody answers: the text goes to standard error and the result is 0.
int ShowMessageBox(const QString& text, const QString& caption, unsigned flags);
// The same with the program's name as the caption.
int ShowProgramMessageBox(const QString& text, unsigned flags);
// A Yes/No question (flags 36) asked for each of many things: the box has "Yes to all" and
// "No to all" besides "Yes" and "No" (MR_YESTOALL, MR_NOTOALL answer it for the rest).
// As ShowMessageBox otherwise.
int AskForEach(const QString& text, const QString& caption);
