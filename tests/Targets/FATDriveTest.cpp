// FAT images built in memory, checked by dosfstools' fsck.fat and read back by mtools.
#include "Targets/FATDrive.h"

#include "Core/Error.h"
#include "InjectorTestSupport.h"
#include "Lua/LuaError.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates the missing parent folders as well, so a test can lay out a tree by naming its files.
// The file is closed when the function returns, before anything reads it.
void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The images live in memory; Dir holds the host folders to copy from and the image files handed to
// the outside tools.
class FatImage : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

  // The image as a file for the outside tools.
  QString Save(const TFatFsImage& image, bool ignoreTail = false) {
    // Every call writes to the same path, so a later Save() replaces the earlier image. By default
    // the full volume is written, empty tail included, so that the file has the size its boot
    // sector states.
    const QString path = Dir.path() + "/image.img";
    const std::string bytes = image.Get(ignoreTail);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), qint64(bytes.size()));
    return path;
  }
  // fsck.fat -n: 0 when the file system is clean.
  void ExpectClean(const QString& path) {
    // With folders given, only these are searched. They are named because a normal user's PATH
    // often lacks the sbin folders.
    const QString fsck = QStandardPaths::findExecutable("fsck.fat", {"/usr/sbin", "/sbin"});
    ASSERT_FALSE(fsck.isEmpty()) << "dosfstools is not installed (scripts/install-deps.sh test installs it)";
    QByteArray output;
    // With -n the checker changes nothing, so the same file can still be read by mtools
    // afterwards.
    EXPECT_EQ(RunTool(fsck, {"-n", path}, &output), 0) << output.toStdString();
  }
  QByteArray Mtools(const QString& tool, const QStringList& arguments, int* code = nullptr) {
    QByteArray output;
    // The settings relax mtools' own checks of the boot sector and keep long file names on. The
    // exit code is handed out only when a caller asks for it; the others judge by the output.
    const int rc = RunTool(tool, arguments, &output, {"MTOOLS_SKIP_CHECK=1", "MTOOLS_NO_VFAT=0"});
    if (code) *code = rc;
    return output;
  }
  bool HaveMtools() { return !QStandardPaths::findExecutable("mdir").isEmpty(); }

  QTemporaryDir Dir;
};

TEST_F(FatImage, FormattedImagesOfEveryTypeAreCleanAndCarryTheLabel) {
  // The sizes run from 200 sectors of 512 bytes, a FAT12 volume of 100 KB, to 100000 sectors,
  // which gives FAT32.
  for (int sectors : {200, 2880, 4145, 20000, 65000, 100000}) {
    SCOPED_TRACE(sectors);
    TFatFsImage image(sectors);
    image.Format();
    EXPECT_EQ(image.VolumeLabel(), "IMAGE");
    const QString path = Save(image);
    ExpectClean(path);
    // Here mtools is only a second opinion and may be absent; the folder tests below require it.
    if (HaveMtools()) EXPECT_TRUE(Mtools("mdir", {"-i", path, "::/"}).contains("IMAGE")) << sectors;
  }
}

TEST_F(FatImage, SizesTheFormatterRefusesRaiseItsError) {
  // Too small, and between the largest FAT16 and the smallest FAT32 volume.
  for (int sectors : {100, 66300}) {
    TFatFsImage image(sectors);
    try {
      // Format() must throw. If it returns, the next line records the failure for this size and
      // the loop goes on.
      image.Format();
      ADD_FAILURE() << sectors;
    } catch (const TError& e) {
      // 14 is FatFs' FR_MKFS_ABORTED, its answer when no valid volume can be laid out in the given
      // size.
      EXPECT_EQ(e.Message(), "FatFs error 14");
    }
  }
  // These sizes are refused by the constructor, before any formatting: no sectors at all, and 2^30
  // sectors, which would be 512 GB.
  EXPECT_THROW(TFatFsImage(0), TError);
  EXPECT_THROW(TFatFsImage(1 << 30), TError);
}

