#pragma once
// TChart2: the GUI frame's chart on Qt Charts. Scripts pick a series (SeriesIndex,
// counted from 1) and append values to it (Y); with MaxXPoints above 0 a full series
// scrolls: its Y values move one place towards the start and the newest takes the last.
// The axes tick at round steps; the legend at the right lists the series with a check
// box each that shows or hides its series.

#include "Frames/GUI/GUIControls.h"

#include <QtCharts/QChartView>

class QCheckBox;
class QLineSeries;
class QVBoxLayout;

class TChart2 : public QChartView {
  Q_OBJECT
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QByteArray Hint READ Hint WRITE SetHint)
  Q_PROPERTY(QByteArray Title READ Title WRITE SetTitle)
  Q_PROPERTY(int MaxXPoints READ MaxXPoints WRITE SetMaxXPoints)
  Q_PROPERTY(bool LegendVisible WRITE SetLegendVisible)
  Q_PROPERTY(int SeriesIndex WRITE SetSeriesIndex)
  Q_PROPERTY(double Y WRITE SetY)
  VELA_GUI_GEOMETRY
 public:
  explicit TChart2(QWidget* parent = nullptr);
  QByteArray Title() const;
  void SetTitle(const QByteArray& v);
  int MaxXPoints() const { return FMaxXPoints; }
  void SetMaxXPoints(int v) { FMaxXPoints = v; }
  void SetLegendVisible(bool on);
  void SetSeriesIndex(int n);
  void SetY(double value);

  // Adds a line series with the title; returns its number counted from 1.
  int AddSeries(const QString& title);
  int SeriesCount() const;
  // The Y values of series n (from 1); empty for a series that does not exist.
  std::vector<double> SeriesValues(int n) const;

  // What the gui library does with series: the title of series n (from 1), the first
  // series with that title (0 for none), its colour (0xRRGGBB order of TColor) and
  // pen width, one point appended, every series deleted.
  QString SeriesTitle(int n) const;
  int FindSeries(const QString& title) const;
  TColor SeriesColor(int n) const;
  int SeriesWidth(int n) const;
  void SetSeriesLook(int n, TColor color, int width);
  void AppendPoint(int n, double value);
  void ClearSeries();

  // The legend's check box of series n (from 1); none for a series that does not exist.
  QCheckBox* LegendBox(int n) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Rescale(QLineSeries* series);
  void RebuildLegend();
  void PlaceLegend();
  QWidget* FLegend = nullptr;
  QVBoxLayout* FLegendLayout = nullptr;
  std::vector<QCheckBox*> FLegendBoxes;
  bool FLegendShown = true;
  QPointer<QLineSeries> FCurrent;
  int FMaxXPoints = 0;
};
