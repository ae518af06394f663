// The library archive installer: block time stamps, archives made here installed,
// updated and refused (each refusal), installs that fail leaving the library as it was,
// the dialog's rows, colours, ticks and button, dropping, the comparison tool, and its
// control image.
#include "Libraries/LibraryInstall.h"
#include "Libraries/LibraryInstallDlg.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "LibraryTestSupport.h"
#include "common/ControlImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <zip.h>

namespace {

using TEntries = std::vector<std::pair<std::string, std::string>>;

// Writes an archive; entries named in links are stored as Unix symbolic links.
bool WriteZip(const QString& path, const TEntries& entries, const std::vector<std::string>& links = {}) {
  int error = 0;
  zip* archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, text] : entries) {
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    // libzip takes names with control characters only as raw bytes.
    const bool control = std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; });
    const zip_int64_t index =
        source ? zip_file_add(archive, name.c_str(), source, control ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
    if (std::find(links.begin(), links.end(), name) != links.end())
      zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777) << 16);
  }
  return zip_close(archive) == 0;
}

std::string Block(const char* stamp, const char* body = "generic = {}\n") {
  return std::string(stamp ? std::string("-- ") + stamp + " changed\n" : std::string()) + body;
}

// A library archive "Vela2-Tabbed-GUI-master" with two blocks, an icon and a dot-file.
TEntries TabbedArchive(const char* stampA = "01.02.2020 10:00:00") {
  return {{"Vela2-Tabbed-GUI-master/", ""},
          {"Vela2-Tabbed-GUI-master/LICENSE", "GPL"},
          {"Vela2-Tabbed-GUI-master/README.md", "# Tabbed GUI"},
          {"Vela2-Tabbed-GUI-master/Tabbed GUI/Alpha", Block(stampA)},
          {"Vela2-Tabbed-GUI-master/Tabbed GUI/Beta", Block(nullptr)},
          {"Vela2-Tabbed-GUI-master/Tabbed GUI/icon.png", "PNG"},
          {"Vela2-Tabbed-GUI-master/Tabbed GUI/.States", "[Alpha]"},
          {"Vela2-Tabbed-GUI-master/Tabbed GUI/Empty", ""}};
}

std::vector<TInstallFile> AllOf(const TLibraryArchive& archive) {
  std::vector<TInstallFile> files;
  for (const TLibraryArchiveBlock& block : archive.Blocks()) files.push_back({block.Name, block.Source});
  return files;
}

std::string ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(BlockTimeStamp, TheLastValidLineOfTheLeadingCommentRunIsTheStamp) {
  struct TCase {
    const char* Text;
    QDateTime Expected;
  };
  const QDateTime first(QDate(2020, 2, 1), QTime(10, 0, 0));
  const QDateTime second(QDate(2021, 4, 3), QTime(11, 0, 0));
  const TCase cases[] = {
      {"-- 01.02.2020 10:00:00\n-- 03.04.2021 11:00:00\nx", second},
      {"-- 01.02.2020 10:00:00\r\n-- 03.04.2021 11:00:00 by somebody\r\n", second},
      {"-- 01.02.2020 10:00:00\r-- 03.13.2021 11:00:00\r", first},  // month 13 keeps the first
      {"-- 01.02.2020 10:00:00\nx = 1\n-- 03.04.2021 11:00:00\n", first},  // the run ends at code
      {"--   01.02.2020 10:00:00   \n", first},
      {"-- 01.02.2020\n", QDateTime()},  // a date without a time
      {"--01.02.2020 10:00:00\n", QDateTime()},  // two dashes and no blank
      {"-- 01.02.2020 24:00:00\n", QDateTime()},
      {"-- aa.02.2020 10:00:00\n", QDateTime()},
      {"generic = {}\n", QDateTime()},
      {"", QDateTime()},
  };
  for (const TCase& c : cases) EXPECT_EQ(TVersion::Read(c.Text).Stamp, c.Expected) << c.Text;
}

