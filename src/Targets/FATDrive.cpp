/*
 * Builds, reads and shrinks FAT12, FAT16 and FAT32 volumes inside one memory buffer. Format, or
 * Mount for a volume already in the buffer, works out the layout and keeps it in FVolume; the
 * calls that take an image path mount on demand and then use a short-lived TFat, which follows
 * cluster chains and directory slots directly in the bytes. A cluster is one sector throughout, so
 * a count of clusters is also a count of sectors. Allocation is not undone on failure, which is
 * why MakeDirectory and WriteFile check the room before they change anything.
 */
#include "Targets/FATDrive.h"

#include "Core/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <cstring>
#include <new>

namespace {

const char Source[] = "FatFs\\FatFsImageBuilder";

// The formatter's and the file system's result numbers, as targets' tools know them.
constexpr int ErrorDenied = 7;         // no room left
constexpr int ErrorNoFileSystem = 13;  // the image holds no volume
constexpr int ErrorMkfsAborted = 14;   // the formatter refuses the size

// Images above this many sectors (1 GiB) are refused before anything is allocated.
constexpr int MaximumSectors = 1 << 21;
constexpr int RootEntries = 512;
constexpr int FatCount = 2;
constexpr int EntrySize = 32;
constexpr int EntriesPerSector = TFatFsImage::SectorSize / EntrySize;
// The long-name value 0x0F contains the volume bit 0x08. List therefore compares with 0x0F first,
// and after that a set AttrVolume bit can only mean a label.
constexpr std::uint8_t AttrReadOnly = 0x01, AttrVolume = 0x08, AttrDirectory = 0x10, AttrArchive = 0x20,
                       AttrLongName = 0x0F;
const char Label[] = "IMAGE      ";

// The error carries the line of this helper, the same for every caller, so only the result number
// tells the failures apart.
[[noreturn]] void Fail(int result) { throw TError(Source, __LINE__, "FatFs error " + std::to_string(result)); }

// Numbers are put together byte by byte, low byte first as FAT stores them. This works on any host
// byte order and at odd addresses, such as offset 11 of the boot sector.
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (std::uint32_t(Get16(p + 2)) << 16); }
void Put16(std::uint8_t* p, unsigned v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// The current local time as FAT stores it: date in the high 16 bits, time in the low.
std::uint32_t FatTime() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  // FAT keeps the year as seven bits counted from 1980 and the seconds in steps of two. For
  // 2024-03-05 14:30:10 the year field is 44, the date word 0x5865 and the time word 0x73C5.
  const int year = std::clamp(d.year() - 1980, 0, 127);
  return (std::uint32_t(year) << 25) | (std::uint32_t(d.month()) << 21) | (std::uint32_t(d.day()) << 16) |
         (std::uint32_t(t.hour()) << 11) | (std::uint32_t(t.minute()) << 5) | std::uint32_t(t.second() / 2);
}

// Sets the creation time and date, the last access date, and the write time and date, all to the
// same moment. Overwriting a file thus renews its creation stamp as well.
void StampEntry(std::uint8_t* e) {
  const std::uint32_t stamp = FatTime();
  Put16(e + 14, stamp & 0xFFFF);
  Put16(e + 16, stamp >> 16);
  Put16(e + 18, stamp >> 16);
  Put16(e + 22, stamp & 0xFFFF);
  Put16(e + 24, stamp >> 16);
}

// Rotates the sum right by one bit and adds the next byte of the short name. After "A" it is 0x41;
// that rotates to 0xA0, and adding "B" gives 0xE2. Each long entry carries this sum to show which
// short entry it belongs to, so it has to be taken from the final short name.
std::uint8_t LongNameChecksum(const std::uint8_t* shortName) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = std::uint8_t(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
  return sum;
}

// The characters a short name may hold besides letters and digits.
bool ShortNameChar(char16_t c) {
  // strchr also finds the terminating zero, hence the test of c against 0. The cast to char drops
  // the high byte, so U+0124 would look like "$" without the test against 128.
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c != 0 && std::strchr("$%'-_@~`!(){}^#&", char(c)) &&
                                                              c < 128);
}

QString ShortNameText(const std::uint8_t* n) {
  QString base = QString::fromLatin1(reinterpret_cast<const char*>(n), 8).trimmed();
  const QString ext = QString::fromLatin1(reinterpret_cast<const char*>(n + 8), 3).trimmed();
  // A first byte of 0xE5 marks a deleted entry, so a name that really starts with that character
  // is stored with 0x05 instead.
  if (n[0] == 0x05) base[0] = QChar(0xE5);
  return ext.isEmpty() ? base : base + QLatin1Char('.') + ext;
}

