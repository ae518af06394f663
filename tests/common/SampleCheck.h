#pragma once
// Checks a sample project that a test writes with the program's own writers against
// its checked-in copy under samples/.
#include "common/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Writes the sample with `write` into a temporary folder, or into the folder the
// environment variable names (to write the checked-in copy again), and expects each of
// the files to be written, not empty, and equal to its copy in samples/<name> (both
// passed through `normalise` when one is given); samples/<name>/Project.vela must exist.
inline void ExpectWrittenSampleIsTheCheckedInOne(const char* variable, const QString& name,
                                                 const std::function<void(const QString&)>& write,
                                                 const std::vector<QString>& files,
                                                 const std::function<std::string(const std::string&)>& normalise = {}) {
  const auto bytes = [](const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    const QByteArray content = file.readAll();
    return std::string(content.constData(), std::size_t(content.size()));
  };
  const auto form = [&](const std::string& text) { return normalise ? normalise(text) : text; };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* target = std::getenv(variable);
  const QString folder = target ? QString::fromUtf8(target) : dir.filePath(name);
  write(folder);
  const QDir checkedIn(TestDataPath("../../samples/" + name));
  for (const QString& file : files) {
    const std::string written = bytes(QDir(folder).filePath(file));
    EXPECT_FALSE(written.empty()) << file.toStdString();
    EXPECT_EQ(form(written), form(bytes(checkedIn.filePath(file)))) << file.toStdString();
  }
  EXPECT_TRUE(QFileInfo(checkedIn.filePath("Project.vela")).isFile());
}
