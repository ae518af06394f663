/*
 * Reads a CSV file into a matrix of doubles and writes the chosen rows as a Lua module.
 * GenerateCode asks ModuleText for the text; that returns the cached one or else runs ReadTable
 * with the block's own settings, copies the cells and builds the text anew. ReadTable fills the
 * shared matrix, which UpdateOutputPins then uses for its column count, so the pins are to be
 * updated after the read. The output type decides both the pins and the shape of the step
 * function, and the two have to agree.
 */
#include "Blocks/TableRead.h"

#include "Blocks/BlockServices.h"
#include "Core/CSV.h"
#include "Core/Error.h"
#include "Core/Format.h"
#include "Core/Generator.h"
#include "Core/History.h"
#include "Core/Loader.h"
#include "Core/LuaText.h"
#include "Core/Matrix.h"
#include "Core/Saver.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace {

const char SourceName[] = "Blocks\\TableRead";

// Number and table type words of the output pins.
constexpr std::uint32_t NumberType = 8;
constexpr std::uint32_t TableType = 32;

// A cell as Lua data: six decimals ("%f" in the C locale, whatever the program's
// locale); very large magnitudes in the shortest exact form instead of hundreds of
// digits, and the values that have no literal as expressions.
void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "(0/0)";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-math.huge" : "math.huge";
    return;
  }
  // 64 bytes are enough for both forms, which is why the result code is not looked at: the fixed
  // form needs at most a sign, 15 digits, the point and 6 decimals, the general one 17 digits with
  // sign, point and exponent. So 0.1 becomes 0.100000, 0.0000001 becomes 0.000000 and 1e20 becomes
  // 1e+20.
  char buffer[64];
  const std::to_chars_result result =
      std::fabs(value) < 1e15 ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  out.append(buffer, result.ptr);
}

// A text for a line comment: control bytes would end the comment, so they become blanks.
std::string CommentText(std::string text) {
  // The cast matters where char is signed: the bytes of UTF-8 letters would be negative there,
  // count as below 32 and be blanked.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

QStringList ProcessorList(const QString& processors) {
  // Splitting an empty QString gives a list with one empty entry, not an empty list; the early
  // return makes "no processors" a list of length zero.
  if (processors.isEmpty()) return {};
  return processors.split(QLatin1Char(';'));
}

}  // namespace

// The matrix object is made once here and kept; ReadTable changes its size and content in place,
// so a reference from Table() stays valid across reads.
TBlockTableRead::TBlockTableRead(const std::string& name)
    : TBlock(name, QString()), FHistory(std::make_unique<THistory>()), FTable(std::make_shared<TMatrix<double>>()) {
  Flags().Set(CanGenerateCode);
  // The row by row modules call finish when they run out of rows.
  Flags().Set(CanStopSimulation);
}

TBlockTableRead::~TBlockTableRead() = default;

TBlock* TBlockTableRead::NewInstance(const std::string& name) { return new TBlockTableRead(name); }

TBlock* TBlockTableRead::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockTableRead(name);
  block->SetUUID(uuid);
  return block;
}

TFormBase* TBlockTableRead::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

void TBlockTableRead::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  // A source has no inputs, whatever the file holds (they would not be stored again).
  Inputs().Clear();
  // These two are not among the keys Save writes, so a load puts them back to ";" and 0. The other
  // settings are reset as well, so that a key missing in the file gives its default and not the
  // value from before the load.
  FSeparator = ';';
  FHeaderMode = 0;
  QString file;
  FProcessors.clear();
  FStartRow = 1;
  FEndRow = 0;
  FOutputType = 0;
  if (table->Find("settings"))
    if (auto settings = table->SubTable()) {
      if (settings->Find("file")) file = QString::fromStdString(settings->AsString());
      if (settings->Find("processors")) FProcessors = QString::fromStdString(settings->AsString());
      // The setters bring stored values into range: start row -3 becomes 1, end row -1 becomes 0
      // (up to the last row) and output type 7 becomes 0.
      if (settings->Find("startrow")) SetStartRow(settings->AsInteger());
      if (settings->Find("endrow")) SetEndRow(settings->AsInteger());
      if (settings->Find("outputType")) SetOutputType(static_cast<int>(settings->AsInteger()));
    }
  // Called even when the file holds no settings; the path is then emptied. It also drops the
  // program text cached under the old settings.
  SetFile(file);
  // A new object replaces the old history, so a reference taken from History() before a load must
  // not be used after it.
  FHistory = std::make_unique<THistory>();
  if (table->Find("history"))
    if (auto history = table->SubTable())
      for (int i = 1; history->Find(i); ++i) FHistory->Add(QString::fromStdString(history->AsString()));
}