// Drops a drive prefix and empty parts: "0:\cfg//a.txt" gives "cfg" and "a.txt", and "0:" alone
// gives an empty list, which stands for the root.
QStringList SplitPath(const QString& path) {
  QString p = path;
  if (p.size() >= 2 && p[1] == QLatin1Char(':')) p = p.mid(2);
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

// Layout of the volume in sectors from the start of the image. The order is reserved sectors, the
// FATs, the fixed root directory if there is one, then the clusters.
struct TFatFsImage::TVolume {
  int FatBits = 12;
  std::uint32_t RootCluster = 0;  // FAT32: the first cluster of the root directory
  int FatStart = 1;
  int FatSize = 0;
  int RootStart = 0;
  int RootEntryCount = RootEntries;
  int DataStart = 0;
  int Clusters = 0;
  int TotalSectors = 0;
};

// One directory entry with the slotCount it takes.
struct TFatFsImage::TEntry {
  int FirstSlot = 0;
  int Slot = 0;  // the short entry
  QString LongName;
  QString ShortName;
  std::uint8_t Attr = 0;
  std::uint32_t Cluster = 0;
  std::uint32_t Size = 0;
};

// The file-system work on a mounted image. Directories are named by their first
// cluster; 0 is the root directory.
namespace {

// Keeps references to the image and its layout, so it must not outlive either. The pointers it
// hands out lead into the image's buffer, which gets its size once in the constructor; they stay
// valid while clusters are allocated.
class TFat {
public:
  TFat(TFatFsImage& image, const TFatFsImage::TVolume& v) : I(image), V(v) {}

  std::uint8_t* Bytes(int sector) { return I.GetSector(sector); }

  // Reads the first FAT only. The offset may run past the first sector of the table, which works
  // because the sectors lie in one block of memory. A FAT12 entry takes one and a half bytes:
  // cluster 2 is the low 12 bits of the word at byte 3, cluster 3 the high 12 bits of the word at
  // byte 4.
  std::uint32_t Next(std::uint32_t c) {
    std::uint8_t* fat = Bytes(V.FatStart);
    if (V.FatBits == 32) return Get32(fat + 4 * c) & 0x0FFFFFFF;
    if (V.FatBits == 16) return Get16(fat + 2 * c);
    const std::uint16_t v = Get16(fat + c + c / 2);
    return (c & 1) ? v >> 4 : v & 0xFFF;
  }
  // Writes the entry into both FATs so that they stay equal. FAT32 uses 28 bits and the top four
  // are kept as they were; in FAT12 the word is shared, so the four bits of the neighbouring
  // cluster are kept.
  void Set(std::uint32_t c, std::uint32_t value) {
    for (int f = 0; f < FatCount; ++f) {
      std::uint8_t* fat = Bytes(V.FatStart + f * V.FatSize);
      if (V.FatBits == 32) {
        Put32(fat + 4 * c, (Get32(fat + 4 * c) & 0xF0000000) | (value & 0x0FFFFFFF));
        continue;
      }
      if (V.FatBits == 16) {
        Put16(fat + 2 * c, value);
        continue;
      }
      std::uint8_t* p = fat + c + c / 2;
      std::uint16_t v = Get16(p);
      v = (c & 1) ? std::uint16_t((v & 0x000F) | (value << 4)) : std::uint16_t((v & 0xF000) | (value & 0xFFF));
      Put16(p, v);
    }
  }
  std::uint32_t EndMark() const { return V.FatBits == 32 ? 0x0FFFFFFF : V.FatBits == 16 ? 0xFFFF : 0xFFF; }
  // The root directory of FAT12/16 is a fixed region; FAT32 keeps it in clusters.
  bool FixedRoot(std::uint32_t dir) const { return dir == 0 && V.FatBits != 32; }
  std::uint32_t FirstCluster(std::uint32_t dir) const { return dir == 0 ? V.RootCluster : dir; }
  // Besides the end marks this stops at 0 and 1, which name no data cluster, and at numbers beyond
  // the volume, so a damaged link ends the chain instead of leading outside the data area.
  bool IsEnd(std::uint32_t c) const {
    return c < 2 || c >= std::uint32_t(V.Clusters + 2) ||
           c >= (V.FatBits == 32 ? 0x0FFFFFF8u : V.FatBits == 16 ? 0xFFF8u : 0xFF8u);
  }
  // Data clusters are numbered from 2, so cluster 2 is the sector at DataStart.
  int SectorOf(std::uint32_t c) const { return V.DataStart + int(c) - 2; }

  int FreeClusters() {
    int n = 0;
    for (int c = 2; c < V.Clusters + 2; ++c) n += Next(c) == 0;
    return n;
  }
  // A chain of count clusters, zeroed; the caller checked that there is room.
  std::uint32_t Allocate(int count) {
    std::uint32_t first = 0, last = 0;
    for (std::uint32_t c = 2; count > 0 && c < std::uint32_t(V.Clusters + 2); ++c) {
      if (Next(c) != 0) continue;
      std::memset(Bytes(SectorOf(c)), 0, TFatFsImage::SectorSize);
      // A cluster is marked as the end before the previous one is linked to it, so the chain is
      // properly closed at every step. The mark also makes it count as taken.
      Set(c, EndMark());
      if (last) Set(last, c);
      if (!first) first = c;
      last = c;
      --count;
    }
    if (count > 0) Fail(ErrorDenied);
    return first;
  }
  void FreeChain(std::uint32_t c) {
    while (!IsEnd(c)) {
      // The link has to be read before the entry is set to 0, or the rest of the chain would be
      // lost.
      const std::uint32_t next = Next(c);
      Set(c, 0);
      c = next;
    }
  }
  std::vector<int> DirectorySectors(std::uint32_t dir) {
    std::vector<int> sectors;
    if (FixedRoot(dir)) {
      for (int i = 0; i < V.RootEntryCount / EntriesPerSector; ++i) sectors.push_back(V.RootStart + i);
      return sectors;
    }
    // The bound on the number of sectors ends the walk when a damaged chain runs in a circle.
    for (std::uint32_t c = FirstCluster(dir); !IsEnd(c) && int(sectors.size()) <= V.Clusters; c = Next(c))
      sectors.push_back(SectorOf(c));
    return sectors;
  }
  std::uint8_t* Slot(const std::vector<int>& sectors, int slot) {
    // With 16 entries to a sector, slot 20 is entry 4 of the second sector in the list, at byte
    // 128.
    return Bytes(sectors[size_t(slot / EntriesPerSector)]) + (slot % EntriesPerSector) * EntrySize;
  }

  std::vector<TFatFsImage::TEntry> List(std::uint32_t dir) {
    std::vector<TFatFsImage::TEntry> entries;
    const std::vector<int> sectors = DirectorySectors(dir);
    const int slotCount = int(sectors.size()) * EntriesPerSector;
    QString longName;
    int first = -1;
    for (int i = 0; i < slotCount; ++i) {
      const std::uint8_t* e = Slot(sectors, i);
      // A first byte of 0 marks the end of the directory; nothing after it is in use.
      if (e[0] == 0) break;
      if (e[0] == 0xE5) {
        // A deleted slot breaks the run of long entries, so the name gathered so far must not be
        // given to the next short entry.
        longName.clear();
        first = -1;
        continue;
      }
      if (e[11] == AttrLongName) {
        // Long names are stored with their last part first, and bit 0x40 marks that part. It
        // starts a new name, and each following part goes in front of what has been gathered.
        if (e[0] & 0x40) {
          longName.clear();
          first = i;
        }
        QString part;
        // The 13 characters of a long entry lie in three separate groups around the attribute,
        // checksum and cluster fields.
        for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
          const char16_t ch = Get16(e + off);
          if (ch == 0 || ch == 0xFFFF) break;
          part += QChar(ch);
        }
        longName = part + longName;
        continue;
      }
      TFatFsImage::TEntry entry;
      entry.FirstSlot = first >= 0 ? first : i;
      entry.Slot = i;
      entry.LongName = first >= 0 ? longName : QString();
      entry.ShortName = ShortNameText(e);
      entry.Attr = e[11];
      // The high half of the cluster number is used only on FAT32.
      entry.Cluster = Get16(e + 26) | (V.FatBits == 32 ? std::uint32_t(Get16(e + 20)) << 16 : 0u);
      entry.Size = Get32(e + 28);
      entries.push_back(entry);
      longName.clear();
      first = -1;
    }
    return entries;
  }

  // Matches either name of an entry without regard to case and passes over volume labels. A match
  // on the short name alone counts, which AddEntry depends on: a plain 8.3 name reaches it only if
  // no entry already has it.
  bool Find(std::uint32_t dir, const QString& name, TFatFsImage::TEntry& found) {
    for (const TFatFsImage::TEntry& e : List(dir)) {
      if (e.Attr & AttrVolume) continue;
      if (e.LongName.compare(name, Qt::CaseInsensitive) == 0 || e.ShortName.compare(name, Qt::CaseInsensitive) == 0) {
        found = e;
        return true;
      }
    }
    return false;
  }

  // The folder of the path's components, or false.
  bool Resolve(const QStringList& parts, std::uint32_t& dir) {
    dir = 0;
    for (const QString& part : parts) {
      TFatFsImage::TEntry e;
      if (part == QLatin1String(".")) continue;
      // A ".." part needs no special case: it is found as a real entry of the subfolder, and a
      // stored cluster 0 leads back to the root. The root itself has no such entry, so climbing
      // above it fails.
      if (!Find(dir, part, e) || !(e.Attr & AttrDirectory)) return false;
      dir = e.Cluster;
    }
    return true;
  }

  // The short name for a long one, unique in the folder; longNeeded when the name is
  // not a plain upper-case 8.3 name.
  void MakeShortName(std::uint32_t dir, const QString& name, std::uint8_t* out, bool& longNeeded) {
    // Leading dots are dropped and the last remaining dot separates the extension. "README.TXT"
    // stays as it is and needs no long entries. "report.final.txt" loses its inner dot and its
    // case, so the base is cut to "REPORTFI" and the first name tried is "REPORT~1.TXT".
    QString stripped = name;
    while (stripped.startsWith(QLatin1Char('.'))) stripped.remove(0, 1);
    const int dot = stripped.lastIndexOf(QLatin1Char('.'));
    QString base = dot >= 0 ? stripped.left(dot) : stripped;
    QString ext = dot >= 0 ? stripped.mid(dot + 1) : QString();
    bool lossy = stripped != name;
    auto clean = [&](const QString& s, int limit) {
      QString r;
      for (QChar ch : s) {
        if (ch == QLatin1Char(' ') || ch == QLatin1Char('.')) {
          lossy = true;
          continue;
        }
        const QChar up = ch.toUpper();
        if (up != ch) lossy = true;
        if (ShortNameChar(up.unicode())) {
          r += up;
        } else {
          r += QLatin1Char('_');
          lossy = true;
        }
      }
      if (r.size() > limit) {
        r.truncate(limit);
        lossy = true;
      }
      return r;
    };
    base = clean(base, 8);
    ext = clean(ext, 3);
    if (base.isEmpty()) {
      base = QStringLiteral("_");
      lossy = true;
    }
    auto fill = [&](const QString& b) {
      std::memset(out, ' ', 11);
      for (int i = 0; i < b.size() && i < 8; ++i) out[i] = std::uint8_t(b[i].unicode());
      for (int i = 0; i < ext.size(); ++i) out[8 + i] = std::uint8_t(ext[i].unicode());
    };
    longNeeded = lossy;
    const std::vector<TFatFsImage::TEntry> entries = List(dir);
    auto taken = [&](const std::uint8_t* n) {
      const QString text = ShortNameText(n);
      for (const TFatFsImage::TEntry& e : entries)
        if (e.ShortName.compare(text, Qt::CaseInsensitive) == 0) return true;
      return false;
    };
    // An exact 8.3 name is used without a search for duplicates, since the callers have already
    // looked for it with Find.
    if (!lossy) {
      fill(base);
      return;
    }
    // The number takes its room from the base, so base and tail together never exceed eight
    // characters. With "~999999" one character of the base is left.
    for (int n = 1; n < 1000000; ++n) {
      const QString tail = QStringLiteral("~") + QString::number(n);
      fill(base.left(8 - tail.size()) + tail);
      if (!taken(out)) return;
    }
    Fail(ErrorDenied);
  }

  // The first of count free slotCount in a row, or -1.
  int FreeSlots(std::uint32_t dir, int count) {
    const std::vector<int> sectors = DirectorySectors(dir);
    const int slotCount = int(sectors.size()) * EntriesPerSector;
    int run = 0;
    for (int i = 0; i < slotCount; ++i) {
      const std::uint8_t first = Slot(sectors, i)[0];
      // Slots never used and slots of deleted entries both count as free, and any used slot starts
      // the count again.
      run = (first == 0 || first == 0xE5) ? run + 1 : 0;
      if (run == count) return i - count + 1;
    }
    return -1;
  }

  // Clusters a new entry of count slotCount needs for the folder to grow (0 or 1), or -1
  // when the folder cannot hold it.
  int GrowthFor(std::uint32_t dir, int count) {
    if (FreeSlots(dir, count) >= 0) return 0;
    // Growing adds one cluster of 16 slots, so only an entry that fits into those can be promised
    // room. A name of 195 characters needs 15 long entries and a short one, exactly 16; a longer
    // one is accepted only where enough free slots already lie in a row.
    if (FixedRoot(dir) || count > EntriesPerSector) return -1;
    return 1;
  }

  // Appends a cluster to the folder's chain. Allocate hands it out zeroed, so its slots read as
  // unused. Must not be called for a fixed root, which has no chain.
  void Grow(std::uint32_t dir) {
    std::uint32_t last = FirstCluster(dir);
    while (!IsEnd(Next(last))) last = Next(last);
    const std::uint32_t c = Allocate(1);
    Set(last, c);
  }

  // Writes the entries of a new name (long entries, then the short one); returns the
  // short entry. The caller checked the room (GrowthFor).
  std::uint8_t* AddEntry(std::uint32_t dir, const QString& name, std::uint8_t attr) {
    std::uint8_t shortName[11];
    bool longNeeded = false;
    MakeShortName(dir, name, shortName, longNeeded);
    const std::u16string units = name.toStdU16String();
    // Each long entry holds 13 UTF-16 units, rounded up: a name of 20 units takes two long entries
    // and, with the short one, three slots.
    const int longCount = longNeeded ? int((units.size() + 12) / 13) : 0;
    int slot = FreeSlots(dir, longCount + 1);
    if (slot < 0) {
      if (FixedRoot(dir)) Fail(ErrorDenied);
      Grow(dir);
      slot = FreeSlots(dir, longCount + 1);
      if (slot < 0) Fail(ErrorDenied);
    }
    // Read again after a possible Grow, because the slot may lie in the sector just added.
    const std::vector<int> sectors = DirectorySectors(dir);
    const std::uint8_t sum = LongNameChecksum(shortName);
    for (int k = 0; k < longCount; ++k) {
      // For two parts, the first slot gets order 2 with the flag, so its first byte is 0x42, and
      // it holds the units from 13 on; the second slot gets order 1 and units 0 to 12.
      const int order = longCount - k;  // the last part comes first
      std::uint8_t* e = Slot(sectors, slot + k);
      std::memset(e, 0, EntrySize);
      e[0] = std::uint8_t(order | (k == 0 ? 0x40 : 0));
      e[11] = AttrLongName;
      e[13] = sum;
      int index = (order - 1) * 13;
      for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        // After the last unit comes one 0 and then 0xFFFF as filling. A name that fills its last
        // part exactly gets neither.
        unsigned ch = 0xFFFF;
        if (index < int(units.size()))
          ch = units[size_t(index)];
        else if (index == int(units.size()))
          ch = 0;
        Put16(e + off, ch);
        ++index;
      }
    }
    std::uint8_t* e = Slot(sectors, slot + longCount);
    std::memset(e, 0, EntrySize);
    std::memcpy(e, shortName, 11);
    e[11] = attr;
    StampEntry(e);
    return e;
  }

  void SetCluster(std::uint8_t* e, std::uint32_t cluster) {
    Put16(e + 26, cluster & 0xFFFF);
    if (V.FatBits == 32) Put16(e + 20, cluster >> 16);
  }

  std::uint8_t* ShortEntry(std::uint32_t dir, const TFatFsImage::TEntry& entry) {
    return Slot(DirectorySectors(dir), entry.Slot);
  }

private:
  TFatFsImage& I;
  const TFatFsImage::TVolume& V;
};

