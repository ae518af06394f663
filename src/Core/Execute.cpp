/*
 * Runs a program through QProcess, waits for its end and turns the captured bytes into lines. The
 * command-line overload only splits its text and passes the parts to the overload that does the
 * work. There the redirections are set before the start, and the lists are filled only after the
 * program has ended.
 */
#include "Core/Execute.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringList>

namespace {

// Captured output as lines: Unicode signature honoured (UTF-8 without one), carriage
// returns dropped, split at line feeds.
QStringList OutputToLines(const QByteArray& bytes) {
  const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
  QStringDecoder decoder(encoding);
  QString text = decoder.decode(bytes);
  text.remove(QLatin1Char('\r'));
  // Tested before the final line feed is cut: no output gives no lines, a lone "\n" gives one
  // empty line, and "a\nb\n" gives "a" and "b".
  if (text.isEmpty()) return {};
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text.split(QLatin1Char('\n'));
}

}  // namespace

bool ExecuteCommand(const QString& program, const QStringList& arguments, QStringList* outputLines,
                    QStringList* errorLines, bool showWindow, QString* errorText) {
  if (program.isEmpty()) {
    if (errorText) *errorText = QStringLiteral("No program given");
    return false;
  }

  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  if (!outputLines) process.setStandardOutputFile(QProcess::nullDevice());
  if (!errorLines) process.setStandardErrorFile(QProcess::nullDevice());

  process.start(QIODevice::ReadOnly);
  // -1 waits without a time limit; on failure the function leaves before either list is assigned.
  if (!process.waitForStarted(-1)) {
    if (errorText) *errorText = process.errorString();
    return false;
  }
  // Reads both outputs while it waits, so neither pipe can fill up and stall the child.
  process.waitForFinished(-1);

  if (outputLines) *outputLines = OutputToLines(process.readAllStandardOutput());
  if (errorLines) *errorLines = OutputToLines(process.readAllStandardError());
  return true;
}

bool ExecuteCommand(const QString& commandLine, QStringList* outputLines, QStringList* errorLines, bool showWindow,
                    QString* errorText) {
  QStringList arguments = QProcess::splitCommand(commandLine);
  // A blank command line splits into nothing, and takeFirst needs a non-empty list.
  if (arguments.isEmpty()) {
    if (errorText) *errorText = QStringLiteral("No program given");
    return false;
  }
  const QString program = arguments.takeFirst();
  return ExecuteCommand(program, arguments, outputLines, errorLines, showWindow, errorText);
}
