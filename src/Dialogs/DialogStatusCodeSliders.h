#pragma once
// TDialogStatusCodeSliders ("Status Code Sliders"): one track bar per chosen code;
// moving a bar sends the new value to the peer, at most one value per 100 ms tick.
// TFrameStatusCodeSlider: one such bar with its range labels and its value label
// (through the code's display formula).

#include "Targets/StatusValue.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>

#include <vector>

class QLabel;
class QScrollArea;
class QSlider;
class QTimer;
class QVBoxLayout;
class TStatusCodeServer;

class TFrameStatusCodeSlider : public QFrame {
  Q_OBJECT
public:
  TFrameStatusCodeSlider(QWidget* owner, const TStatusCodeSettings& settings, const TStatusValue& value);

  // True once after each change (clears the flag).
  bool TakeChanged();
  TStatusValue GetValue() const { return FValue; }
  QSlider* Bar() const { return FBar; }
  QLabel* LabelMin() const { return FMin; }
  QLabel* LabelMax() const { return FMax; }
  QLabel* LabelValue() const { return FLabelValue; }
  void* Tag = nullptr;

private:
  void BarChanged();

  TStatusValue FValue;
  TStatusCodeSettings FSettings;
  bool FChanged = false;
  QSlider* FBar = nullptr;
  QLabel* FMin = nullptr;
  QLabel* FMax = nullptr;
  QLabel* FLabelValue = nullptr;
  QLabel* FDescription = nullptr;
};

class TDialogStatusCodeSliders : public QDialog {
  Q_OBJECT
public:
  TDialogStatusCodeSliders(QWidget* owner, int clientIndex, TStatusCodeServer& server);

  // Creates one slider frame per tag (the tags outlive the dialog).
  void AddSliders(const std::vector<TStatusCodeTag*>& tags);
  // The timer's work: sends the value of the first changed slider; false when none was.
  bool Tick();
  const std::vector<TFrameStatusCodeSlider*>& Sliders() const { return FSliders; }

private:
  TStatusCodeServer& FServer;
  int FClientIndex;
  QScrollArea* FScroll = nullptr;
  QVBoxLayout* FBox = nullptr;
  QTimer* FTimer = nullptr;
  std::vector<TFrameStatusCodeSlider*> FSliders;
};