bool ValidLongName(const QString& name) {
  if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (QChar ch : name)
    if (ch.unicode() < 32 || QStringLiteral("\"*/:<>?\\|").contains(ch)) return false;
  return true;
}

}  // namespace

TFatFsImage::TFatFsImage(int sectorCount) : FSectorCount(sectorCount) {
  // Tested before the size is multiplied and the buffer requested. The upper limit also keeps
  // sector numbers and FAT offsets well within int.
  if (sectorCount < 1 || sectorCount > MaximumSectors)
    throw TError(Source, __LINE__, "Can't create a FatFs image of " + std::to_string(sectorCount) + " sectors");
  try {
    FData.assign(size_t(sectorCount) * SectorSize, 0);
  } catch (const std::bad_alloc&) {
    throw TError(Source, __LINE__, "Can't create a FatFs image of " + std::to_string(sectorCount) + " sectors");
  }
}

TFatFsImage::~TFatFsImage() = default;

void TFatFsImage::Clear() { std::fill(FData.begin(), FData.end(), 0); }

// Gives null outside the image. The bytes of the following sectors come directly after, and the
// FAT access in TFat makes use of that.
std::uint8_t* TFatFsImage::GetSector(int i) {
  if (i < 0 || i >= FSectorCount) return nullptr;
  return FData.data() + size_t(i) * SectorSize;
}

