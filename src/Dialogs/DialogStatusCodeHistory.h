#pragma once
// TDialogStatusCodeHistory ("History"): asks the peer to record (attach) or stop
// recording (detach) a history of one code, with sub-sampling. Keeps no state of the
// peer's recording.

#include <QtWidgets/QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class TStatusCodeServer;
class TStatusCodeSettings;

class TDialogStatusCodeHistory : public QDialog {
  Q_OBJECT
public:
  TDialogStatusCodeHistory(QWidget* owner, const TStatusCodeSettings& settings, int codeIndex, int clientIndex,
                           TStatusCodeServer& server);

  void Attach();
  void Detach();
  // The "Info" text for the fields as they are.
  QString InfoText() const;
  QLineEdit* SampleRate() const { return FRate; }
  QComboBox* SubSample() const { return FSubSample; }
  QComboBox* SampleMode() const { return FMode; }
  QLabel* Info() const { return FInfo; }

private:
  void UpdateInfo();

  TStatusCodeServer& FServer;
  int FCodeIndex;
  int FClientIndex;
  QLineEdit* FRate = nullptr;
  QComboBox* FSubSample = nullptr;
  QComboBox* FMode = nullptr;
  QLabel* FInfo = nullptr;
};
