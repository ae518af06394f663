/*
 * Exercises the undo list with steps that write what happens to them into a shared string, so one
 * comparison checks both the order of calls and the lifetime of the steps. Each test fills a list,
 * then undoes, clears or destroys it and compares the log. The menu entry is checked alongside, as
 * its text and enabled state follow the newest step.
 */
#include "Model/Undo.h"

#include <gtest/gtest.h>

#include <QAction>

#include <string>

namespace {

// Logs its undo and its destruction. Given a list, it also logs how many steps that list still
// holds while the undo runs.
class TRecordingStep : public TUndo::TItem {
public:
  TRecordingStep(QString caption, std::string& log, TUndo* list = nullptr)
      : TItem(std::move(caption)), FLog(log), FList(list) {}
  ~TRecordingStep() override { FLog += "~" + Caption().toStdString() + ";"; }
  void Undo() override {
    FLog += "undo " + Caption().toStdString();
    if (FList) FLog += " sees " + std::to_string(FList->Count());
    FLog += ";";
  }

private:
  // Held by reference and written from the destructor, so the string must outlive the list. The
  // tests declare it first for that reason.
  std::string& FLog;
  TUndo* FList;
};

}  // namespace

TEST(Undo, AnEmptyListDoesNothingAndDisablesTheMenuEntry) {
  TUndo undo;
  undo.Undo();
  EXPECT_EQ(undo.Count(), 0);
  QAction entry(QStringLiteral("&Undo"));
  entry.setEnabled(true);
  undo.UpdateMenuItem(entry);
  EXPECT_FALSE(entry.isEnabled());
  EXPECT_EQ(entry.text(), QStringLiteral("Undo"));
}

TEST(Undo, RevertsTheNewestStepOffTheListThenDestroysIt) {
  std::string log;
  TUndo undo;
  undo.Add(std::make_unique<TRecordingStep>(QStringLiteral("Move"), log, &undo));
  undo.Add(std::make_unique<TRecordingStep>(QStringLiteral("Delete"), log, &undo));
  QAction entry;
  undo.UpdateMenuItem(entry);
  EXPECT_TRUE(entry.isEnabled());
  EXPECT_EQ(entry.text(), QStringLiteral("Delete"));

  undo.Undo();
  // With two steps added, "sees 1" proves that Delete had left the list before its Undo ran, and
  // the "~Delete" after it that it was destroyed only then.
  EXPECT_EQ(log, "undo Delete sees 1;~Delete;");
  EXPECT_EQ(undo.Count(), 1);
  undo.UpdateMenuItem(entry);
  EXPECT_EQ(entry.text(), QStringLiteral("Move"));
}

TEST(Undo, ClearAndDestructionDestroyEveryStepWithoutRevertingIt) {
  std::string log;
  {
    TUndo undo;
    undo.Add(std::make_unique<TRecordingStep>(QStringLiteral("a"), log));
    undo.Add(std::make_unique<TRecordingStep>(QStringLiteral("b"), log));
    undo.Clear();
    // Steps go newest first, b before a, and no "undo" entry appears.
    EXPECT_EQ(log, "~b;~a;");
    undo.Add(std::make_unique<TRecordingStep>(QStringLiteral("c"), log));
  }
  EXPECT_EQ(log, "~b;~a;~c;");
}