bool TFatFsImage::IsSectorEmpty(int i) const {
  if (i < 0 || i >= FSectorCount) return true;
  const auto* p = FData.data() + size_t(i) * SectorSize;
  return std::all_of(p, p + SectorSize, [](std::uint8_t b) { return b == 0; });
}

int TFatFsImage::CountUsedSectors() const {
  int used = 0;
  for (int i = 0; i < FSectorCount; ++i) used += !IsSectorEmpty(i);
  return used;
}

// Picks the FAT type from the number of clusters that fit, not from a setting, and writes an empty
// volume with a label. The old layout is dropped before the checks, so a refused size leaves the
// image cleared and unmounted.
void TFatFsImage::Format() {
  Clear();
  FVolume.reset();
  const int total = FSectorCount;
  if (total < 128) Fail(ErrorMkfsAborted);
  const int rootSectors = RootEntries / EntriesPerSector;
  // Table size and cluster count depend on each other, so the table grows until it can describe
  // the clusters left over. For 2880 sectors and 12 bits, one table sector leaves 2845 clusters,
  // which need 9; with 9 there are 2829 clusters, which still need 9, and the search ends.
  auto layout = [&](int bits, int& fatSize) {
    fatSize = 1;
    for (;;) {
      const int clusters = total - 1 - FatCount * fatSize - rootSectors;
      const int need = int(((long long)(clusters + 2) * bits / 8 + SectorSize - 1) / SectorSize);
      if (need <= fatSize) return clusters;
      fatSize = need;
    }
  };
  TVolume v;
  int fatSize = 0;
  int clusters = layout(12, fatSize);
  if (clusters <= 4084) {
    v.FatBits = 12;
  } else {
    int fat16 = 0;
    const int clusters16 = layout(16, fat16);
    // FAT16 is taken only if its larger tables still leave at least 4085 clusters, since Mount
    // derives the type from that count. With 4150 sectors FAT12 has 4091 clusters and FAT16 only
    // 4083, so the tables of the FAT12 are widened from 13 to 17 sectors, which brings it to 4083.
    if (clusters16 >= 4085) {
      v.FatBits = 16;
      fatSize = fat16;
      clusters = clusters16;
    } else {
      // Between the two types: a FAT12 whose tables take the sectors too many.
      v.FatBits = 12;
      while (clusters > 4084) clusters = total - 1 - FatCount * ++fatSize - rootSectors;
    }
  }
  // More clusters than FAT16 may have. FormatFat32 starts over with its own layout on the cleared
  // image.
  if (clusters > 65524) {
    FormatFat32();
    return;
  }
  if (clusters < 16) Fail(ErrorMkfsAborted);
  v.FatSize = fatSize;
  v.RootStart = v.FatStart + FatCount * fatSize;
  v.DataStart = v.RootStart + rootSectors;
  v.Clusters = clusters;
  v.TotalSectors = total;

  std::uint8_t* b = GetSector(0);
  const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "MSDOS5.0", 8);
  Put16(b + 11, SectorSize);
  b[13] = 1;
  Put16(b + 14, 1);
  b[16] = FatCount;
  Put16(b + 17, RootEntries);
  // The total goes into the 16-bit field if it fits and otherwise into the 32-bit one, with the
  // first left at 0. Mount and Crunch read them by that rule.
  if (total < 0x10000)
    Put16(b + 19, unsigned(total));
  else
    Put32(b + 32, std::uint32_t(total));
  b[21] = 0xF8;
  Put16(b + 22, unsigned(fatSize));
  Put16(b + 24, 63);
  Put16(b + 26, 255);
  b[36] = 0x80;
  b[38] = 0x29;
  Put32(b + 39, FatTime());
  std::memcpy(b + 43, Label, 11);
  std::memcpy(b + 54, v.FatBits == 16 ? "FAT16   " : "FAT12   ", 8);
  b[62] = 0xEB;  // the boot code: a loop
  b[63] = 0xFE;
  b[510] = 0x55;
  b[511] = 0xAA;
  FVolume = std::make_unique<TVolume>(v);
  TFat fat(*this, *FVolume);
  // The first two FAT entries belong to no cluster. Entry 0 repeats the media byte 0xF8 from the
  // boot sector with the higher bits set, and entry 1 holds an end mark.
  fat.Set(0, v.FatBits == 16 ? 0xFFF8 : 0xFF8);
  fat.Set(1, fat.EndMark());
  std::uint8_t* e = GetSector(v.RootStart);
  std::memcpy(e, Label, 11);
  e[11] = AttrVolume;
  StampEntry(e);
}

