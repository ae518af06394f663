#pragma once
// TReportPage: the picture of a report, a list of drawing commands (lines, texts, line
// charts) in page pixels, recorded on a script's thread and played onto any painter:
// the report window, a PNG or SVG export, a printer. Playing a page onto a painter
// whose transform stretches it draws the same picture larger, texts included (a text's
// size is kept in page pixels).
//
// A page is a value: copies share their commands and never see later drawing, so a
// copy can travel to another thread while the script goes on drawing. Nothing a script
// writes is read as markup: texts are drawn as the characters they are.
//
// Size: the width and height given at creation, else the far edge of what was drawn
// (the page always starts at 0, 0); empty while nothing was drawn.

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QPainter;
struct TFontDescription;

class TReportPage {
public:
  // One line series of a chart: its title, colour (invalid: the chart's automatic
  // colour of its place), pen width (0: the default pen) and points.
  struct TSeries {
    QString Name;
    QColor Color;
    int Width = 0;
    std::vector<double> Data;
  };
  struct TChart {
    bool Legend = true;
    std::vector<TSeries> Series;
  };
  enum class TKind { Line, Text, Chart };
  struct TItem {
    TKind Kind = TKind::Line;
    QPoint From, To;  // a line's ends
    QRect Box;        // a text's cell or a chart's rectangle
    QString Text;
    QFont Font;  // sized in page pixels
    QColor Color;
    std::shared_ptr<const TChart> Chart;
  };

  void AddLine(QPoint from, QPoint to);
  // The text with its top-left corner at the position; the font's size in points is
  // kept as page pixels at 96 pixels per inch.
  void AddText(QPoint topLeft, const QString& text, const TFontDescription& font);
  void AddChart(const QRect& box, TChart chart);

  // The fixed size (0: from the drawing) and the units per inch (0: not given).
  void SetWidth(int width) { FWidth = width; }
  void SetHeight(int height) { FHeight = height; }
  void SetUnitsPerInch(int units) { FUnitsPerInch = units; }
  int UnitsPerInch() const { return FUnitsPerInch; }

  int Width() const;
  int Height() const;
  bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
  // The commands in drawing order.
  const std::vector<TItem>& Items() const;

  // Plays the page in page pixels onto the painter (its transform applies).
  void Play(QPainter& painter) const;

  // The height of a line of text in the font ("Gg"), in page pixels.
  static int TextHeight(const TFontDescription& font);
  // The font's size in page pixels.
  static int PixelSize(const TFontDescription& font);

private:
  // Copy on write: a copy shares the list until one of them draws.
  std::vector<TItem>& Writable();
  std::shared_ptr<std::vector<TItem>> FItems;
  QRect FExtent;
  int FWidth = 0;
  int FHeight = 0;
  int FUnitsPerInch = 0;
};

// Draws a line chart into the rectangle: white background, axes with the value range,
// one polyline per series, the legend on the right when asked for.
void PaintReportChart(QPainter& painter, const QRect& box, const TReportPage::TChart& chart);

// The value axis of a report chart: from Low to High (whole multiples of a round step
// that hold every finite value of the series), with a labelled tick at each multiple.
struct TReportValueAxis {
  double Low = 0, High = 1;
  std::vector<std::pair<double, QString>> Ticks;
};
TReportValueAxis ReportValueAxis(const TReportPage::TChart& chart);