// Writes the common keys itself and leaves out the inputs, which Load clears anyway. The settings
// and history tables are nested, so each Open needs its Close in this order.
void TBlockTableRead::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteUUID("uuid", GetUUID(), map);
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  Outputs().Save(saver, map);
  saver.Open("settings");
  saver.WriteString("file", FFile);
  saver.WriteString("processors", FProcessors);
  saver.WriteInteger("startrow", FStartRow);
  saver.WriteInteger("endrow", FEndRow);
  saver.WriteInteger("outputType", FOutputType);
  saver.Close();
  saver.Open("history");
  saver.WriteStrings(FHistory->Entries());
  saver.Close();
  saver.Close();
}

void TBlockTableRead::Reload() { ReloadFile(); }

void TBlockTableRead::Store() { StoreFile(); }

int TBlockTableRead::SupportsTarget(const std::string& target) { return target.empty() ? 1 : 0; }

void TBlockTableRead::SetFile(const QString& file) {
  FFile = file;
  DropCache();
}

// SetFile and ReadTable call this on their own. The setters for rows, output type, separator,
// header mode and processors do not, so after a change to those the cache has to be dropped before
// ModuleText takes them into account.
void TBlockTableRead::DropCache() { FCache.reset(); }

// With the block's file at /p/blocks/a.lua, "../data/t.csv" gives /p/data/t.csv. A block that has
// no file path yet returns the relative path unchanged, and it then counts from the program's
// current folder.
QString TBlockTableRead::FilePath() {
  if (FFile.isEmpty() || !QFileInfo(FFile).isRelative()) return FFile;
  const QString own = GetOwnDataPath(false);
  if (own.isEmpty()) return FFile;
  return QDir::cleanPath(QFileInfo(own).path() + QLatin1Char('/') + FFile);
}

// The settings are used for this read alone and are not stored in the block. A file that does not
// exist passes both checks below and is left to ReadCSV.
QString TBlockTableRead::ReadTable(std::uint8_t headerMode, char separator, const QStringList& processors) {
  const QString path = FilePath();
  const QFileInfo info(path);
  // Devices and pipes have no size to check and may never end.
  if (info.exists() && !info.isFile())
    throw TError(SourceName, __LINE__, FormatString("Can't open file '%s'", path));
  if (info.exists() && info.size() > MaxFileSize)
    throw TError(SourceName, __LINE__,
                 FormatString("The table file '%s' is larger than %d MiB", path, int(MaxFileSize >> 20)));
  // Read into a matrix of its own: a file that fails leaves the block's table whole.
  TMatrix<double> read;
  QString header;
  ReadCSV(path, headerMode, separator, &processors, read, header);
  // The size is set before the lock is taken, so it is compared again under the lock: were the
  // matrix resized in between, the copy could run past its end.
  FTable->SetSize(read.Columns(), read.Rows());
  {
    TMatrix<double>::TLock lock(*FTable);
    if (FTable->Columns() == read.Columns() && FTable->Rows() == read.Rows())
      std::copy(read.Data(), read.Data() + std::size_t(read.Columns()) * std::size_t(read.Rows()), FTable->Data());
  }
  // Reached after a complete read, so a file that fails keeps the cached text along with the
  // table.
  DropCache();
  return header;
}