TEST_F(FatImage, AFolderTreeIsCopiedWithLongNamesAndReadBackByMtools) {
  const QString host = Dir.path() + "/host";
  QByteArray big;
  // 7 is odd, so the pattern runs through all 256 byte values, zeros and line ends included. 5000
  // bytes fill nine sectors and part of a tenth.
  for (int i = 0; i < 5000; ++i) big += char(i * 7);
  Write(host + "/startup.lua", "print('model')\n");
  Write(host + "/A Long File Name.lua", big);
  Write(host + "/lib/filter.lua", "return {}\n");
  Write(host + "/.hidden", "dot files are copied");
  Write(host + "/.git/config", "dot folders are not");
  Write(host + "/~cache/skip.txt", "the folder comes, empty");
  Write(host + "/empty.txt", "");
  TFatFsImage image(2880);
  // No Format() comes first: building from a folder formats the image itself. It returns the
  // number of sectors in use.
  const int used = image.BuildFromDirectory(host);
  EXPECT_EQ(used, image.CountUsedSectors());
  const QString path = Save(image);
  ExpectClean(path);

  std::string bytes;
  EXPECT_TRUE(image.ReadFile("0:/lib/filter.lua", bytes));
  EXPECT_EQ(bytes, "return {}\n");
  // Names are found whatever their case, and a backslash works as a separator.
  EXPECT_TRUE(image.ReadFile("0:\\a long file name.LUA", bytes));
  EXPECT_EQ(bytes, big.toStdString());
  // A file that was not copied gives false and not an exception. That holds for the dot folder,
  // left out as a whole, and for the contents of the "~" folder.
  EXPECT_FALSE(image.ReadFile("0:/.git/config", bytes));
  EXPECT_FALSE(image.ReadFile("0:/~cache/skip.txt", bytes));

  const TFatTreeNode tree = image.Directory("0:");
  EXPECT_EQ(tree.Text, "IMAGE");
  QStringList names;
  for (const TFatTreeNode& n : tree.Children) names << n.Text;
  // Sorting makes the check independent of the order in the directory. It goes by character code,
  // so "." comes first, capitals before small letters and "~" last.
  names.sort();
  EXPECT_EQ(names, (QStringList{".hidden", "A Long File Name.lua", "empty.txt", "lib", "startup.lua", "~cache"}));

  ASSERT_TRUE(HaveMtools()) << "mtools is not installed (scripts/install-deps.sh test installs it)";
  const QByteArray listing = Mtools("mdir", {"-i", path, "-/", "::/"});
  EXPECT_TRUE(listing.contains("A Long File Name.lua")) << listing.toStdString();
  // Only the stem is looked for, since mdir prints a short name and its extension in separate
  // columns.
  EXPECT_TRUE(listing.contains("filter")) << listing.toStdString();
  int code = 0;
  const QString out = Dir.path() + "/out.lua";
  Mtools("mcopy", {"-i", path, "::/A Long File Name.lua", out}, &code);
  EXPECT_EQ(code, 0);
  QFile copied(out);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), big);
}

// A file that does not fit is an error and leaves no part of itself in the image.
TEST_F(FatImage, AFileThatDoesNotFitRaisesTheErrorAndLeavesTheImageClean) {
  const QString host = Dir.path() + "/host";
  // 30 sectors fit into a 200-sector image; a file of 200 sectors cannot, as the boot sector, FATs
  // and root directory take their share.
  Write(host + "/a.txt", QByteArray(30 * 512, 'a'));
  Write(host + "/b.bin", QByteArray(200 * 512, 'b'));
  TFatFsImage image(200);
  image.Format();
  const std::string before = image.Get(false);
  try {
    image.CopyToImage(host, "0:");
    ADD_FAILURE() << "no error";
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "FatFs error 7");
  }
  std::string bytes;
  // The file completed before the error stays readable; the one that failed must be gone, with no
  // lost clusters for the checker to find.
  EXPECT_TRUE(image.ReadFile("0:/a.txt", bytes));
  EXPECT_FALSE(image.ReadFile("0:/b.bin", bytes));
  ExpectClean(Save(image));
  // Exactly the free room still fits.
  TFatFsImage exact(200);
  exact.Format();
  // 200 sectors less the boot sector, two FATs of one sector and 32 sectors of root directory
  // leave 165, or 84480 bytes.
  exact.WriteFile("0:/fill.bin", std::string(size_t(exact.SectorCount() - 1 - 2 * 1 - 32) * 512, 'x'));
  ExpectClean(Save(exact));
  // Even a single byte needs a whole cluster, and none is left.
  EXPECT_THROW(exact.WriteFile("0:/one.more", "x"), TError);
}

