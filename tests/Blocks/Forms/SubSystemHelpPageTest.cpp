// The help page on the sub-system window names the window's own buttons and panels, and
// those of the library browser it opens, so that a newcomer who follows it finds each.
#include "Blocks/Forms/ShowSubSystemFrm.h"

#include "Core/Utils.h"
#include "Libraries/LibraryDlg.h"
#include "SubSystemWindowSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList Captions(const QWidget& window) {
  QStringList texts;
  for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) texts << button->text().remove('&');
  for (const QLabel* label : window.findChildren<QLabel*>()) texts << label->text();
  return texts;
}

TEST(SubSystemHelpPage, EveryButtonThePageNamesIsOnTheWindowOrTheLibraryBrowser) {
  TSampleProject sample;
  ASSERT_TRUE(sample.Ok());
  TFormShowSubSystem* window = sample.OpenTop();
  ASSERT_NE(window, nullptr);
  QTemporaryDir library;
  TDialogLibrary browser(window, library.path());
  const QStringList captions = Captions(*window) + Captions(browser);

  const QString page = QString::fromLatin1(ReadRegularFile(RepositoryFile("resources/Wiki/vela/Diagram_editor"), 1 << 20));
  ASSERT_FALSE(page.isEmpty());
  // Bold runs (two single quotes on each side) are the names of buttons and panels.
  const QRegularExpression bold(QStringLiteral("''([^']+)''"));
  int named = 0;
  for (auto it = bold.globalMatch(page); it.hasNext();) {
    const QString name = it.next().captured(1);
    ++named;
    EXPECT_TRUE(captions.contains(name)) << name.toStdString();
  }
  EXPECT_GE(named, 10);
}

}  // namespace
