#pragma once
// TDialogReport: the window of one report that a running script draws with the report
// library. The report-window pool gives it each new copy of the report's page
// (SetReport); the window owns that message, drops the one it showed before and
// repaints, so the window always shows the latest page. The page can be zoomed 1x to
// 3x, copied to the clipboard (as SVG and as a PNG picture, the forms other programs
// take) and printed.
//
// The page is drawn from its own commands: nothing in it is read as markup, so a
// report's texts can neither run anything nor load anything from elsewhere.
//
// GUI thread only.

#include <QDialog>

#include <cstdint>
#include <memory>

class QCheckBox;
class QPushButton;
class QRadioButton;
class QScrollArea;
class TMessageReport;
class TReportPage;

class TDialogReport : public QDialog {
  Q_OBJECT

public:
  explicit TDialogReport(QWidget* owner);
  ~TDialogReport() override;

  // Takes the message; a null message is a programming error (assertion).
  void SetReport(std::unique_ptr<TMessageReport> message);
  // The report whose pages this window shows (0 before the first page).
  uint64_t GetReportSource() const;
  // The page shown, null before the first.
  const TReportPage* Page() const;

  // 1 to 3.
  int Zoom() const { return FZoom; }
  void SetZoom(int zoom);
  // The size of the paint box: (page width + 1) x zoom by (page height + 1) x zoom.
  QSize PaintBoxSize() const;
  // "WMF" and "Print" are enabled while the page is not empty.
  bool CanExport() const;

  // The page as the paint box shows it, and the page as SVG text.
  QImage RenderImage() const;
  QByteArray RenderSVG() const;

  // Paints the paint box's picture: unless "Show container" is ticked a white field
  // with a money-green frame on the right and bottom, then the page stretched over it.
  void PaintBox(QPainter& painter, const QSize& size) const;

signals:
  // The window is closing: the pool forgets it.
  void Closing(TDialogReport* window);

protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window like its close button.
  void reject() override;

private:
  void Refresh();
  void ExportToClipboard();
  void PrintPage();

  std::unique_ptr<TMessageReport> FMessage;
  int FZoom = 1;
  QPushButton* FButtonExportWMF = nullptr;
  QPushButton* FButtonPrint = nullptr;
  QCheckBox* FCheckBoxShowContainer = nullptr;
  QRadioButton* FZoomButtons[3] = {};
  QScrollArea* FScrollBox = nullptr;
  QWidget* FPaintBox = nullptr;
};
