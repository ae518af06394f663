#pragma once
// The progress window as the injector and its script library see it. The user may
// close the window while a script runs (its button closes it in some states): the
// calls then do nothing. Rows that scripts add are named by handles 1, 2, ... of this
// object, never by addresses a script could forge.
//
// GUI thread only.

#include "Targets/Injector.h"

#include <QPointer>

#include <map>

class QWidget;
class TFormGenerator;

class TGeneratorInjectorProgress : public TInjectorProgress {
public:
  explicit TGeneratorInjectorProgress(TFormGenerator& window);
  ~TGeneratorInjectorProgress() override;

  void AddLabel(const QString& html) override;
  void SetState(unsigned char state) override;
  bool IsStopRequested() override;

  int AddLabelRow(const QString& html, int fontSize) override;
  void SetLabel(int label, const QString& html) override;
  void AppendLabel(int label, const QString& html) override;
  int AddFileList(const QString& html) override;
  void AddFile(int fileList, const QString& path, const QString& comment) override;
  int AddProgressBar(const QString& html, int maximum, bool infinite) override;
  void SetProgressBar(int bar, int position) override;
  void SetProgressBar(int bar, int position, int maximum) override;
  void AddLog(const QString& line) override;

private:
  int Keep(QWidget* row);
  QWidget* Row(int handle) const;

  QPointer<TFormGenerator> FWindow;
  std::map<int, QPointer<QWidget>> FRows;
  int FNext = 1;
};