TEST(LibraryArchive, ABlockLibraryArchiveIsListedInstalledAndThenReadsAsEqual) {
  TTestLibrary library;
  const QString zip = library.Path() + "/../Tabbed.zip";
  ASSERT_TRUE(WriteZip(zip, TabbedArchive()));
  TLibraryArchive archive(zip, library.Path());
  EXPECT_EQ(archive.LibraryName(), "Tabbed-GUI");
  EXPECT_EQ(archive.LibraryFolderName(), "Tabbed GUI");
  EXPECT_EQ(archive.License(), "GPL");
  EXPECT_EQ(archive.ReadMe(), "# Tabbed GUI");
  // The icon, the dot-file and the empty entry are no blocks.
  ASSERT_EQ(archive.Blocks().size(), 2u);
  EXPECT_EQ(archive.Blocks()[0].Name, "Alpha");
  EXPECT_EQ(archive.Blocks()[1].Name, "Beta");
  for (const TLibraryArchiveBlock& block : archive.Blocks()) {
    EXPECT_EQ(block.State, "Not istalled yet");
    EXPECT_EQ(block.Image, 5);
    EXPECT_TRUE(block.Ticked);
  }
  InstallLibraryBlocks(library.Path(), archive.LibraryFolderName(), AllOf(archive));
  EXPECT_EQ(ReadAll(library.Path() + "/Tabbed GUI/Alpha"), Block("01.02.2020 10:00:00"));
  EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Tabbed GUI/icon.png"));

  TLibraryArchive again(zip, library.Path());
  EXPECT_EQ(again.Blocks()[0].State, "Versions are equal");
  EXPECT_EQ(again.Blocks()[0].Image, 1);
  EXPECT_FALSE(again.Blocks()[0].Ticked);
  EXPECT_EQ(again.Blocks()[1].State, "No timestamp(s) found");
  EXPECT_TRUE(again.Blocks()[1].Ticked);
}

TEST(LibraryArchive, ANewerArchiveBlockIsOfferedAndUpdatesTheInstalledOne) {
  TTestLibrary library;
  const QString zip = library.Path() + "/../Tabbed.zip";
  library.Add("Tabbed GUI/Alpha", QByteArray::fromStdString(Block("01.02.2020 10:00:00")));
  ASSERT_TRUE(WriteZip(zip, TabbedArchive("03.04.2021 11:00:00")));
  TLibraryArchive newer(zip, library.Path());
  EXPECT_EQ(newer.Blocks()[0].State, "Zip file version is newer");
  EXPECT_EQ(newer.Blocks()[0].Image, 5);
  EXPECT_TRUE(newer.Blocks()[0].Ticked);
  InstallLibraryBlocks(library.Path(), newer.LibraryFolderName(), {{"Alpha", newer.Blocks()[0].Source}});
  EXPECT_EQ(ReadAll(library.Path() + "/Tabbed GUI/Alpha"), Block("03.04.2021 11:00:00"));

  ASSERT_TRUE(WriteZip(zip, TabbedArchive("01.01.2019 08:00:00")));
  TLibraryArchive older(zip, library.Path());
  EXPECT_EQ(older.Blocks()[0].State, "Installed version is newer");
  EXPECT_EQ(older.Blocks()[0].Image, 3);
  EXPECT_FALSE(older.Blocks()[0].Ticked);
}