std::string TBlockTableRead::ModuleText(TProgressService* progress, const QString& folder) {
  TProgressService& window = progress ? *progress : Services::Progress();
  window.AddLabel("File " + FFile.toHtmlEscaped(), 0);
  // The cached text is returned without touching the file or the program's tokens; the bar is
  // there just to show the step.
  if (FCache) {
    window.AddProgressBar("Make table from cache", FTable->Rows(), false);
    return *FCache;
  }
  // Raises before the block is changed. From here on the old cache is gone, and a failure further
  // down leaves none.
  ReadTable(FHeaderMode, FSeparator, ProcessorList(FProcessors));
  if (TTokens* tokens = ProgramTokens()) tokens->Set("." + UUIDToString(GetUUID()), FFile.toStdString());

  // The cells are taken under the lock and written without it: the progress window may
  // let the preview of the table run, which takes the lock on this thread too.
  std::vector<double> cells;
  int rows = 0;
  int columns = 0;
  {
    TMatrix<double>::TLock lock(*FTable);
    rows = FTable->Rows();
    columns = FTable->Columns();
    cells.assign(FTable->Data(), FTable->Data() + std::size_t(rows) * std::size_t(columns));
  }
  // Cells lie row after row. Outside the matrix the value is 0.0, which covers a matrix with rows
  // but no columns: the single column branch below still asks for column 0.
  auto cell = [&](int column, int row) {
    return column < columns && row < rows ? cells[std::size_t(row) * std::size_t(columns) + std::size_t(column)]
                                          : 0.0;
  };
  std::string text;
  const std::string name = GetName();
  {
    const int bar = window.AddProgressBar("Make table", rows, false);
    text += "--{" + GetUUIDText() + "} \n";
    text += CommentText("-- " + folder.toStdString() + "\\" + ClassName + "--" + name + ".lua") + "\n";
    text += "\n";
    text += "local matrix = {\n";
    // With 10 rows, an end row of 0 or 25 gives 10 and an end row of 4 gives 4. A start row beyond
    // that writes an empty matrix. The loop counts in 64 bits because the start row may exceed
    // int; inside the loop r is at most rows, so the narrowing loses nothing.
    const std::int64_t last = FEndRow == 0 || FEndRow > rows ? rows : FEndRow;
    std::int64_t index = 0;
    for (std::int64_t r = FStartRow; r <= last; ++r, ++index) {
      const int row = static_cast<int>(r - 1);
      text += "  ";
      // A single column makes plain numbers ("1.500000,"), more columns make one table per row
      // ("{1.000000, 2.000000},"). The step function below relies on this difference.
      if (columns < 2) {
        AppendValue(text, cell(0, row));
        text += ",";
      } else {
        text += "{";
        for (int c = 0; c < columns; ++c) {
          if (c > 0) text += ", ";
          AppendValue(text, cell(c, row));
        }
        text += "},";
      }
      text += "\n";
      // Reports at index 0, 256, 512 and so on, so that large tables do not spend their time in
      // the progress window.
      if (index % 256 == 0) window.SetProgress(bar, static_cast<int>(index + 1));
    }
    text += "}\n";
    // The name goes into program text here, so it is quoted as a Lua literal; a quote mark in it
    // would otherwise end the string.
    const std::string quotedName = LuaQuoteString(name);
    text += "\nlocal block = {}\n\nblock.start = function()\n";
    // The worker is created in start, so each start begins at the first row again. Each resume
    // yields one row; with 3 rows the fourth resume leaves the loop and calls finish.
    if (FOutputType != WholeTable) {
      text +=
          "  block.worker = coroutine.create(\n"
          "    function ()\n"
          "      for row = 1, #matrix do\n"
          "        coroutine.yield(matrix[row])\n"
          "      end\n"
          "      finish(" + quotedName + ", 'End of table reached (table has '..#matrix..' rows)')\n"
          "    end\n"
          "  )\n";
    }
    text += "end\n\nblock.step = function()\n";
    if (FOutputType == WholeTable) {
      text += "  return matrix\n";
    } else {
      text += "  local _, result = coroutine.resume(block.worker)\n";
      // Unpacking needs a row that is a table, hence the test for two columns or more. The "or {}"
      // covers the step in which the worker ends without a row: result is nil then, and
      // table.unpack would raise on it.
      text += FOutputType == OneOutputPerColumn && columns >= 2 ? "  return table.unpack(result or {})\n"
                                                                : "  return result\n";
    }
    text += "end\n\nblock.stop = function ()\n";
    text += "  print(" + LuaQuoteString("stop " + std::string(ClassName) + "--" + name) + ")\n";
    text += "end\n\nreturn block";
    window.SetProgressMax(bar, 100, 100);
  }
  // Stored last, so that an exception while the text is built cannot leave a partial one in the
  // cache.
  FCache = text;
  return text;
}