// FAT32: 32 reserved sectors (boot sector, FSInfo, their copies at 6 and 7), two FATs,
// the root directory in cluster 2.
void TFatFsImage::FormatFat32() {
  const int total = FSectorCount;
  constexpr int Reserved = 32;
  int fatSize = 1;
  int clusters = 0;
  // Same search as in Format, with four bytes per cluster. An image of 66100 sectors is too big
  // for FAT16 with 65549 clusters, yet the larger tables here leave only 65034, so it is refused.
  for (;;) {
    clusters = total - Reserved - FatCount * fatSize;
    const int need = int(((long long)(clusters + 2) * 4 + SectorSize - 1) / SectorSize);
    if (need <= fatSize) break;
    fatSize = need;
  }
  // Too many clusters for FAT16 and too few for FAT32.
  if (clusters < 65525) Fail(ErrorMkfsAborted);
  TVolume v;
  v.FatBits = 32;
  v.FatStart = Reserved;
  v.FatSize = fatSize;
  v.RootEntryCount = 0;
  // No fixed root region exists, so the data area begins directly after the FATs.
  v.RootStart = Reserved + FatCount * fatSize;
  v.DataStart = v.RootStart;
  v.Clusters = clusters;
  v.TotalSectors = total;
  v.RootCluster = 2;

  std::uint8_t* b = GetSector(0);
  const std::uint8_t jump[] = {0xEB, 0x58, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "MSDOS5.0", 8);
  Put16(b + 11, SectorSize);
  b[13] = 1;
  Put16(b + 14, Reserved);
  b[16] = FatCount;
  b[21] = 0xF8;
  Put16(b + 24, 63);
  Put16(b + 26, 255);
  Put32(b + 32, std::uint32_t(total));
  // The table size goes into the 32-bit field, while the 16-bit table size and the root entry
  // count stay 0 from the clearing. Mount recognises FAT32 by those two zeros.
  Put32(b + 36, std::uint32_t(fatSize));
  Put32(b + 44, v.RootCluster);
  Put16(b + 48, 1);
  Put16(b + 50, 6);
  b[64] = 0x80;
  b[66] = 0x29;
  Put32(b + 67, FatTime());
  std::memcpy(b + 71, Label, 11);
  std::memcpy(b + 82, "FAT32   ", 8);
  b[90] = 0xEB;  // the boot code: a loop
  b[91] = 0xFE;
  b[510] = 0x55;
  b[511] = 0xAA;
  std::uint8_t* info = GetSector(1);
  Put32(info, 0x41615252);
  Put32(info + 484, 0x61417272);
  Put32(info + 488, 0xFFFFFFFF);  // free count and next free cluster: unknown
  Put32(info + 492, 0xFFFFFFFF);
  Put32(info + 508, 0xAA550000);
  // Copied only now, when both sectors are complete.
  std::memcpy(GetSector(6), b, SectorSize);
  std::memcpy(GetSector(7), info, SectorSize);
  FVolume = std::make_unique<TVolume>(v);
  TFat fat(*this, *FVolume);
  fat.Set(0, 0x0FFFFFF8);
  fat.Set(1, 0x0FFFFFFF);
  // The root directory starts as a chain of one cluster, so its entry has to be an end mark before
  // anything is allocated.
  fat.Set(2, 0x0FFFFFFF);
  std::uint8_t* e = GetSector(v.DataStart);
  std::memcpy(e, Label, 11);
  e[11] = AttrVolume;
  StampEntry(e);
}

