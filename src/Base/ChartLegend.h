#pragma once
// The legend below a chart: one check box per series title, in the series' colour,
// shared by the chart window and the status-code window's charts.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>
#include <vector>

class QCheckBox;
class QHBoxLayout;

// The legend below the chart: one check box per series title, in the series' colour.
// A cleared box hides every series of that title. While not checkable the entries show
// without their boxes and cannot be changed.
class TChartLegend : public QWidget {
  Q_OBJECT

public:
  explicit TChartLegend(QWidget* parent);
  // The titles with their colours, in order; a title shows checked unless hidden.
  void SetEntries(const std::vector<std::pair<QString, QColor>>& entries, const QStringList& hidden);
  void SetCheckable(bool checkable);
  bool IsCheckable() const { return FCheckable; }
  QCheckBox* Entry(const QString& title) const;
  QStringList Titles() const;

signals:
  void Toggled(const QString& title, bool shown);

private:
  QHBoxLayout* FLayout;
  std::vector<QCheckBox*> FEntries;
  bool FCheckable = true;
};