void TBlockTableRead::GenerateCode(TProgressService* progress, std::string&, const QString& subFolder,
                                   const QString& runFolder, const std::string&) {
  QString folder = runFolder;
  if (!subFolder.isEmpty()) folder = QDir(runFolder).filePath(subFolder);
  TGenerator g;
  // An error while reading the table leaves here before SaveToFile, so a module file from an
  // earlier generation is not overwritten.
  g.Line(ModuleText(progress, folder));
  if (!BlockServices::SupressesComments(*this)) GenerateNotice(g);
  const std::string name = GetName(BlockServices::UsesNameMangling(*this));
  g.SaveToFile(QDir(folder).filePath(QString::fromStdString(name) + ".lua"));
}

void TBlockTableRead::UpdateOutputPins(const QString& header, char separator) {
  TOutputPinPool& pins = Outputs();
  std::vector<std::string> remembered;
  // The signals are collected first, because clearing or deleting pins below takes their signals
  // along.
  for (int i = 0; i < pins.Count(); ++i) remembered.push_back(pins.GetPin(i)->GetSignal(TPin::SlotSignal));
  auto signalOf = [&](int i) { return i < int(remembered.size()) ? remembered[std::size_t(i)] : std::string(); };

  if (FOutputType != OneOutputPerColumn) {
    pins.Clear();
    auto* pin = new TOutputPin("q", signalOf(0));
    pin->TypeRestraints().SetWord(TableType);
    pins.Add(pin);
    return;
  }
  // Surplus pins go from the end, so the remaining ones keep their index and with it their signal.
  const int columns = FTable->Columns();
  while (pins.Count() > columns) pins.Delete(pins.Count() - 1);
  std::string rest = header.toStdString();
  std::set<std::string> used;
  for (int j = 0; j < columns; ++j) {
    std::string piece = SplitAtChar(rest, separator);
    std::string name;
    for (char c : piece)
      if (c != ' ') name += c;
    // With ";" as separator the header "Time;P 1;P 1" names the first two pins Time and P1; the
    // third would repeat P1 and gets the default name for index 2. An empty piece is no Lua name
    // and ends up with the default too.
    if (!IsLuaName(name) || used.count(name)) name = DefaultOutputPinName(j);
    used.insert(name);
    if (j < pins.Count()) {
      pins.GetPin(j)->SetName(name);
    } else {
      // An added pin lies beyond the remembered ones, so signalOf gives it an empty signal.
      pins.Add(new TOutputPin(name, signalOf(j)));
    }
    // Set on kept pins as well: the first may be the table pin "q" from another output type.
    pins.GetPin(j)->TypeRestraints().SetWord(NumberType);
  }
}

// Draws a small table grid: 7 horizontal lines (y from 20 to 80 in tens) and 4 vertical ones (x at
// 10, 30, 50 and 70), which makes 6 rows of 3 cells.
std::string TBlockTableRead::GetAvatarSource() {
  TDefaultAvatarConfig config;
  config.CenterDrawSource =
      "for y = 20, 80, 10 do\n"
      "  draw.line(px(10), py(y), px(70), py(y))\n"
      "end\n"
      "for x = 10, 70, 20 do\n"
      "  draw.line(px(x), py(20), px(x), py(80))\n"
      "end";
  return GetDefaultAvatar(config);
}