bool TFatFsImage::Mounted() const { return FVolume != nullptr; }

// Accepts only volumes with one sector per cluster and two FATs, because the arithmetic in TFat
// assumes both. FVolume is set as the last step, so a refused boot sector does not leave a
// half-read layout behind.
void TFatFsImage::Mount() {
  const std::uint8_t* b = GetSector(0);
  if (b[510] != 0x55 || b[511] != 0xAA || Get16(b + 11) != SectorSize || b[13] != 1) Fail(ErrorNoFileSystem);
  TVolume v;
  v.FatStart = Get16(b + 14);
  if (v.FatStart < 1) Fail(ErrorNoFileSystem);
  const int fats = b[16];
  v.FatSize = Get16(b + 22);
  v.RootEntryCount = Get16(b + 17);
  const bool fat32 = v.FatSize == 0 && v.RootEntryCount == 0;
  if (fat32) {
    // Capping the value keeps it within int and the doubled table size below from overflowing. A
    // capped table leaves no room for clusters, so the volume is refused further down.
    v.FatSize = int(std::min<std::uint32_t>(Get32(b + 36), std::uint32_t(FSectorCount)));
    v.RootCluster = Get32(b + 44);
  }
  v.TotalSectors = Get16(b + 19) ? Get16(b + 19) : int(Get32(b + 32));
  if (fats != FatCount || v.FatSize == 0 || v.RootEntryCount % EntriesPerSector || v.TotalSectors > FSectorCount)
    Fail(ErrorNoFileSystem);
  v.RootStart = v.FatStart + fats * v.FatSize;
  v.DataStart = v.RootStart + v.RootEntryCount / EntriesPerSector;
  v.Clusters = v.TotalSectors - v.DataStart;
  if (v.Clusters < 1) Fail(ErrorNoFileSystem);
  // The same limits as in Format: up to 4084 clusters means FAT12, whatever text the boot sector
  // carries.
  v.FatBits = fat32 ? 32 : v.Clusters <= 4084 ? 12 : 16;
  if (fat32 && (v.Clusters < 65525 || v.RootCluster < 2 || v.RootCluster >= std::uint32_t(v.Clusters + 2)))
    Fail(ErrorNoFileSystem);
  // The table must have an entry for every cluster, plus the two reserved ones. Otherwise reading
  // a link could run beyond the FAT.
  if ((long long)(v.Clusters + 2) * v.FatBits / 8 > (long long)v.FatSize * SectorSize) Fail(ErrorNoFileSystem);
  FVolume = std::make_unique<TVolume>(v);
}

void TFatFsImage::RequireMounted() {
  if (!Mounted()) Mount();
}

// Discards whatever the image held and returns the number of sectors that are not all zero after
// the copy. An empty folder name gives 0 and leaves a freshly formatted volume.
int TFatFsImage::BuildFromDirectory(const QString& hostFolder) {
  Format();
  return CopyToImage(hostFolder, QStringLiteral("0:"));
}

