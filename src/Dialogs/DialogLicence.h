#pragma once
// TDialogLicence ("vela Licence"): the licence notice. It states the program's licence
// (GPL-3.0-or-later), where the full terms are, and the user level the interface shows,
// beside the program's picture. It keeps the user-level object its creator passes,
// without owning it. "&Close", Escape, a click on the text (not on a link) and a click
// on the side panel close it with OK; only the window frame closes it with Cancel.
// A double click on the picture asks for a code address and says which source file and
// procedure the program's debug information gives for it (a developer's lookup).
//
// GUI thread only.

#include <QDialog>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class TLicence;

class TDialogLicence : public QDialog {
  Q_OBJECT

public:
  // seconds: how long the notice waits before it can be closed (0: at once).
  TDialogLicence(QWidget* owner, int seconds, TLicence& licence);

  QLabel* Label() const { return FLabel; }
  QLabel* Image() const { return FImage; }
  QWidget* PanelSide() const { return FPanelSide; }
  QPushButton* ButtonClose() const { return FButtonClose; }

  // A link of the text: opened by the desktop; a failure is shown as the program's error.
  void HTMLabelAnchorClick(const QString& anchor);
  void ButtonCloseClick();
  // Asks for the address ("Find source position", "Address") and shows what it names.
  void ImageDblClick();
  // The text ImageDblClick shows for an address text: "<source file>: <procedure>", or
  // "<program or shared object>: <procedure>" where the debug information has no lines.
  // The text is a C integer (decimal, or hexadecimal after "0x"); anything else is a
  // TError naming the text.
  static QString SourcePositionText(const QString& addressText);
  static std::optional<std::uintptr_t> ParseAddress(const QString& text);

protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TLicence& FLicence;
  QScrollArea* FScrollBox;
  QLabel* FLabel;
  QWidget* FPanelSide;
  QLabel* FImage;
  QPushButton* FButtonClose;
  QString FHoveredLink;
};
