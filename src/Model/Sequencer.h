#pragma once
// TSequencer: orders the blocks of one model level for a run. From the blocks of a
// pool (in pool order) it builds the initial list (blocks without pins, only started
// and stopped), the enable list (enabled sub-system blocks) and the evaluation
// sequence (first blocks, the middle blocks in dependency order, last blocks); it
// rejects levels that cannot run, sets every block's realized step-rate dividers and
// keeps a log ("hh:nn:ss", 2 x level + 1 blanks, the text) that the progress window
// shows under "Sequencer".
//
// Everything happens in the constructor; failures raise TError (or pass on the
// TLuaError of a block kind asked about the target). The lists point to the blocks,
// they do not own them.
//
// Dependencies: a block depends on every block of the same pool that drives one of
// the signals its input pins read. A middle block cannot wait for a disabled block or
// an enabled sub-system block: such writers are left out of its dependencies, and a
// signal that only they write is refused with a message that names the block and the
// signal. The work is linear in the number of pins apart from the placing passes,
// whose count the dependency chains decide.

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TBlock;
class TLuaExpressionTyper;

// What the sequencer asks of sub-system blocks (a block kind above this layer). The
// kind registers its answer at start-up; the headless default says "not initial".
class TSubSystemService {
public:
  virtual ~TSubSystemService() = default;
  // True when the pin-less sub-system block is only started and stopped.
  virtual bool IsInitial(TBlock& subSystem) = 0;
};

namespace SequencerServices {
TSubSystemService& SubSystems();
// Registers an implementation; null restores the default. The caller keeps ownership.
void SetSubSystems(TSubSystemService* service);
}  // namespace SequencerServices

class TSequencer {
public:
  using TBlockList = std::vector<TBlock*>;

  // pool: the blocks of the level in pool order (a block's position is its index);
  // parent: the sub-system block that owns the level, or null at the top level;
  // caption: "Model" at the top level, else the modules' sub-folder; target: the
  // target of the run, empty for a local run.
  TSequencer(const std::vector<TBlock*>& pool, TBlock* parent, const QString& caption, const std::string& target);
  ~TSequencer();
  TSequencer(const TSequencer&) = delete;
  TSequencer& operator=(const TSequencer&) = delete;

  const QStringList& GetLog() const { return FLog; }

  TBlockList InitialBlocks;
  TBlockList EnableBlocks;
  TBlockList SequenceBlocks;

private:
  void Log(int level, const QString& text);
  void Log(int level, const std::string& text) { Log(level, QString::fromStdString(text)); }
  void Log(int level, const char* text) { Log(level, QString::fromUtf8(text)); }
  [[noreturn]] void Fail(const std::string& text);

  void Header();
  void Classify(TBlockList& first, TBlockList& middle, TBlockList& last);
  void CheckEnableInputs();
  void LogLists(const TBlockList& first, const TBlockList& middle, const TBlockList& last);
  void CheckUnconnected(const TBlockList& middle, const TBlockList& last);
  void ComputeDependencies(const TBlockList& list, const char* heading, bool middle);
  void Dependencies(TBlock& block, int position, bool middle);
  void BuildSequence(const TBlockList& first, const TBlockList& middle, const TBlockList& last);
  [[noreturn]] void FailLoop(const std::vector<int>& pending);
  void RealizeRates();

  const std::vector<TBlock*>& FPool;
  TBlock* FParent;
  QString FCaption;
  std::string FTarget;
  QStringList FLog;
  QString FStamp;
  long long FStampTime = 0;

  // Working data of the constructor.
  std::unordered_map<const TBlock*, int> FPositions;        // pool position of each block
  std::unordered_map<std::string, std::vector<int>> FDrivers;  // signal -> driving positions, ascending
  std::vector<char> FInEnableList;                           // by pool position
  std::vector<std::vector<int>> FDependencyLists;           // the dependency sets as ascending lists
  std::unique_ptr<TLuaExpressionTyper> FTyper;
  int PositionOf(const TBlock* block) const;
};