// Returns false for an invalid name, a missing parent folder or a name already in use; a lack of
// room is thrown instead.
bool TFatFsImage::MakeDirectory(const QString& imagePath) {
  RequireMounted();
  TFat fat(*this, *FVolume);
  QStringList parts = SplitPath(imagePath);
  if (parts.isEmpty()) return false;
  const QString name = parts.takeLast();
  std::uint32_t dir = 0;
  TEntry existing;
  if (!ValidLongName(name) || !fat.Resolve(parts, dir) || fat.Find(dir, name, existing)) return false;
  // Counts the slots as if long entries were needed, which is the most AddEntry can ask for. A
  // growing folder takes one cluster more than the new directory itself.
  const int growth = fat.GrowthFor(dir, 1 + int((name.size() + 12) / 13));
  if (growth < 0 || fat.FreeClusters() < 1 + growth) Fail(ErrorDenied);
  // The cluster comes back zeroed, so after the "." and ".." entries the next slot already reads
  // as the end of the directory.
  const std::uint32_t cluster = fat.Allocate(1);
  std::uint8_t* e = fat.AddEntry(dir, name, AttrDirectory);
  fat.SetCluster(e, cluster);
  std::uint8_t* d = GetSector(fat.SectorOf(cluster));
  std::memset(d, ' ', 11);
  d[0] = '.';
  d[11] = AttrDirectory;
  StampEntry(d);
  fat.SetCluster(d, cluster);
  std::memset(d + 32, ' ', 11);
  d[32] = d[33] = '.';
  d[43] = AttrDirectory;
  StampEntry(d + 32);
  fat.SetCluster(d + 32, dir);  // 0 names the root, also on FAT32
  return true;
}

// Creates or replaces a file. False means an invalid name, a missing folder, or a target that is a
// folder or read-only; a lack of room is thrown.
bool TFatFsImage::WriteFile(const QString& imagePath, const std::string& bytes) {
  RequireMounted();
  TFat fat(*this, *FVolume);
  QStringList parts = SplitPath(imagePath);
  if (parts.isEmpty()) return false;
  const QString name = parts.takeLast();
  std::uint32_t dir = 0;
  if (!ValidLongName(name) || !fat.Resolve(parts, dir)) return false;
  const int needed = int((bytes.size() + SectorSize - 1) / SectorSize);
  TEntry existing;
  const bool exists = fat.Find(dir, name, existing);
  if (exists && (existing.Attr & (AttrDirectory | AttrVolume | AttrReadOnly))) return false;
  int available = fat.FreeClusters();
  int growth = 0;
  if (exists) {
    // The clusters of the file being replaced count as available, since they are freed before the
    // new ones are taken. The bound ends the walk if that chain runs in a circle.
    for (std::uint32_t c = existing.Cluster; !fat.IsEnd(c) && available <= FVolume->Clusters; c = fat.Next(c))
      ++available;
  } else {
    growth = fat.GrowthFor(dir, 1 + int((name.size() + 12) / 13));
    if (growth < 0) Fail(ErrorDenied);
  }
  // Checked before anything changes: a file that does not fit leaves no trace.
  if (available < needed + growth) Fail(ErrorDenied);
  std::uint8_t* e = nullptr;
  if (exists) {
    fat.FreeChain(existing.Cluster);
    e = fat.ShortEntry(dir, existing);
    StampEntry(e);
  } else {
    e = fat.AddEntry(dir, name, AttrArchive);
  }
  // The entry pointer stays valid here because allocating does not move the buffer. An empty file
  // gets no cluster and stores 0 as its first.
  const std::uint32_t first = needed ? fat.Allocate(needed) : 0;
  fat.SetCluster(e, first);
  Put32(e + 28, std::uint32_t(bytes.size()));
  size_t done = 0;
  // 1300 bytes take three clusters and are copied as 512, 512 and 276. The rest of the last one is
  // zero already from Allocate.
  for (std::uint32_t c = first; done < bytes.size(); c = fat.Next(c)) {
    const size_t n = std::min<size_t>(SectorSize, bytes.size() - done);
    std::memcpy(GetSector(fat.SectorOf(c)), bytes.data() + done, n);
    done += n;
  }
  return true;
}

// On a missing file or a folder the output is left as it was. If the chain is shorter than the
// stored size the result is false too, but the output then holds the part that was read.
bool TFatFsImage::ReadFile(const QString& imagePath, std::string& bytes) {
  RequireMounted();
  TFat fat(*this, *FVolume);
  QStringList parts = SplitPath(imagePath);
  if (parts.isEmpty()) return false;
  const QString name = parts.takeLast();
  std::uint32_t dir = 0;
  TEntry entry;
  if (!fat.Resolve(parts, dir) || !fat.Find(dir, name, entry) || (entry.Attr & AttrDirectory)) return false;
  bytes.clear();
  int steps = 0;
  for (std::uint32_t c = entry.Cluster; bytes.size() < entry.Size && !fat.IsEnd(c) && steps <= FVolume->Clusters;
       c = fat.Next(c), ++steps) {
    const size_t n = std::min<size_t>(SectorSize, entry.Size - bytes.size());
    bytes.append(reinterpret_cast<const char*>(GetSector(fat.SectorOf(c))), n);
  }
  return bytes.size() == entry.Size;
}

QString TFatFsImage::VolumeLabel() {
  RequireMounted();
  TFat fat(*this, *FVolume);
  for (const TEntry& e : fat.List(0))
    if ((e.Attr & AttrVolume) && e.Attr != AttrLongName) {
      const std::uint8_t* s = fat.ShortEntry(0, e);
      // Takes the eleven raw bytes, because the short-name text would put a dot after the eighth:
      // "BACKUPDISK" would read as "BACKUPDI.SK".
      return QString::fromLatin1(reinterpret_cast<const char*>(s), 11).trimmed();
    }
  return QString();
}

