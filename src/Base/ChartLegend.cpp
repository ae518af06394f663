#include "Base/ChartLegend.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

TChartLegend::TChartLegend(QWidget* parent) : QWidget(parent), FLayout(new QHBoxLayout(this)) {
  setObjectName(QStringLiteral("Legend"));
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::black);
  colours.setColor(QPalette::WindowText, Qt::white);
  setPalette(colours);
  FLayout->setContentsMargins(6, 2, 6, 2);
  FLayout->addStretch();
  FLayout->addStretch();
}

void TChartLegend::SetEntries(const std::vector<std::pair<QString, QColor>>& entries, const QStringList& hidden) {
  // The old boxes go later: this may run inside one of their own toggled signals (a
  // cleared box redraws the chart), and the box still needs itself after emitting.
  for (QCheckBox* box : FEntries) {
    disconnect(box, nullptr, this, nullptr);
    FLayout->removeWidget(box);
    box->hide();
    box->deleteLater();
  }
  FEntries.clear();
  int at = 1;
  for (const auto& [title, colour] : entries) {
    auto* box = new QCheckBox(title, this);
    box->setObjectName(title);
    QPixmap swatch(14, 4);
    swatch.fill(colour);
    box->setIcon(QIcon(swatch));
    QPalette colours = box->palette();
    colours.setColor(QPalette::WindowText, Qt::white);
    box->setPalette(colours);
    box->setChecked(!hidden.contains(title));
    connect(box, &QCheckBox::toggled, this, [this, name = title](bool on) { emit Toggled(name, on); });
    FLayout->insertWidget(at++, box);
    FEntries.push_back(box);
  }
  SetCheckable(FCheckable);
}

void TChartLegend::SetCheckable(bool checkable) {
  FCheckable = checkable;
  for (QCheckBox* box : FEntries) {
    box->setAttribute(Qt::WA_TransparentForMouseEvents, !checkable);
    box->setFocusPolicy(checkable ? Qt::StrongFocus : Qt::NoFocus);
    // Without its box an entry is its colour and title only.
    // A style sheet that sizes the indicator alone still lets the style draw its frame
    // (a dot): border, background and image go too.
    box->setStyleSheet(checkable ? QString()
                                 : QStringLiteral("QCheckBox::indicator { width: 0px; height: 0px; border: none; "
                                                  "background: transparent; image: none; margin: 0px; }"));
  }
}

QCheckBox* TChartLegend::Entry(const QString& title) const {
  for (QCheckBox* box : FEntries)
    if (box->text() == title) return box;
  return nullptr;
}

QStringList TChartLegend::Titles() const {
  QStringList titles;
  for (QCheckBox* box : FEntries) titles << box->text();
  return titles;
}
