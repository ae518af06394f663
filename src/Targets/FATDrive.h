#pragma once
// TFatFsImage: a FAT disk image in memory, built on the host for targets that boot
// from or mount it. The image is sector count x 512 bytes; formatting writes one
// volume without a partition table from sector 0 (FAT12, FAT16 or FAT32 by its size,
// one sector per cluster, 512 root entries below FAT32, volume label "image"). Host folders are copied
// in with long file names; a file or folder that does not fit raises "FatFs error 7"
// and leaves the image as it was before that file (never a part of a file). Errors of
// formatting raise "FatFs error " + number (14 for a size the formatter refuses).
//
// TFatFsDrive is the program's one image: created by the first request with its
// sector count, kept to the end of the program; later requests get the same drive.
//
// Not thread-safe; the injector uses it on the GUI thread.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A directory tree for showing the image's contents.
struct TFatTreeNode {
  QString Text;
  std::vector<TFatTreeNode> Children;
};

class TFatFsImage {
public:
  static constexpr int SectorSize = 512;
  // Raises TError for a count below 1 or one whose image cannot be held.
  explicit TFatFsImage(int sectorCount);
  virtual ~TFatFsImage();

  int SectorCount() const { return FSectorCount; }
  void Clear();
  // The sector's bytes; null outside 0 ... count - 1.
  std::uint8_t* GetSector(int i);
  bool IsSectorEmpty(int i) const;
  int CountUsedSectors() const;

  // Clears the image and writes an empty volume labelled "image".
  void Format();
  // Format, then copies the host folder into the root; returns the used sectors.
  int BuildFromDirectory(const QString& hostFolder);
  // Copies the host folder into the image folder (drive prefix "0:" allowed, "/" or
  // "\" between names): sub-folders whose names begin with "." are left out, folders
  // that exist already in the image are skipped, a host folder whose name begins with
  // "~" is copied empty. Returns the used sectors.
  int CopyToImage(const QString& hostFolder, const QString& imagePath);
  // The tree below the image folder; the root node's text is the volume label (or the
  // path when the image has none).
  TFatTreeNode Directory(const QString& imagePath);
  // Shrinks a FAT12/16 root directory to the entries in use by moving the data area
  // down; the boot sector's root-entry count follows.
  void Crunch();
  // The image's bytes, without the empty sectors at the end when ignoreEmptyTail (an
  // all-empty image is returned whole).
  std::string Get(bool ignoreEmptyTail = true) const;

  // Image-level file operations (the copy uses them; tests read back with them).
  // Creates a folder; false when it exists, its parent is missing or no room (TError 7).
  bool MakeDirectory(const QString& imagePath);
  // Creates or replaces a file with the bytes; false when it cannot be made (bad name,
  // missing folder, a folder of that name). Raises "FatFs error 7" when it does not
  // fit (the image keeps its former contents then).
  bool WriteFile(const QString& imagePath, const std::string& bytes);
  // The bytes of a file; false when there is none.
  bool ReadFile(const QString& imagePath, std::string& bytes);
  QString VolumeLabel();

  struct TVolume;
  struct TEntry;

private:
  bool Mounted() const;
  void FormatFat32();
  void Mount();
  void RequireMounted();

  int FSectorCount;
  std::vector<std::uint8_t> FData;
  std::unique_ptr<TVolume> FVolume;
};

class TFatFsDrive : public TFatFsImage {
public:
  // The program's drive; created with the count on the first call.
  static TFatFsDrive& Instance(int sectorCount);

private:
  using TFatFsImage::TFatFsImage;
};