// Copies a host folder level by level; the test for "~" runs again for each subfolder. Files that
// cannot be opened and names the image refuses are passed over, while a lack of room ends the
// whole copy with an error.
int TFatFsImage::CopyToImage(const QString& hostFolder, const QString& imagePath) {
  if (hostFolder.isEmpty()) return 0;
  RequireMounted();
  if (QFileInfo(hostFolder).fileName().startsWith(QLatin1Char('~'))) return 0;
  const QFileInfoList entries =
      QDir(hostFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (entry.isDir()) {
      // Linked folders are left out: they may lead back into the tree being copied.
      if (name.startsWith(QLatin1Char('.')) || entry.isSymLink()) continue;
      if (MakeDirectory(imagePath + QLatin1Char('/') + name))
        CopyToImage(entry.filePath(), imagePath + QLatin1Char('/') + name);
      continue;
    }
    QFile file(entry.filePath());
    if (!file.open(QIODevice::ReadOnly)) continue;
    // More bytes than the image holds cannot fit; no need to read them.
    if (file.size() > qint64(FSectorCount) * SectorSize) Fail(ErrorDenied);
    const QByteArray bytes = file.readAll();
    WriteFile(imagePath + QLatin1Char('/') + name, bytes.toStdString());
  }
  return CountUsedSectors();
}

// Builds the tree of names below a path. The top node shows the volume label, or the path if there
// is none, and has no children when the path is not found.
TFatTreeNode TFatFsImage::Directory(const QString& imagePath) {
  RequireMounted();
  TFat fat(*this, *FVolume);
  TFatTreeNode root;
  root.Text = VolumeLabel();
  if (root.Text.isEmpty()) root.Text = imagePath;
  std::uint32_t start = 0;
  if (!fat.Resolve(SplitPath(imagePath), start)) return root;
  // Each folder once: a damaged image whose folders point back up stays finite.
  std::vector<std::uint32_t> chain;
  std::function<void(std::uint32_t, TFatTreeNode&)> fill = [&](std::uint32_t dir, TFatTreeNode& node) {
    // The chain holds only the folders between the start and the current one, so a link back to a
    // parent is cut off there. The size test limits the depth as well.
    if (std::find(chain.begin(), chain.end(), dir) != chain.end() || chain.size() > 64) return;
    chain.push_back(dir);
    for (const TEntry& e : fat.List(dir)) {
      if ((e.Attr & AttrVolume) || e.ShortName == QLatin1String(".") || e.ShortName == QLatin1String(".."))
        continue;
      TFatTreeNode child;
      child.Text = e.LongName.isEmpty() ? e.ShortName : e.LongName;
      if ((e.Attr & AttrDirectory) && e.Cluster >= 2) fill(e.Cluster, child);
      node.Children.push_back(std::move(child));
    }
    chain.pop_back();
  };
  fill(start, root);
  return root;
}

// Cuts the fixed root directory down to the sectors in use and moves the data area up behind it.
// FAT32 keeps its root in clusters, so there is nothing to cut.
void TFatFsImage::Crunch() {
  RequireMounted();
  TVolume& v = *FVolume;
  if (v.FatBits == 32) return;
  std::uint8_t* b = GetSector(0);
  const int total = Get16(b + 19) ? Get16(b + 19) : int(Get32(b + 32));
  TFat fat(*this, v);
  const std::vector<int> sectors = fat.DirectorySectors(0);
  int used = 0;
  for (int i = 0; i < v.RootEntryCount; ++i)
    if (fat.Slot(sectors, i)[0] != 0) used = i + 1;
  // Counted up to the last slot ever used, deleted ones included. With 20 slots of 512 used, 2 of
  // 32 root sectors stay and the data moves down by 30.
  const int needed = (used + EntriesPerSector - 1) / EntriesPerSector;
  const int present = v.RootEntryCount / EntriesPerSector;
  if (needed >= present) return;
  const int delta = present - needed;
  // Copying upwards from the first data sector is required: the target lies below the source, so
  // each sector is read before it is overwritten. The FAT needs no change, because cluster numbers
  // count from DataStart, which moves along with the data.
  for (int k = 0; v.DataStart + k < total; ++k)
    std::memcpy(GetSector(v.RootStart + needed + k), GetSector(v.DataStart + k), SectorSize);
  // The vacated sectors at the end are cleared and the volume ends before them, so the
  // cluster count, and with it the FAT type, stays what it was.
  for (int s = total - delta; s < total; ++s) std::memset(GetSector(s), 0, SectorSize);
  v.DataStart -= delta;
  v.RootEntryCount = needed * EntriesPerSector;
  v.TotalSectors = total - delta;
  Put16(b + 17, unsigned(v.RootEntryCount));
  // The shorter total goes back into the field it came from, so the other one stays 0.
  if (Get16(b + 19))
    Put16(b + 19, unsigned(v.TotalSectors));
  else
    Put32(b + 32, std::uint32_t(v.TotalSectors));
}

std::string TFatFsImage::Get(bool ignoreEmptyTail) const {
  int length = FSectorCount;
  if (ignoreEmptyTail) {
    int last = FSectorCount - 1;
    while (last >= 0 && IsSectorEmpty(last)) --last;
    // An image that is zero throughout is returned in full length, not as an empty string.
    if (last >= 0) length = last + 1;
  }
  return std::string(reinterpret_cast<const char*>(FData.data()), size_t(length) * SectorSize);
}

TFatFsDrive& TFatFsDrive::Instance(int sectorCount) {
  static std::unique_ptr<TFatFsDrive> drive;
  // Only the first call creates the drive, so the sector count of later calls has no effect.
  if (!drive) drive.reset(new TFatFsDrive(sectorCount));
  return *drive;
}