TEST(LibraryArchive, ArchivesThatAreNoBlockLibraryOrLeadOutsideAreRefused) {
  TTestLibrary library;
  const QString zip = library.Path() + "/../Bad.zip";
  const std::string top = "Vela2-Sources-master/";
  const TEntries good = {{top, ""}, {top + "LICENSE", "L"}, {top + "README.md", "R"}, {top + "Sources/Const", "x"}};
  struct TCase {
    const char* Name;
    TEntries Entries;
    std::vector<std::string> Links;
    std::string FirstLine;
    bool NotALibraryLine;
  };
  auto with = [&](std::pair<std::string, std::string> extra) {
    TEntries entries = good;
    entries.push_back(std::move(extra));
    return entries;
  };
  const TCase cases[] = {
      {"three entries", {good[0], good[1], good[2]}, {}, "No or not enought files found", true},
      {"no Vela2- prefix", {{"Sources-master/", ""}, good[1], good[2], good[3]}, {}, "Subfolder in zip archive must start with 'Vela2-'", true},
      {"-main", {{"Vela2-Sources-main/", ""}, good[1], good[2], good[3]}, {}, "Subfolder in zip archive must end with '-master'", true},
      {"no separator", {{"Vela2-Sources-master", ""}, good[1], good[2], good[3]}, {}, "Subfolder in zip archive must end with '-master'", true},
      {"climbing entry", with({top + "Sources/../../../evil", "x"}), {}, "The zip archive holds an entry that leads outside its folder: '" + top + "Sources/../../../evil'", true},
      {"absolute entry", with({"/tmp/evil", "x"}), {}, "The zip archive holds an entry that leads outside its folder: '/tmp/evil'", true},
      {"backslash entry", with({top + "Sources\\..\\evil", "x"}), {}, "The zip archive holds an entry that leads outside its folder: '" + top + "Sources\\..\\evil'", true},
      {"link entry", with({top + "Sources/Link", "/etc/passwd"}), {top + "Sources/Link"}, "The zip archive holds a link: '" + top + "Sources/Link'", true},
      {"no licence", {good[0], {top + "README.md", "R"}, good[3], {top + "Sources/Two", "y"}}, {}, "Can't find 'LICENSE' in the zip archive", false},
      {"escape sequence in a block name", with({top + "Sources/Red\x1b[31m", "x"}), {}, "The zip archive holds a name with control characters: '" + top + "Sources/Red\\x1B[31m'", true},
      {"line feed in a block name", with({top + "Sources/A\nB", "x"}), {}, "The zip archive holds a name with control characters: '" + top + "Sources/A\\x0AB'", true},
      {"DEL in a folder name", with({top + "Sources/Sub\x7f/", ""}), {}, "The zip archive holds a name with control characters: '" + top + "Sources/Sub\\x7F/'", true},
      {"tab in the top folder", {{"Vela2-Sou\trces-master/", ""}, good[1], good[2], good[3]}, {}, "The zip archive holds a name with control characters: 'Vela2-Sou\\x09rces-master/'", true},
      {"empty library name", {{"Vela2--master/", ""}, {"Vela2--master/LICENSE", "L"}, {"Vela2--master/README.md", "R"}, {"Vela2--master//x", "x"}}, {}, "The library name in the zip archive is no folder name", true},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(WriteZip(zip, c.Entries, c.Links)) << c.Name;
    try {
      TLibraryArchive archive(zip, library.Path());
      ADD_FAILURE() << c.Name << " was read";
    } catch (const TError& e) {
      ASSERT_FALSE(e.Lines().empty()) << c.Name;
      EXPECT_EQ(e.Lines().front(), c.FirstLine) << c.Name;
      EXPECT_EQ(e.Lines().back() == "This is not a valid vela block library zip archive", c.NotALibraryLine) << c.Name;
    }
  }
  // Nothing was written anywhere.
  EXPECT_TRUE(QDir(library.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(LibraryArchive, TooManyEntriesOrTooManyBlockBytesAreRefusedBeforeInflating) {
  TTestLibrary library;
  const QString zip = library.Path() + "/../Big.zip";
  const std::string top = "Vela2-Big-master/";
  TEntries many = {{top, ""}, {top + "LICENSE", "L"}, {top + "README.md", "R"}};
  for (std::size_t i = 0; i < TLibraryArchive::MaxEntries; ++i) many.push_back({top + "Big/B" + std::to_string(i), "x"});
  ASSERT_TRUE(WriteZip(zip, many));
  EXPECT_THROW(TLibraryArchive(zip, library.Path()), TError);

  // A zip bomb: 80 MiB of zeros shrink to a few hundred KiB.
  const std::string zeros(std::size_t(80) << 20, '\0');
  ASSERT_TRUE(WriteZip(zip, {{top, ""}, {top + "LICENSE", "L"}, {top + "README.md", "R"}, {top + "Big/Bomb", zeros}}));
  ASSERT_LT(QFileInfo(zip).size(), 4 << 20);
  try {
    TLibraryArchive archive(zip, library.Path());
    ADD_FAILURE() << "the bomb was read";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "The blocks of the zip archive are too large");
  }
}

TEST(LibraryInstall, AFailingInstallLeavesTheLibraryAsItWas) {
  TTestLibrary library;
  library.Add("Sources/Const", "old const");
  // A block whose sub-folder does not exist fails the whole install.
  EXPECT_THROW(InstallLibraryBlocks(library.Path(), "Sources", {{"Const", "new const"}, {"Deep/Block", "x"}}), TError);
  EXPECT_EQ(ReadAll(library.Path() + "/Sources/Const"), "old const");
  // A new folder that received nothing is gone again.
  EXPECT_THROW(InstallLibraryBlocks(library.Path(), "Fresh", {{"Deep/Block", "x"}}), TError);
  EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Fresh"));
  // Names that climb out are refused before anything is written.
  EXPECT_THROW(InstallLibraryBlocks(library.Path(), "Sources", {{"Const", "new"}, {"../../evil", "x"}}), TError);
  EXPECT_THROW(InstallLibraryBlocks(library.Path(), "..", {{"Const", "new"}}), TError);
  EXPECT_EQ(ReadAll(library.Path() + "/Sources/Const"), "old const");
  // Names that hold control characters are refused, and the message names them.
  const auto refusal = [&](const QString& folder, const QString& name) {
    try {
      InstallLibraryBlocks(library.Path(), folder, {{"Const", "new"}, {name, "x"}});
    } catch (const TError& e) {
      return e.Lines().front();
    }
    return std::string("installed");
  };
  EXPECT_EQ(refusal("Sources", "Red\x1b[31m"), "Can't install 'Red\\x1B[31m': its name holds control characters");
  EXPECT_EQ(refusal("Sources", "A\nB"), "Can't install 'A\\x0AB': its name holds control characters");
  EXPECT_EQ(refusal("Sour\x7f" "ces", "B"), "Can't install into the folder 'Sour\\x7Fces'");
  EXPECT_EQ(ReadAll(library.Path() + "/Sources/Const"), "old const");
  // No temporaries are left behind.
  EXPECT_EQ(QDir(library.Path() + "/Sources").entryList(QDir::Files | QDir::Hidden), QStringList{"Const"});
}

TEST(LibraryInstall, AFolderOrFileThatLinksOutOfTheLibraryIsNeverWrittenThrough) {
  TTestLibrary library;
  QTemporaryDir outside;
  ASSERT_TRUE(QFile::link(outside.path(), library.Path() + "/Linked"));
  EXPECT_THROW(InstallLibraryBlocks(library.Path(), "Linked", {{"Const", "x"}}), TError);
  EXPECT_TRUE(QDir(outside.path()).isEmpty());
  // A block file that is a link to a file outside is refused too; the file stays.
  WriteTestFile(outside.filePath("victim"), "victim");
  QDir().mkpath(library.Path() + "/Sources");
  ASSERT_TRUE(QFile::link(outside.filePath("victim"), library.Path() + "/Sources/Const"));
  EXPECT_THROW(InstallLibraryBlocks(library.Path(), "Sources", {{"Const", "x"}}), TError);
  EXPECT_EQ(ReadAll(outside.filePath("victim")), "victim");
}

TEST(DialogLibraryInstall, RowsColoursTicksAndTheInstallButtonFollowTheArchive) {
  TTestLibrary library;
  TRecordingErrors errors;
  const QString zip = library.Path() + "/../Tabbed.zip";
  library.Add("Tabbed GUI/Alpha", QByteArray::fromStdString(Block("01.02.2020 10:00:00")));
  ASSERT_TRUE(WriteZip(zip, TabbedArchive()));
  TDialogLibraryInstall dialog(nullptr, zip, library.Path());
  QTreeWidget* list = dialog.ListViewBlocks();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QTreeWidgetItem* alpha = list->topLevelItem(0);
  QTreeWidgetItem* beta = list->topLevelItem(1);
  EXPECT_EQ(alpha->text(3), "Versions are equal");
  EXPECT_EQ(alpha->foreground(3).color(), QColor(0, 0x80, 0));
  EXPECT_EQ(alpha->checkState(0), Qt::Unchecked);
  EXPECT_FALSE(alpha->text(1).isEmpty());
  EXPECT_EQ(beta->text(3), "Not istalled yet");
  EXPECT_EQ(beta->foreground(3).color(), QColor(0, 0, 0x80));
  EXPECT_EQ(beta->checkState(0), Qt::Checked);
  EXPECT_TRUE(beta->text(2).isEmpty());
  EXPECT_EQ(dialog.InstallButton()->text(), "Install 1 block");
  EXPECT_TRUE(dialog.InstallButton()->isEnabled());
  dialog.ButtonNoneBlocksClick();
  EXPECT_EQ(dialog.InstallButton()->text(), "Install 0 blocks");
  EXPECT_FALSE(dialog.InstallButton()->isEnabled());
  dialog.ButtonInvertBlockClick();
  EXPECT_EQ(dialog.InstallButton()->text(), "Install 2 blocks");
  dialog.ButtonNoneBlocksClick();
  dialog.ButtonAllBlocksClick();
  beta->setCheckState(0, Qt::Unchecked);
  QTest::mouseClick(dialog.InstallButton(), Qt::LeftButton);
  EXPECT_TRUE(QFileInfo::exists(library.Path() + "/Tabbed GUI/Alpha"));
  EXPECT_FALSE(QFileInfo::exists(library.Path() + "/Tabbed GUI/Beta"));
  // The rows are read again after installing.
  EXPECT_EQ(list->topLevelItem(0)->text(3), "Versions are equal");
  dialog.ButtonAllBlocksClick();
  dialog.ButtonUpdateSelectedBlocksClick();
  EXPECT_EQ(list->topLevelItem(1)->text(3), "No timestamp(s) found");
  EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_TRUE(errors.Texts.empty());
}

TEST(DialogLibraryInstall, ALayoutErrorIsShownWithItsLineAndTheListStaysEmpty) {
  TTestLibrary library;
  TRecordingErrors errors;
  const QString zip = library.Path() + "/../Three.zip";
  ASSERT_TRUE(WriteZip(zip, {{"Vela2-A-master/", ""}, {"Vela2-A-master/LICENSE", "L"}, {"Vela2-A-master/README.md", "R"}}));
  TDialogLibraryInstall dialog(nullptr, zip, library.Path());
  EXPECT_EQ(dialog.ListViewBlocks()->topLevelItemCount(), 0);
  ASSERT_EQ(errors.Texts.size(), 1u);
  EXPECT_EQ(errors.Texts[0], "No or not enought files found\nThis is not a valid vela block library zip archive");
  EXPECT_FALSE(dialog.InstallButton()->isEnabled());
}

TEST(DialogLibraryInstall, OnlyOneLowerCaseZipFileIsAcceptedAsADrop) {
  EXPECT_TRUE(TDialogLibraryInstall::AcceptsDrop({"/x/Lib.zip"}));
  EXPECT_FALSE(TDialogLibraryInstall::AcceptsDrop({"/x/Lib.ZIP"}));
  EXPECT_FALSE(TDialogLibraryInstall::AcceptsDrop({"/x/a.zip", "/x/b.zip"}));
  EXPECT_FALSE(TDialogLibraryInstall::AcceptsDrop({}));
  EXPECT_FALSE(TDialogLibraryInstall::AcceptsDrop({"/x/Lib.zip.txt"}));
}

TEST(DialogLibraryInstall, TheComparisonToolNeedsASettingAndGetsBothFilesAsArguments) {
  TTestLibrary library;
  TRecordingErrors errors;
  const QString zip = library.Path() + "/../Tabbed.zip";
  library.Add("Tabbed GUI/Alpha", "installed alpha");
  ASSERT_TRUE(WriteZip(zip, TabbedArchive()));
  TDialogLibraryInstall dialog(nullptr, zip, library.Path());
  dialog.ListViewBlocks()->setCurrentItem(dialog.ListViewBlocks()->topLevelItem(0));
  // Six characters count as no tool.
  GetUsul().SettingsFile().WriteString("Tool", "Diff", "abcdef");
  dialog.MenuItemDiffToolClick();
  ASSERT_EQ(errors.Texts.size(), 1u);
  EXPECT_EQ(errors.Texts[0], NoDiffToolText);
  GetUsul().SettingsFile().WriteString("Tool", "Diff", "/no/such/tool %1 %2");
  dialog.MenuItemDiffToolClick();
  ASSERT_EQ(errors.Texts.size(), 2u);
  EXPECT_EQ(errors.Texts[1], "Can't find '/no/such/tool'");
  // A tool that copies its two files' texts: the archive's block, then the installed one.
  const QString script = library.Path() + "/../diff.sh";
  const QString out = library.Path() + "/../diff.out";
  WriteTestFile(script, "cat \"$1\" \"$2\" > \"$3\"\n");
  GetUsul().SettingsFile().WriteString("Tool", "Diff", "\"/bin/sh\" " + script + " %1 %2 " + out);
  dialog.MenuItemDiffToolClick();
  EXPECT_EQ(errors.Texts.size(), 2u);
  QElapsedTimer wait;
  wait.start();
  while (ReadAll(out).empty() && wait.elapsed() < 20000) QTest::qWait(20);
  EXPECT_EQ(ReadAll(out), Block("01.02.2020 10:00:00") + "installed alpha");
}

TEST(DialogLibraryInstallScreenshot, AnArchiveWithNewAndInstalledBlocks) {
  TTestLibrary library;
  const QString zip = library.Path() + "/../Tabbed.zip";
  TEntries entries = TabbedArchive("03.04.2021 11:00:00");
  entries.push_back({"Vela2-Tabbed-GUI-master/Tabbed GUI/Gamma", Block("05.06.2019 09:30:00")});
  entries.push_back({"Vela2-Tabbed-GUI-master/Tabbed GUI/Delta", Block("05.06.2019 09:30:00")});
  ASSERT_TRUE(WriteZip(zip, entries));
  library.Add("Tabbed GUI/Alpha", QByteArray::fromStdString(Block("01.02.2020 10:00:00")));
  library.Add("Tabbed GUI/Gamma", QByteArray::fromStdString(Block("07.06.2022 12:00:00")));
  library.Add("Tabbed GUI/Delta", QByteArray::fromStdString(Block("05.06.2019 09:30:00")));
  TDialogLibraryInstall dialog(nullptr, zip, library.Path());
  SaveControlImageOf(dialog);
}

}  // namespace
