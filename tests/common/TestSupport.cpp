#include "common/TestSupport.h"

QString TestDataPath(const QString& relative) {
  return QStringLiteral(VELA_TEST_DATA_DIR) + "/" + relative;
}
