// A generic block's library path is stored relative to the library folder its entry
// came from and found again there: the program's Library folder first, then the folders
// a library browser was opened on.
#include "Blocks/LibraryPath.h"

#include "Blocks/Generic.h"
#include "Core/Loader.h"
#include "Core/Usul.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class LibraryPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    Root = QDir::cleanPath(Temp.path());
    QDir().mkpath(Root + "/prog");
    Usul = std::make_unique<TUsul>(Root + "/prog/vela", Root + "/user", Root + "/docs", false);
    SetUsul(Usul.get());
    Program = Usul->LibraryPath();
    Other = Root + "/other";
    Write(Program + "/Math/Gain");
    Write(Program + "/Print");
    Write(Other + "/Math/Gain");
    Write(Other + "/Own");
    LibraryPath::AddFolder(Other);
  }
  void TearDown() override { SetUsul(nullptr); }
  static void Write(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("generic = {}\nfunction generic:init() end\n");
  }

  QTemporaryDir Temp;
  QString Root, Program, Other;
  std::unique_ptr<TUsul> Usul;
};

TEST_F(LibraryPathTest, APathIsStoredRelativeToTheLibraryFolderThatHoldsIt) {
  const struct {
    QString File;
    QString Stored;
  } cases[] = {
      {Program + "/Math/Gain", "Math/Gain"},
      {Program + "//Math/./Gain", "Math/Gain"},
      {Other + "/Own", "Own"},
      {Root + "/elsewhere/Gain", Root + "/elsewhere/Gain"},  // outside every library folder: as given
      {Program + "x/Gain", Program + "x/Gain"},               // a folder that only begins like one
      {"Math/Gain", "Math/Gain"},                             // relative already
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryPath::Relative(c.File), c.Stored) << c.File.toStdString();
}

TEST_F(LibraryPathTest, AStoredPathIsFoundInTheLibraryFoldersInOrder) {
  const struct {
    QString Stored;
    QString File;
  } cases[] = {
      {"Math/Gain", Program + "/Math/Gain"},  // the program's folder first
      {"Own", Other + "/Own"},
      {"Math\\Gain", Program + "/Math/Gain"},
      {"Missing", ""},
      {"../prog/Library/Print", ""},  // climbs out of its folder
      {Program + "/Print", Program + "/Print"},
      {Root + "/nothing", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryPath::Resolve(c.Stored), c.File) << c.Stored.toStdString();
}

// Guards: a block file that an older version wrote with an absolute library path keeps
// it relative once loaded, so that its next save no longer ties the project to the
// program's place.
TEST_F(LibraryPathTest, AnAbsolutePathInABlockFileIsKeptRelativeAfterLoading) {
  const std::string text = "blockGeneric = {\n  libraryPath = '" + (Program + "/Math/Gain").toStdString() +
                           "',\n  source = [[generic = {}\nfunction generic:init() end]],\n}\n";
  TLoader loader(text, TLoader::TFromText{});
  TBlockGeneric block("Gain", "gain");
  block.Load(loader, false);
  EXPECT_EQ(block.GetLibraryPath(), "Math/Gain");
}

}  // namespace
