#pragma once
// What the injector library tests share: a progress window that records, a Lua state
// with the library and that window in item slot 9, and running outside programs with
// a bound on their time.

#include "Lua/Lua.h"
#include "Targets/Injector.h"
#include "Targets/LuaLibInjector.h"

#include <QProcess>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TRecordingInjectorProgress : public TInjectorProgress {
public:
  void AddLabel(const QString& html) override { Labels << html; }
  void SetState(unsigned char state) override { States.push_back(state); }
  bool IsStopRequested() override { return Stop; }
  int AddLabelRow(const QString& html, int fontSize) override {
    Labels << html;
    FontSizes.push_back(fontSize);
    Rows[++Next] = "label";
    Texts[Next] = html;
    return Next;
  }
  void SetLabel(int label, const QString& html) override { Texts[label] = html; }
  void AppendLabel(int label, const QString& html) override { Texts[label] += html; }
  int AddFileList(const QString& html) override {
    Rows[++Next] = "files:" + html;
    return Next;
  }
  void AddFile(int list, const QString& path, const QString& comment) override {
    Files.push_back(QString::number(list) + "|" + path + "|" + comment);
  }
  int AddProgressBar(const QString& html, int maximum, bool infinite) override {
    Rows[++Next] = "bar:" + html + ":" + QString::number(maximum) + (infinite ? ":infinite" : "");
    return Next;
  }
  void SetProgressBar(int bar, int position) override { Bars.push_back({bar, position, -1}); }
  void SetProgressBar(int bar, int position, int maximum) override { Bars.push_back({bar, position, maximum}); }
  void AddLog(const QString& line) override { Log << line; }

  QStringList Labels;
  std::vector<int> FontSizes;
  std::vector<int> States;
  std::map<int, QString> Rows;
  std::map<int, QString> Texts;
  QStringList Files;
  std::vector<std::vector<int>> Bars;
  QStringList Log;
  bool Stop = false;
  int Next = 0;
};

// A state with every standard library, the injector library and, unless null, the
// progress window in slot 9.
inline std::unique_ptr<TLua> NewInjectorState(TInjectorProgress* progress) {
  auto lua = std::make_unique<TLua>(QStringLiteral("TLuaInjector"), std::string(), TLua::MaskAll);
  lua->AddLibrary(new TLuaLibInjector, true);
  lua->SetSlot(InjectorProgressSlot, progress);
  return lua;
}

// Runs a program with arguments (never a shell); its exit code and output, or -1 when
// it did not start or finish in time.
inline int RunTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
                   const QStringList& environment = {}) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (!environment.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : environment) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process.setProcessEnvironment(env);
  }
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return -1;
  process.closeWriteChannel();
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished(5000);
    return -1;
  }
  if (output) *output = process.readAll();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
