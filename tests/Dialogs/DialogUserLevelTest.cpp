// The user-level dialog: preview on click, the level stored however the dialog closes.
#include "Dialogs/DialogUserLevel.h"

#include "Core/IniFile.h"
#include "Model/Licence.h"
#include "Base/ModalAnswerer.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Runs the modal user-level dialog over a settings file in a temporary directory. Show installs an
// answerer that acts on the dialog, and the two callbacks record previewed and applied levels. The
// recordings grow over the whole test, while the licence is read anew for each Show, so only the
// settings file carries a level from one call to the next.
class UserLevelTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FSettings = std::make_unique<TIniFile>(FTemp.filePath("settings.ini"));
  }

  // Shows the dialog over a licence read from the settings; returns the stored level.
  int Show(const std::function<void(TDialogUserLevel&)>& answer) {
    TLicence licence(*FSettings);
    // Must exist before the modal call below, which would otherwise wait for a user. The cast is
    // unchecked and relies on no other kind of dialog appearing meanwhile.
    TScopedModalAnswerer answerer([&](QDialog& d) {
      answer(static_cast<TDialogUserLevel&>(d));
      return true;
    });
    return ShowUserLevelDialog(
        nullptr, licence, [this](int level) { FPreviews.push_back(level); },
        [this](int level) { FApplied.push_back(level); });
  }

  // Returns a list so that "no button checked" can be told apart from a level; a stored 7 or 9
  // gives an empty one.
  std::vector<int> Checked(TDialogUserLevel& dialog) {
    std::vector<int> checked;
    for (int level = 1; level <= 4; ++level)
      if (dialog.LevelButton(level)->isChecked()) checked.push_back(level);
    return checked;
  }

  // The default of -1 means that no level has been written yet.
  int Stored() const { return FSettings->ReadInteger("Licence", "Level", -1); }

  QTemporaryDir FTemp;
  std::unique_ptr<TIniFile> FSettings;
  std::vector<int> FPreviews;
  std::vector<int> FApplied;
};

TEST_F(UserLevelTest, FirstStartClosedWithoutAChoiceStoresStarter) {
  EXPECT_EQ(Stored(), -1);
  EXPECT_EQ(Show([this](TDialogUserLevel& d) {
              EXPECT_EQ(d.windowTitle(), "Select user level");
              EXPECT_EQ(Checked(d), std::vector<int>{1});  // Starter shown for 0
              d.close();
            }),
            1);
  EXPECT_EQ(Stored(), 1);
  EXPECT_EQ(FApplied, std::vector<int>{1});
  EXPECT_TRUE(FPreviews.empty());
}

TEST_F(UserLevelTest, ClicksPreviewAndTheLastChoiceIsStored) {
  EXPECT_EQ(Show([this](TDialogUserLevel& d) {
              d.LevelButton(4)->click();
              d.LevelButton(2)->click();
              EXPECT_EQ(Checked(d), std::vector<int>{2});
              EXPECT_EQ(Stored(), -1);  // nothing stored while choosing
              d.ButtonClose()->click();
            }),
            2);
  // Each click is previewed in order, 4 and then 2, but only the last is applied, once, on
  // closing.
  EXPECT_EQ(FPreviews, (std::vector<int>{4, 2}));
  EXPECT_EQ(FApplied, std::vector<int>{2});
  EXPECT_EQ(Stored(), 2);
}

TEST_F(UserLevelTest, StoredLevelsAreShownAndKept) {
  const struct {
    int Stored;
    std::vector<int> Checked;
  } cases[] = {{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {9, {}}, {7, {}}};
  for (const auto& c : cases) {
    FSettings->WriteInteger("Licence", "Level", c.Stored);
    // Escape presses "&Apply" too: the level goes back unchanged.
    EXPECT_EQ(Show([&](TDialogUserLevel& d) {
                EXPECT_EQ(Checked(d), c.Checked) << c.Stored;
                d.show();
                QTest::keyClick(&d, Qt::Key_Escape);
              }),
              c.Stored);
    EXPECT_EQ(Stored(), c.Stored);
  }
}

TEST_F(UserLevelTest, ApplyIsTheDialogsDefaultAndEscapeButton) {
  Show([](TDialogUserLevel& d) {
    EXPECT_EQ(d.ButtonClose()->text(), "&Apply");
    EXPECT_TRUE(d.ButtonClose()->isDefault());
    d.LevelButton(3)->click();
    // Shown explicitly, so that the check for invisibility after Return proves that the key closed
    // the dialog.
    d.show();
    QTest::keyClick(&d, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
  });
  EXPECT_EQ(Stored(), 3);
  EXPECT_EQ(FApplied, std::vector<int>{3});  // applied once although every way of closing ends alike
}

}  // namespace