TEST_F(FatImage, GetLeavesOutTheEmptyTailAndCrunchShrinksTheRootDirectory) {
  TFatFsImage image(2880);
  image.Format();
  const int fatSectors = 9;  // 2847 clusters of 12 bits
  // Boot sector, two FATs, the root directory's first sector with the label.
  EXPECT_EQ(image.Get().size(), size_t(1 + 2 * fatSectors + 1) * 512);
  EXPECT_EQ(image.Get(false).size(), size_t(2880) * 512);
  image.WriteFile("0:/one.txt", "1");
  image.WriteFile("0:/two.txt", "2");
  // The pointer leads into the image itself, so the checks after Crunch() read the changed boot
  // sector through it.
  const std::uint8_t* boot = image.GetSector(0);
  // Bytes 17 and 18 hold the number of root entries, low byte first. 512 entries of 32 bytes take
  // 32 sectors.
  ASSERT_EQ(boot[17] | (boot[18] << 8), 512);
  image.Crunch();
  // 16 entries fill exactly one sector. The 31 sectors saved must also come off the total in bytes
  // 19 and 20, or the volume would claim more room than it has.
  EXPECT_EQ(boot[17] | (boot[18] << 8), 16);
  EXPECT_EQ(boot[19] | (boot[20] << 8), 2880 - 31);
  std::string bytes;
  EXPECT_TRUE(image.ReadFile("0:/two.txt", bytes));
  EXPECT_EQ(bytes, "2");
  // The first file's data now directly follows the one root sector.
  EXPECT_EQ(image.GetSector(1 + 2 * fatSectors + 1)[0], '1');
  ExpectClean(Save(image));
}

TEST_F(FatImage, Fat32VolumesHoldFoldersInTheirRootAndAreNotCrunched) {
  const QString host = Dir.path() + "/host";
  Write(host + "/startup.lua", "print('model')\n");
  // Each long name takes three directory entries, so forty files need about 3.9 KB of directory,
  // well beyond one sector. Each file's 700 bytes need a second sector.
  for (int i = 0; i < 40; ++i) Write(host + QString("/many/file number %1.txt").arg(i), QByteArray(700, char('a' + i % 26)));
  TFatFsImage image(100000);
  image.BuildFromDirectory(host);
  const std::string before = image.Get(false);
  image.Crunch();
  // A FAT32 root directory is an ordinary chain of clusters with no fixed area to shrink, so the
  // image must stay the same byte for byte.
  EXPECT_EQ(image.Get(false), before);
  std::string bytes;
  EXPECT_TRUE(image.ReadFile("0:/many/file number 39.txt", bytes));
  EXPECT_EQ(bytes, std::string(700, char('a' + 39 % 26)));
  const QString path = Save(image);
  ExpectClean(path);
  ASSERT_TRUE(HaveMtools()) << "mtools is not installed (scripts/install-deps.sh test installs it)";
  const QByteArray listing = Mtools("mdir", {"-i", path, "::/many"});
  EXPECT_TRUE(listing.contains("file number 17.txt")) << listing.toStdString();
}

TEST_F(FatImage, TheProgramsDriveIsCreatedOnceWithTheFirstSize) {
  TFatFsDrive& first = TFatFsDrive::Instance(2880);
  // The size counts only on the first call. This test and the script test below both begin with
  // 2880, so either can run first in the same process.
  TFatFsDrive& second = TFatFsDrive::Instance(1000);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.SectorCount(), 2880);
}

TEST_F(FatImage, ScriptsBuildTheDriveThroughTheLibrary) {
  TScopedServices services;
  const QString host = Dir.path() + "/host";
  Write(host + "/startup.lua", "print(1)\n");
  auto lua = NewInjectorState(nullptr);
  lua->RunScript("fat = injector.newFatFs(2880)\n"
                 "again = injector.newFatFs(1000)\n"
                 "print(again:getSectorCount())\n"
                 "print(fat:buildFromDirectory('" + host.toStdString() + "') > 0)\n"
                 "print(#fat:get() < #fat:get(false), #fat:get(false))\n"
                 "fat:crunch()\nfat:clear()\n",
                 0);
  // The second object reports 2880 although it asked for 1000. The last figure is the full image,
  // 2880 * 512 bytes; get() without an argument is shorter because it drops the empty tail.
  EXPECT_EQ(services.Console.Printed, "2880\ntrue\ntrue\t1474560\n");
  // A missing argument must surface as a Lua error that C++ can catch.
  EXPECT_THROW(lua->RunScript("injector.newFatFs(2880):copyToImage()", 0), TLuaError);
}

}  // namespace
