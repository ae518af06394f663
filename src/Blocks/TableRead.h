#pragma once
// TBlockTableRead: the built-in block kind "TableRead", a source that reads a CSV file
// (Core/CSV.h) into a matrix and writes a run module that emits the table row by row,
// one row per step (one output per column, or the row as one array), or the whole table
// at once. When the rows are used up the module ends the run through finish. Local runs
// only.
//
// The generated program text is cached: later generations reuse it until the file path
// is set again or the table is reloaded. The table file is outside input: a file that
// cannot be read raises TError and leaves the block's table and cache as they were.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

#include "Blocks/Block.h"

class THistory;
template <class T>
class TMatrix;

class TBlockTableRead : public TBlock {
public:
  static constexpr const char* ClassName = "TableRead";

  // The value formats of the columns, as ReadCSV knows them.
  static constexpr const char* FormatNumber = "Number";
  static constexpr const char* FormatDateMinutes = "Date DD.MM.YYYY HH:MM";
  static constexpr const char* FormatDateSeconds = "Date DD.MM.YYYY HH:MM:SS";

  // Largest table file the block reads; larger files are refused before reading.
  static constexpr std::int64_t MaxFileSize = std::int64_t(64) << 20;

  enum TOutputType { OneOutputPerColumn = 0, RowAsArray = 1, WholeTable = 2 };

  explicit TBlockTableRead(const std::string& name);
  ~TBlockTableRead() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  TFormBase* CreateForm(bool forParent) override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  // 1 for the local run, 0 for every target.
  int SupportsTarget(const std::string& target) override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;
  std::string GetAvatarSource() override;

  // The module text, from the cache when there is one; else the file is read first
  // (raises the reader's TError, leaving table and cache unchanged). The comment line
  // names the module's place below the run folder.
  std::string ModuleText(TProgressService* progress, const QString& folder);
  // Reads the file with the given settings into the table and drops the cache; on a
  // failure the table stays as it was. Gives the header line.
  QString ReadTable(std::uint8_t headerMode, char separator, const QStringList& processors);

  // Keeps the output pins in line with the table: output type 0 gets one number pin per
  // column, named from the header piece (blanks removed) when that is a Lua name not
  // used by an earlier pin, else by the default output name; types 1 and 2 get one table
  // pin "q". Connected signals are kept by pin index.
  void UpdateOutputPins(const QString& header, char separator);

  const QString& File() const { return FFile; }
  // The file to read: a relative path is taken from the folder of the block's file, so
  // a project that keeps its table beside its blocks may move.
  QString FilePath();
  // Sets the path and drops the cached program text.
  void SetFile(const QString& file);
  char Separator() const { return FSeparator; }
  void SetSeparator(char separator) { FSeparator = separator; }
  std::uint8_t HeaderMode() const { return FHeaderMode; }
  void SetHeaderMode(std::uint8_t mode) { FHeaderMode = mode; }
  const QString& Processors() const { return FProcessors; }
  void SetProcessors(const QString& processors) { FProcessors = processors; }
  std::int64_t StartRow() const { return FStartRow; }
  void SetStartRow(std::int64_t row) { FStartRow = row < 1 ? 1 : row; }
  std::int64_t EndRow() const { return FEndRow; }
  void SetEndRow(std::int64_t row) { FEndRow = row < 0 ? 0 : row; }
  int OutputType() const { return FOutputType; }
  void SetOutputType(int type) { FOutputType = type >= 0 && type <= 2 ? type : 0; }
  THistory& History() { return *FHistory; }
  TMatrix<double>& Table() { return *FTable; }
  bool HasCachedText() const { return FCache.has_value(); }
  void DropCache();

private:
  QString FFile;
  char FSeparator = ';';
  std::uint8_t FHeaderMode = 0;
  QString FProcessors;
  std::int64_t FStartRow = 1;
  std::int64_t FEndRow = 0;
  int FOutputType = 0;
  std::unique_ptr<THistory> FHistory;
  std::shared_ptr<TMatrix<double>> FTable;
  // The module text without the notice lines; none until the first generation.
  std::optional<std::string> FCache;
};
