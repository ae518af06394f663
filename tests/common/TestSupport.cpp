#include "common/TestSupport.h"

QString TestDataPath(const QString& relative) {
  return QStringLiteral(VELA_TEST_DATA_DIR) + "/" + relative;
}

#include <QFile>

std::string OwnSourceLine(const QString& file, int line) {
  QFile source(TestDataPath("../../src/" + file));
  if (line < 1 || !source.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  for (int n = 1; !source.atEnd(); ++n) {
    const QByteArray text = source.readLine();
    if (n == line) return text.trimmed().toStdString();
  }
  return {};
}
