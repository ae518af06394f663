#pragma once
// A fixture that runs target scripts through an injector whose host folder is a fresh
// temporary folder, made the current directory as the run control leaves it after
// building the run folder. TProgress is the progress window the runs report to.
#include "Targets/Injector.h"

#include "common/TestSupport.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

template <class TProgress>
class TInjectorFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Host.isValid());
    Previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Host.path()));
  }
  void TearDown() override { QDir::setCurrent(Previous); }

  void Run(const std::string& script) {
    TInjector injector(QStringLiteral("/project"), Host.path());
    injector.RunScript(Progress, script);
  }

  TScopedServices Services;
  QTemporaryDir Host;
  QString Previous;
  TProgress Progress;
};
