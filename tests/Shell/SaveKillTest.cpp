// A save never loses a version. A level of 1,000 blocks with ten numbered backups per
// block file is saved through the main window's Ctrl+S in a process of its own
// (save_kill_child), which is killed (SIGKILL) at a random moment of the save or at a
// chosen call of one of its steps, or whose save fails at one step (an error injected
// at a write, the sync pass, a rename, a link or a backup's move). After that, and after
// the next open and save, every file is checked against the rules:
//   - each block file and the project file is whole: exactly one of its versions;
//   - each file's backups hold versions of it, newest at the lowest number, a free
//     number allowed, the order never wrong;
//   - no earlier version is lost but the oldest beyond the count of ten (after a kill
//     it may wait as a pending copy; after the next open none is left, and after the
//     next save each file keeps exactly ten backups, ".~001" to ".~010", and no
//     temporary file is left);
//   - a save that fails says what failed, names a full disk as such, and names the
//     files not saved; each of those is as before, each other file new with its previous
//     version as ".~001".
// A second process that opens the project while it is saved, or saves it as well, loses
// no version either; and backup steps that fail say where the versions are.
// Every block's output signal carries the round of the save ("r<round>s<i>"), so that
// the content of every version names its round and is checked byte for byte.
#include "Base/DirectoryHistory.h"
#include "common/Sanitized.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Blocks = 1000;
constexpr int Count = 10;  // numbered backups per file
// Trials per ctest entry: the entries of SaveKill run in parallel, 200 trials in all in
// a plain build; under a sanitizer, which runs the program several times slower, fewer.
constexpr int Entries = 20;
constexpr int TrialsPerEntry = Sanitized ? 4 : 10;

const char* const StepNames[] = {"write", "sync", "rename", "link", "move"};

// A user's files in the level folder that merely look like temporaries of a save: no
// open, save or recovery after a kill removes them.
const char* const UserFiles[] = {"data.tmp-2024-12-17", ".x.tmp-4000000-1", "notes.tmp-1-2-3"};

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the first round of a version ("r<digits>s<digit>") starts in bytes, and its
// length up to the "s"; -1 for a text that names none.
qsizetype FindRound(const QByteArray& bytes, qsizetype from, qsizetype& length) {
  for (qsizetype at = bytes.indexOf('r', from); at >= 0; at = bytes.indexOf('r', at + 1)) {
    qsizetype end = at + 1;
    while (end < bytes.size() && IsDigit(bytes[end])) ++end;
    if (end > at + 1 && end + 1 < bytes.size() && bytes[end] == 's' && IsDigit(bytes[end + 1])) {
      length = end - at;
      return at;
    }
  }
  return -1;
}

// The round a version names; -1 for a file that names none.
int RoundOf(const QByteArray& bytes) {
  qsizetype length = 0;
  const qsizetype at = FindRound(bytes, 0, length);
  return at < 0 ? -1 : bytes.mid(at + 1, length - 1).toInt();
}

// A file and what the ".backup" beside it holds of it.
struct TFileState {
  bool Exists = false;
  QByteArray Bytes;
  std::map<int, QByteArray> Backups;  // by number
  std::optional<QByteArray> Pending;  // the pending copy a save left
};

struct TChildRun {
  bool Killed = false;  // by the signal
  int Exit = -1;
  QStringList Lines;
  double SaveMs = 0;  // from "ready" to its end
  QString Dialogs() const {
    QStringList texts;
    for (const QString& line : Lines)
      if (line.startsWith(QLatin1String("dialog ")) || line.startsWith(QLatin1String("| "))) texts << line;
    return texts.join(QLatin1Char('\n'));
  }
  // The dialogs but those about block files another process changed since this one read
  // them: where two processes save the same project, the one that saves later asks about
  // the other's files (the user asked for the save; the child answers No, which keeps
  // them) or, where nobody answers, keeps them and names them in one message.
  QString DialogsButKeptFiles() const {
    QStringList texts, dialog;
    bool kept = false;
    const auto flush = [&] {
      if (!kept) texts << dialog;
      dialog.clear();
      kept = false;
    };
    for (const QString& line : Lines) {
      if (line.startsWith(QLatin1String("dialog "))) flush();
      if (!line.startsWith(QLatin1String("dialog ")) && !line.startsWith(QLatin1String("| "))) continue;
      dialog << line;
      kept = kept || line.contains(QLatin1String("were not saved: their block files were changed outside this vela")) ||
             line.contains(QLatin1String("was changed outside vela. Overwrite it with the block's state in vela?"));
    }
    flush();
    return texts.join(QLatin1Char('\n'));
  }
  int Calls(const char* step) const {
    for (const QString& line : Lines)
      if (line.startsWith(QLatin1String("calls ")))
        for (const QString& part : line.split(QLatin1Char(' ')))
          if (part.startsWith(QLatin1String(step) + QLatin1Char('='))) return part.section(QLatin1Char('='), 1).toInt();
    return 0;
  }
};

class SaveKillSuite : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    Home = Dir.filePath("home");
    Project = Dir.filePath("Project");
    Level = Project + "/.ShowSubSystem--ShowSubSystem";
    const TChildRun grow = Run({"grow", Home, Project, QString::number(Blocks)});
    ASSERT_EQ(grow.Exit, 0) << grow.Lines.join('\n').toStdString();
    // The first save with rounds; its time scales the random kills.
    const TChildRun first = Save(Round);
    ASSERT_EQ(first.Exit, 0) << first.Lines.join('\n').toStdString();
    SaveMs = first.SaveMs;
    for (const char* step : StepNames) StepCalls[step] = first.Calls(step);
    // Every versioned file gets ten earlier versions as its backups; the project file
    // and the files that name no round stay as they are.
    for (const QString& path : Files()) {
      const QByteArray bytes = ReadBytes(path);
      if (RoundOf(bytes) == Round) {
        // The text around each round.
        std::vector<QByteArray>& parts = Template[path];
        qsizetype from = 0, length = 0;
        for (qsizetype at = FindRound(bytes, 0, length); at >= 0; at = FindRound(bytes, from, length)) {
          parts.push_back(bytes.mid(from, at - from));
          from = at + length;
        }
        parts.push_back(bytes.mid(from));
        History[path] = {};
        for (int r = Round - Count; r <= Round; ++r) History[path].push_back(r);
        QDir().mkpath(Backup(path, 1).section('/', 0, -2));
        for (int i = 1; i <= Count; ++i) {
          QFile backup(Backup(path, i));
          ASSERT_TRUE(backup.open(QIODevice::WriteOnly | QIODevice::Truncate));
          backup.write(Version(path, Round - i));
        }
      } else {
        Fixed[path].insert(bytes);
        for (int i = 1; i <= Count + 1; ++i)
          if (QFile::exists(Backup(path, i))) Fixed[path].insert(ReadBytes(Backup(path, i)));
      }
    }
    for (const char* name : UserFiles) {
      QFile file(Level + "/" + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray("the user's ") + name);
    }
    ASSERT_GE(History.size(), std::size_t(Blocks - 5));
    ASSERT_TRUE(Fixed.count(Project + "/Project.vela"));
  }

  // The save_kill_child with these arguments; kill: SIGKILL after that many ms from its
  // "ready".
  // input: written to its standard input at the start.
  TChildRun Run(const QStringList& args, std::optional<double> killAfterMs = std::nullopt,
                const char* input = nullptr) {
    TChildRun run;
    QProcess child;
    child.setProgram(QStringLiteral(VELA_SAVE_KILL_CHILD));
    child.setArguments(args);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start();
    if (!child.waitForStarted(60000)) return run;
    if (input) child.write(input);
    QByteArray out;
    std::chrono::steady_clock::time_point ready{};
    bool isReady = false, killed = false;
    const auto start = std::chrono::steady_clock::now();
    // Bounded against a hang only: a save of the level takes seconds even under a
    // sanitizer on a busy machine.
    while (child.state() != QProcess::NotRunning && std::chrono::steady_clock::now() - start < std::chrono::minutes(5)) {
      if (isReady && killAfterMs && !killed) {
        const auto due = ready + std::chrono::microseconds(static_cast<long long>(*killAfterMs * 1000));
        const auto now = std::chrono::steady_clock::now();
        if (now >= due) {
          child.kill();
          killed = true;
        } else {
          child.waitForReadyRead(int(std::max<long long>(
              1, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())));
          if (std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
          }
        }
      } else {
        child.waitForReadyRead(100);
      }
      out += child.readAllStandardOutput();
      if (!isReady && out.contains("ready\n")) {
        isReady = true;
        ready = std::chrono::steady_clock::now();
      }
      if (isReady && run.SaveMs == 0 && out.contains("saved "))
        run.SaveMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ready).count();
    }
    if (child.state() != QProcess::NotRunning) {
      child.kill();
      ADD_FAILURE() << "the child process did not end";
    }
    child.waitForFinished(60000);
    out += child.readAllStandardOutput();
    run.Killed = child.exitStatus() == QProcess::CrashExit;
    run.Exit = run.Killed ? -1 : child.exitCode();
    run.Lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // What the child wrote to its error output, for the messages of a failure.
    for (const QString& line : QString::fromUtf8(child.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
      if (!line.contains(QLatin1String("propagateSizeHints"))) run.Lines << "stderr: " + line;
    return run;
  }

  TChildRun Save(int round, const QStringList& fault = {}, std::optional<double> killAfterMs = std::nullopt) {
    return Run(QStringList{"save", Home, Project, QString::number(round)} + fault, killAfterMs);
  }

  // The moves of backups of a save whose files all have ten backups (a clean save of a
  // new round, which this makes).
  int MovesOfAFullSave() {
    const int round = ++Round;
    const TChildRun run = Save(round);
    EXPECT_EQ(run.Exit, 0) << run.Lines.join('\n').toStdString();
    std::set<QString> saved;
    Check(Snapshot(), round, true, saved);
    return run.Calls("move");
  }

  // The block files of the top level and of the sub-system level, and the project file.
  std::vector<QString> Files() const {
    std::vector<QString> files{Project + "/Project.vela"};
    for (const QString& folder : {Project, Level})
      for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (name.contains(QLatin1String("--"))) files.push_back(folder + "/" + name);
    return files;
  }

  static bool IsUserFile(const QString& name) {
    return std::any_of(std::begin(UserFiles), std::end(UserFiles), [&name](const char* user) { return name == user; });
  }

  // The user's files that look like temporaries are all there as written.
  void ExpectUserFiles() const {
    for (const char* name : UserFiles)
      EXPECT_EQ(ReadBytes(Level + "/" + name), QByteArray("the user's ") + name) << name << " is gone or changed";
  }

  static QString Backup(const QString& path, int number) {
    const QString folder = path.section('/', 0, -2), name = path.section('/', -1);
    return folder + "/.backup/" + name + QString::asprintf(".~%03d", number);
  }

  QByteArray Version(const QString& path, int round) const {
    const std::vector<QByteArray>& parts = Template.at(path);
    const QByteArray mark = "r" + QByteArray::number(round);
    QByteArray text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += mark + parts[i];
    return text;
  }

  // What each file and its backups are now; also the temporaries left beside them.
  std::map<QString, TFileState> Snapshot(int* temporaries = nullptr) const {
    std::map<QString, TFileState> states;
    for (const QString& path : Files()) states[path];
    for (const auto& [path, history] : History) states[path];
    for (auto& [path, state] : states) {
      state.Exists = QFile::exists(path);
      state.Bytes = ReadBytes(path);
    }
    if (temporaries) *temporaries = 0;
    for (const QString& folder : {Project, Level}) {
      for (const QString& inside : {folder, folder + "/.backup"})
        for (const QString& name : QDir(inside).entryList(QDir::Files | QDir::Hidden))
          if (temporaries && name.contains(QLatin1String(".tmp-")) && !IsUserFile(name)) ++*temporaries;
      const QDir backups(folder + "/.backup");
      for (const QString& name : backups.entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(QLatin1String(".~new")) && name.startsWith(QLatin1Char('.'))) {
          const QString file = folder + "/" + name.mid(1, name.size() - 6);
          states[file].Pending = ReadBytes(backups.filePath(name));
          continue;
        }
        const int marker = name.lastIndexOf(QLatin1String(".~"));
        bool number = false;
        const int i = marker > 0 ? name.mid(marker + 2).toInt(&number) : 0;
        if (number && i > 0) states[folder + "/" + name.left(marker)].Backups[i] = ReadBytes(backups.filePath(name));
      }
    }
    return states;
  }

  // Checks the files against the rules; news: the round of the save that ran, whose
  // version a file may hold now (the history of such a file gains it). settled: after a
  // save that ended, no pending copy may be left, every file holds its newest version
  // and has exactly ten backups, ".~001" to ".~010". saved receives the files that hold
  // the new version.
  void Check(const std::map<QString, TFileState>& states, int news, bool settled, std::set<QString>& saved) {
    Check(states, [news](const QString&) { return news; }, settled, saved);
  }
  // The same with the new round of each file.
  void Check(const std::map<QString, TFileState>& states, const std::function<int(const QString&)>& newsOf,
             bool settled, std::set<QString>& saved) {
    for (const auto& [path, state] : states) {
      const int news = newsOf(path);
      SCOPED_TRACE(path.toStdString());
      ASSERT_TRUE(state.Exists) << "the file is gone";
      if (settled) {
        EXPECT_FALSE(state.Pending) << "a pending copy was left";
      }
      const auto history = History.find(path);
      if (history == History.end()) {
        // A file that names no round: whole, and so are its backups.
        ASSERT_TRUE(Fixed.count(path)) << "an unknown file";
        const std::set<QByteArray>& known = Fixed.at(path);
        EXPECT_TRUE(known.count(state.Bytes)) << "the file is not whole";
        for (const auto& [number, bytes] : state.Backups) EXPECT_TRUE(known.count(bytes)) << "backup " << number;
        if (state.Pending) {
          EXPECT_TRUE(known.count(*state.Pending)) << "the pending copy";
        }
        continue;
      }
      std::vector<int>& rounds = history->second;
      // Whole: exactly the text of its last version or of the new one.
      const int round = RoundOf(state.Bytes);
      if (round == news && rounds.back() != news) {
        rounds.push_back(news);
        saved.insert(path);
      }
      ASSERT_EQ(round, rounds.back()) << "the file holds neither its last version nor the new one";
      ASSERT_EQ(state.Bytes, Version(path, round)) << "the file is not whole";
      // The backups: earlier versions, whole, newest first, a free number allowed. Earlier
      // means earlier in the file's history: where two processes save at once, the one
      // with the higher round may have saved first.
      const auto place = [&rounds](int r) {
        const auto it = std::find(rounds.rbegin(), rounds.rend(), r);
        return it == rounds.rend() ? std::ptrdiff_t(-1) : rounds.rend() - it - 1;
      };
      std::ptrdiff_t last = place(round);
      std::set<int> kept;
      for (const auto& [number, bytes] : state.Backups) {
        const int r = RoundOf(bytes);
        EXPECT_EQ(bytes, Version(path, r)) << "backup " << number << " is not whole";
        EXPECT_LT(place(r), last) << "backup " << number << " (round " << r << ") is out of order";
        EXPECT_TRUE(std::count(rounds.begin(), rounds.end(), r)) << "backup " << number << " is no version of it";
        last = place(r);
        kept.insert(r);
      }
      if (state.Pending) {
        const int r = RoundOf(*state.Pending);
        EXPECT_EQ(*state.Pending, Version(path, r)) << "the pending copy is not whole";
        kept.insert(r);
      }
      // Nothing lost: the ten versions before the file's own stand somewhere.
      const std::size_t from = rounds.size() > std::size_t(Count + 1) ? rounds.size() - std::size_t(Count + 1) : 0;
      for (std::size_t i = from; i + 1 < rounds.size(); ++i)
        EXPECT_TRUE(kept.count(rounds[i])) << "the version of round " << rounds[i] << " is lost";
      if (settled) {
        EXPECT_EQ(round, news) << "the file was not saved";
        EXPECT_TRUE(state.Backups.count(1)) << "the newest backup is missing";
        EXPECT_EQ(state.Backups.size(), std::size_t(Count)) << "not exactly ten backups";
        EXPECT_EQ(state.Backups.rbegin()->first, Count) << "a backup beyond the count";
      }
      if (testing::Test::HasFailure()) return;
    }
  }

  // After a kill or a failure: the next open and save, and the rules after it.
  void OpenAndSaveAgain(int round) {
    const TChildRun again = Save(round);
    ASSERT_EQ(again.Exit, 0) << again.Lines.join('\n').toStdString();
    EXPECT_TRUE(again.Dialogs().isEmpty()) << again.Dialogs().toStdString();
    int temporaries = 0;
    const auto states = Snapshot(&temporaries);
    EXPECT_EQ(temporaries, 0);
    std::set<QString> saved;
    Check(states, round, true, saved);
    ExpectUserFiles();
  }

  QTemporaryDir Dir;
  QString Home, Project, Level;
  int Round = 100;
  double SaveMs = 0;
  std::map<std::string, int> StepCalls;
  std::map<QString, std::vector<QByteArray>> Template;  // a versioned file's text around its rounds
  std::map<QString, std::vector<int>> History;  // a versioned file's rounds, oldest first
  std::map<QString, std::set<QByteArray>> Fixed;  // the files that name no round: their texts
};

// ---- Kills ----

class SaveKill : public SaveKillSuite, public ::testing::WithParamInterface<int> {};

// Each trial kills the save at a random moment (a delay up to a little more than a
// whole save) or at a random call of a random step (every write, the sync pass, every
// rename into place, every link of an old content, every move of a backup and the
// commit's renames of the pending copies); the next open and save follow with a new
// round or, every other time, the same one (a file put in place already is then left
// alone, and its previous version has only the pending copy).
TEST_P(SaveKill, EveryFileKeepsItsVersionsInOrder) {
  std::mt19937 random(unsigned(GetParam()) * 7919u + 17u);
  std::map<std::string, int> phases;
  int killed = 0;
  for (int trial = 0; trial < TrialsPerEntry; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int round = ++Round;
    TChildRun run;
    std::string how;
    if (trial % 2 == 0) {
      const double delay = std::uniform_real_distribution<double>(0, SaveMs * 1.1)(random);
      how = "after " + std::to_string(int(delay)) + " ms";
      run = Save(round, {}, delay);
    } else {
      // Every step in turn, at a random call of it.
      const char* step = StepNames[(trial / 2 + GetParam()) % 5];
      // A backup that waits beyond the count after an earlier kill moves at the commit,
      // not ahead: a later save may make a few moves fewer.
      const int calls = std::max(1, StepCalls[step] * (std::string(step) == "move" ? 9 : 10) / 10);
      const int at = std::uniform_int_distribution<int>(1, calls)(random);
      how = std::string("at ") + step + " " + std::to_string(at) + " of " + std::to_string(calls);
      run = Save(round, {"kill", step, QString::number(at)});
    }
    SCOPED_TRACE(how);
    killed += run.Killed ? 1 : 0;
    int temporaries = 0;
    const auto states = Snapshot(&temporaries);
    std::set<QString> saved;
    Check(states, round, !run.Killed, saved);
    if (HasFailure()) return;
    int pending = 0;
    for (const auto& [path, state] : states) pending += state.Pending ? 1 : 0;
    const std::string phase = !run.Killed                            ? "done"
                              : saved.empty() && temporaries == 0    ? "before the writes"
                              : saved.empty()                        ? "writes, sync"
                              : saved.size() + 5 < History.size()    ? "renames"
                              : pending > 0                          ? "commit"
                                                                     : "backups after the commit";
    ++phases[phase];
    OpenAndSaveAgain(trial % 4 == 3 ? round : ++Round);
    if (HasFailure()) return;
  }
  std::string summary;
  for (const auto& [phase, trials] : phases) summary += " " + phase + ": " + std::to_string(trials) + ";";
  std::printf("%d trials, %d killed, save %.0f ms; phases:%s\n", TrialsPerEntry, killed, SaveMs, summary.c_str());
  EXPECT_GE(killed, TrialsPerEntry / 2);
}

INSTANTIATE_TEST_SUITE_P(Trials, SaveKill, ::testing::Range(0, Entries));

// ---- Failures ----

struct TFailure {
  const char* Name;
  const char* Step;
  int At;  // the call that fails; 0: the middle one, -1: the last one
  int Error;
  // Whether the save fails: a link that fails is made up for by a written copy, and a
  // backup's move by the commit's rotation.
  bool Fails = true;
};

void PrintTo(const TFailure& failure, std::ostream* out) { *out << failure.Name; }

class SaveFailure : public SaveKillSuite, public ::testing::WithParamInterface<TFailure> {};

// The save fails at one call of one step. Before the files are durable (a write, a link
// that falls back to a written copy, the sync pass) nothing is put in place; at a rename
// into place, the files before it are saved with their previous version as ".~001" and
// the others are as before; a backup's move that fails leaves that file's backups as
// they were until the commit rotates them. The message says what failed, names a full
// disk, and names the files not saved, which are exactly those that hold their old
// content. The next open and save then saves every file by the rules.
TEST_P(SaveFailure, LeavesEachFileAsBeforeOrSavedWithItsPreviousVersion) {
  const TFailure& failure = GetParam();
  const int calls = StepCalls[failure.Step];
  ASSERT_GT(calls, 0);
  const int at = failure.At > 0 ? failure.At : failure.At == 0 ? (calls + 1) / 2 : calls;
  const auto before = Snapshot();
  const int round = ++Round;
  const TChildRun run = Save(round, {"fail", failure.Step, QString::number(at), QString::number(failure.Error)});
  ASSERT_EQ(run.Exit, 0) << run.Lines.join('\n').toStdString();
  ASSERT_FALSE(run.Lines.contains("no fault")) << "the step was not reached";
  int temporaries = 0;
  const auto states = Snapshot(&temporaries);
  EXPECT_EQ(temporaries, 0);
  std::set<QString> saved;
  Check(states, round, false, saved);
  if (HasFailure()) return;
  const QString message = run.Dialogs();
  const bool move = !failure.Fails;
  // The files not saved are as before, backups and all.
  std::set<QString> notSaved;
  for (const auto& [path, history] : History)
    if (!saved.count(path)) {
      notSaved.insert(path);
      if (!move) {
        EXPECT_EQ(states.at(path).Backups, before.at(path).Backups) << path.toStdString();
      }
    }
  for (const QString& path : saved) {
    // Saved: its previous version is the newest backup (or, where its backups' move
    // failed on the backup thread, still the pending copy, which the next open
    // recovers).
    const QByteArray previous = Version(path, History.at(path)[History.at(path).size() - 2]);
    const auto& state = states.at(path);
    EXPECT_TRUE((state.Backups.count(1) && state.Backups.at(1) == previous) || (move && state.Pending == previous))
        << path.toStdString();
  }
  if (move) {
    EXPECT_TRUE(notSaved.empty());
    EXPECT_TRUE(message.isEmpty()) << message.toStdString();
  } else {
    EXPECT_FALSE(notSaved.empty());
    if (std::string(failure.Step) != "rename") {
      EXPECT_TRUE(saved.empty());
    }
    const bool rename = std::string(failure.Step) == "rename";
    EXPECT_EQ(message.contains(QLatin1String("Nothing was saved")), !rename) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(failure.Error)))) << message.toStdString();
    if (failure.Error == ENOSPC) {
      EXPECT_TRUE(message.contains(QLatin1String("The disk is full"))) << message.toStdString();
    }
    if (rename) {
      // The number of block files not saved, and the first of them by name.
      const int files = int(notSaved.size());  // and maybe the project file
      EXPECT_TRUE(message.contains(QRegularExpression(
          QStringLiteral("\\b(%1|%2) file\\(s\\) were not saved").arg(files).arg(files + 1))))
          << message.toStdString();
      int named = 0;
      for (const QString& path : notSaved) named += message.contains(path + "\n") ? 1 : 0;
      EXPECT_GE(named, std::min<int>(int(notSaved.size()), 10)) << message.toStdString();
      for (const QString& path : saved) {
        EXPECT_FALSE(message.contains(path + "\n")) << path.toStdString();
      }
      if (!saved.empty()) {
        EXPECT_TRUE(message.contains(QStringLiteral("%1 file(s) were saved").arg(saved.size()))) << message.toStdString();
      }
    }
  }
  OpenAndSaveAgain(++Round);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFailure,
    ::testing::Values(TFailure{"FirstWrite", "write", 1, ENOSPC}, TFailure{"MiddleWrite", "write", 0, ENOSPC},
                      TFailure{"LastWrite", "write", -1, ENOSPC}, TFailure{"Sync", "sync", 1, EIO},
                      TFailure{"FirstRename", "rename", 1, ENOSPC}, TFailure{"MiddleRename", "rename", 0, EIO},
                      TFailure{"LastRename", "rename", -1, ENOSPC}, TFailure{"MiddleLink", "link", 0, EMLINK, false},
                      TFailure{"FirstMove", "move", 1, ENOSPC, false}, TFailure{"MiddleMove", "move", 0, EIO, false},
                      TFailure{"LastMove", "move", -1, ENOSPC, false}),
    [](const ::testing::TestParamInfo<TFailure>& info) { return std::string(info.param.Name); });

// ---- What a kill leaves, after the next open ----

class SaveKillOpen : public SaveKillSuite, public ::testing::WithParamInterface<int> {};

constexpr int KillOpenEntries = 3;
constexpr int KillOpenTrials = Sanitized ? 2 : 4;

// A kill at a random move of the backups (ahead of the commit, at the commit's renames of
// the pending copies, or while the oldest beyond the count goes) leaves full sets moving.
// The next open leaves exactly ten backups per file at ".~001" to ".~010" (a number that
// the moves ahead left free is closed), nothing newer lost, and no pending copy or
// temporary file; the next save leaves ".~001" to ".~010" as well.
TEST_P(SaveKillOpen, TheNextOpenAndSaveLeaveExactlyTenBackupsAndNoTemporary) {
  std::mt19937 random(unsigned(GetParam()) * 104729u + 5u);
  const int moves = MovesOfAFullSave();
  ASSERT_GT(moves, Blocks);
  for (int trial = 0; trial < KillOpenTrials; ++trial) {
    const int round = ++Round;
    const int at = std::uniform_int_distribution<int>(1, moves)(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", at move " + std::to_string(at) + " of " +
                 std::to_string(moves));
    const TChildRun killed = Save(round, {"kill", "move", QString::number(at)});
    ASSERT_TRUE(killed.Killed) << killed.Lines.join('\n').toStdString();
    const TChildRun open = Run({"open", Home, Project}, std::nullopt, "go\n");
    ASSERT_EQ(open.Exit, 0) << open.Lines.join('\n').toStdString();
    int temporaries = 0;
    const auto states = Snapshot(&temporaries);
    EXPECT_EQ(temporaries, 0);
    std::set<QString> saved;
    Check(states, round, false, saved);
    for (const auto& [path, history] : History) {
      const TFileState& state = states.at(path);
      EXPECT_FALSE(state.Pending) << path.toStdString();
      EXPECT_EQ(state.Backups.size(), std::size_t(Count)) << path.toStdString();
      // No number left free: the previous version is at ".~001", as every message says.
      if (!state.Backups.empty()) {
        EXPECT_EQ(state.Backups.begin()->first, 1) << path.toStdString();
        EXPECT_EQ(state.Backups.rbegin()->first, Count) << path.toStdString();
      }
    }
    ExpectUserFiles();
    if (HasFailure()) return;
    OpenAndSaveAgain(++Round);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Trials, SaveKillOpen, ::testing::Range(0, KillOpenEntries));

// ---- Another process beside the save ----

// A child process that runs beside another: started, fed lines, and waited for.
class TChild {
public:
  explicit TChild(const QStringList& args) {
    FProcess.setProgram(QStringLiteral(VELA_SAVE_KILL_CHILD));
    FProcess.setArguments(args);
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    FProcess.start();
  }
  // Waits until the child wrote the text (false when it ended first). Bounded against a
  // hang only.
  bool WaitFor(const char* text) {
    const auto start = std::chrono::steady_clock::now();
    while (!FOut.contains(text)) {
      const bool late = std::chrono::steady_clock::now() - start > std::chrono::minutes(5);
      if (FProcess.state() == QProcess::NotRunning || late) return false;
      FProcess.waitForReadyRead(100);
      FOut += FProcess.readAllStandardOutput();
    }
    return true;
  }
  void Send(const char* line) {
    FProcess.write(line);
    FProcess.waitForBytesWritten(10000);
  }
  TChildRun Finish() {
    TChildRun run;
    if (!FProcess.waitForFinished(5 * 60 * 1000)) {
      FProcess.kill();
      FProcess.waitForFinished(60000);
      ADD_FAILURE() << "the child process did not end";
    }
    FOut += FProcess.readAllStandardOutput();
    run.Killed = FProcess.exitStatus() == QProcess::CrashExit;
    run.Exit = run.Killed ? -1 : FProcess.exitCode();
    run.Lines = QString::fromUtf8(FOut).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : QString::fromUtf8(FProcess.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
      if (!line.contains(QLatin1String("propagateSizeHints"))) run.Lines << "stderr: " + line;
    return run;
  }

private:
  QProcess FProcess;
  QByteArray FOut;
};

// 80 trials in all in a plain build: 40 in which the second process opens the project,
// 40 in which it saves it.
constexpr int BesideEntries = 8;
constexpr int BesideTrials = Sanitized ? 2 : 10;

// How the locks of the ".backup" folders behave in both processes.
enum class TLocks {
  Usual,
  // flock fails (as on NFS, which emulates it by a byte-range lock that a folder open
  // for reading cannot take): the lock of fcntl alone must keep the two apart.
  NoFlock,
  // No lock at all: the saves are not kept apart, but the opening's recovery must move
  // or remove none of the running save's pending copies.
  None,
};

class SaveBesideSuite : public SaveKillSuite {
protected:
  // While the first process saves, a second one opens the project (its recovery of the
  // levels runs during that save) or, where saves, every other trial saves it too with a
  // round of its own.
  void Trials(int param, int trials, TLocks locks, bool saves) {
    std::mt19937 random(unsigned(param) * 31337u + 11u + unsigned(locks));
    const QString otherHome = Dir.filePath("home2");
    QStringList faults;
    if (locks != TLocks::Usual) faults << "failfrom" << "flock" << "1" << QString::number(EBADF);
    if (locks == TLocks::None) faults << "failfrom" << "fcntl" << "1" << QString::number(ENOLCK);
    for (int trial = 0; trial < trials; ++trial) {
      const bool second = saves && (trial + param) % 2 == 1;
      const int first = ++Round;
      const int secondRound = second ? ++Round : 0;
      const double delay = std::uniform_real_distribution<double>(0, SaveMs)(random);
      SCOPED_TRACE("trial " + std::to_string(trial) + (second ? ", saves" : ", opens") + " after " +
                   std::to_string(int(delay)) + " ms");
      TChild other(second ? QStringList{"save", otherHome, Project, QString::number(secondRound), "wait"} + faults
                          : QStringList{"open", otherHome, Project} + faults);
      TChild saving(QStringList{"save", Home, Project, QString::number(first), "wait"} + faults);
      ASSERT_TRUE(other.WaitFor("ready\n"));
      ASSERT_TRUE(saving.WaitFor("ready\n"));
      saving.Send("go\n");
      // Only the moment within the save is chosen by time; what is checked is not.
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(delay * 1000)));
      other.Send("go\n");
      const TChildRun one = saving.Finish(), two = other.Finish();
      ASSERT_EQ(one.Exit, 0) << one.Lines.join('\n').toStdString();
      ASSERT_EQ(two.Exit, 0) << two.Lines.join('\n').toStdString();
      // A save that keeps the other's block files names them in one message; nothing
      // else is said.
      EXPECT_TRUE(one.DialogsButKeptFiles().isEmpty()) << one.Dialogs().toStdString();
      if (!second) EXPECT_TRUE(two.Dialogs() == two.DialogsButKeptFiles()) << "an opening keeps no files";
      if (locks == TLocks::None) {
        // The opening may find the running save's pending copies: it leaves them and
        // says that nothing is lost.
        EXPECT_TRUE(two.DialogsButKeptFiles().isEmpty() ||
                    two.DialogsButKeptFiles().contains(QLatin1String("nothing is lost")))
            << two.Dialogs().toStdString();
      } else {
        EXPECT_TRUE(two.DialogsButKeptFiles().isEmpty()) << two.Dialogs().toStdString();
      }
      int temporaries = 0;
      const auto states = Snapshot(&temporaries);
      EXPECT_EQ(temporaries, 0);
      std::set<QString> saved;
      if (!second) {
        Check(states, first, true, saved);
      } else {
        // Each file holds the version of the save that came last; the other save's version
        // is its newest backup where that save wrote the file too.
        std::map<QString, int> last;
        for (auto& [path, rounds] : History) {
          const TFileState& state = states.at(path);
          const int now = RoundOf(state.Bytes);
          ASSERT_TRUE(now == first || now == secondRound) << path.toStdString() << " holds round " << now;
          const int earlier = now == first ? secondRound : first;
          if (state.Backups.count(1) && RoundOf(state.Backups.at(1)) == earlier) rounds.push_back(earlier);
          last[path] = now;
        }
        Check(states, [&](const QString& path) { return last.count(path) ? last.at(path) : 0; }, true, saved);
      }
      if (HasFailure()) return;
    }
  }
};

class SaveBeside : public SaveBesideSuite, public ::testing::WithParamInterface<int> {};

// The recovery takes none of the running save's pending copies, the two saves go one
// after the other, and no version is lost. Where the second save came first, the first
// keeps its version (a file changed outside the second is left to the first).
TEST_P(SaveBeside, NoVersionIsLostWhileAnotherProcessOpensOrSavesTheProject) {
  Trials(GetParam(), BesideTrials, TLocks::Usual, true);
}

INSTANTIATE_TEST_SUITE_P(Trials, SaveBeside, ::testing::Range(0, BesideEntries));

// The same where every flock fails, as on NFS: 20 trials in all in a plain build.
class SaveBesideWithoutFlock : public SaveBesideSuite, public ::testing::WithParamInterface<int> {};

TEST_P(SaveBesideWithoutFlock, NoVersionIsLostWhileAnotherProcessOpensOrSavesTheProject) {
  Trials(GetParam(), BesideTrials, TLocks::NoFlock, true);
}

INSTANTIATE_TEST_SUITE_P(Trials, SaveBesideWithoutFlock, ::testing::Range(0, 2));

// Where no lock can be had at all, a second process that opens the project during a save
// loses no version either: 20 trials in all in a plain build.
class SaveBesideWithoutLocks : public SaveBesideSuite, public ::testing::WithParamInterface<int> {};

TEST_P(SaveBesideWithoutLocks, NoVersionIsLostWhileAnotherProcessOpensTheProject) {
  Trials(GetParam(), BesideTrials, TLocks::None, false);
}

INSTANTIATE_TEST_SUITE_P(Trials, SaveBesideWithoutLocks, ::testing::Range(0, 2));

// ---- Backup steps that fail ----

class SaveReports : public SaveKillSuite {
protected:
  // The numbers that the messages give before the text, summed over every dialog.
  static int Sum(const QString& message, const QString& before, const QString& after) {
    int sum = 0;
    const QRegularExpression number(QRegularExpression::escape(before) + QStringLiteral("(\\d+)") +
                                    QRegularExpression::escape(after));
    for (auto it = number.globalMatch(message); it.hasNext();) sum += it.next().captured(1).toInt();
    return sum;
  }
};

// The moves of the backups keep failing from the commit's renames of the pending copies
// on, after the save returned: every file is saved, and the report names how many files'
// previous versions stay pending copies and where; the next open puts them in place.
TEST_F(SaveReports, BackupMovesThatFailAfterTheSaveReturnedAreReported) {
  const int moves = MovesOfAFullSave();
  ASSERT_GT(moves, Blocks);
  const int round = ++Round;
  const TChildRun run = Save(round, {"failfrom", "move", QString::number(moves - Blocks / 2), QString::number(EIO)});
  ASSERT_EQ(run.Exit, 0) << run.Lines.join('\n').toStdString();
  int temporaries = 0;
  const auto states = Snapshot(&temporaries);
  EXPECT_EQ(temporaries, 0);
  std::set<QString> saved;
  Check(states, round, false, saved);
  int pending = 0;
  for (const auto& [path, state] : states) {
    if (!History.count(path)) continue;
    EXPECT_TRUE(saved.count(path)) << path.toStdString() << " was not saved";
    pending += state.Pending ? 1 : 0;
  }
  const QString message = run.Dialogs();
  EXPECT_GT(pending, 0);
  EXPECT_TRUE(message.contains(QLatin1String("could not all be rotated"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(EIO)))) << message.toStdString();
  EXPECT_TRUE(message.contains(QLatin1String("\".<name>.~new\" in the folder \".backup\""))) << message.toStdString();
  EXPECT_EQ(Sum(message, "The previous version of ", " of them"), pending) << message.toStdString();
  OpenAndSaveAgain(++Round);
}

// The sync pass fails, and the moves of the backups made ahead cannot be put back: the
// message says that nothing was saved, and how many files' backups stand one number up
// and where, which are exactly those whose backups changed; the next save fills the
// free numbers.
TEST_F(SaveReports, AnUndoThatCannotFinishSaysWhereTheVersionsAre) {
  const int moves = MovesOfAFullSave();
  ASSERT_GT(moves, Blocks);
  const auto before = Snapshot();
  const int round = ++Round;
  const TChildRun run =
      Save(round, {"fail", "sync", "1", QString::number(EIO), "failfrom", "move", QString::number(moves / 3),
                   QString::number(EIO)});
  ASSERT_EQ(run.Exit, 0) << run.Lines.join('\n').toStdString();
  int temporaries = 0;
  const auto states = Snapshot(&temporaries);
  EXPECT_EQ(temporaries, 0);
  std::set<QString> saved;
  Check(states, round, false, saved);
  EXPECT_TRUE(saved.empty());
  int changed = 0;
  for (const auto& [path, state] : states)
    if (History.count(path) && state.Backups != before.at(path).Backups) ++changed;
  const QString message = run.Dialogs();
  EXPECT_GT(changed, 0);
  EXPECT_TRUE(message.contains(QLatin1String("Nothing was saved"))) << message.toStdString();
  EXPECT_FALSE(message.contains(QLatin1String("keep their previous content and backups"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QLatin1String("stand in order in the folder \".backup\""))) << message.toStdString();
  EXPECT_EQ(Sum(message, "The backups of ", " file(s) could not all be moved back"), changed) << message.toStdString();
  OpenAndSaveAgain(++Round);
}

// The sync pass fails with an I/O error, and so does the removal of the new files: the
// message says that nothing was saved and names how many new files stay beside their
// files, under which name and why, as it names the pending copies it leaves; the files
// hold their last version, and the next save (of another process) removes them.
TEST_F(SaveReports, ASyncThatFailsNamesTheTemporariesItLeaves) {
  const int round = ++Round;
  const TChildRun run = Save(round, {"fail", "sync", "1", QString::number(EIO), "failfrom", "remove", "1",
                                     QString::number(EIO)});
  ASSERT_EQ(run.Exit, 0) << run.Lines.join('\n').toStdString();
  int temporaries = 0;
  const auto states = Snapshot(&temporaries);
  std::set<QString> saved;
  Check(states, round, false, saved);
  EXPECT_TRUE(saved.empty());
  const QString message = run.Dialogs();
  EXPECT_GT(temporaries, Blocks / 2);
  EXPECT_TRUE(message.contains(QLatin1String("Nothing was saved"))) << message.toStdString();
  EXPECT_EQ(Sum(message, "The new content of ", " file(s) stays beside it as"), temporaries) << message.toStdString();
  EXPECT_TRUE(message.contains(QRegularExpression(QStringLiteral(
      "stays beside it as \"\\.<name>\\.tmp-\\d+-<n>\" \\(%1\\); the next opening or save of the project after "
      "this vela has ended removes it:")
                                                      .arg(QRegularExpression::escape(QString::fromLocal8Bit(
                                                          std::strerror(EIO)))))))
      << message.toStdString();
  OpenAndSaveAgain(++Round);
}

}  // namespace

// ---- Save as, killed on its way ----

namespace {

// Every entry below the folder (hidden ones and backups too) by its path relative to it:
// a folder as "/", a link as "-> <target>", a file as its bytes. The lock files of the
// ".backup" folders are left out: no copy takes them.
std::map<QString, QByteArray> EntriesBelow(const QString& folder) {
  std::map<QString, QByteArray> entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QLatin1String("/.backup/.lock")) || path.endsWith(QLatin1String("/.backup/.lock-new"))) continue;
    const QFileInfo info = it.fileInfo();
    const QString name = QDir(folder).relativeFilePath(path);
    if (info.isSymLink())
      entries[name] = "-> " + QFile::encodeName(info.symLinkTarget());
    else if (info.isDir())
      entries[name] = "/";
    else
      entries[name] = ReadBytes(path);
  }
  return entries;
}

// The first differences of two trees, for a failure's message.
std::string Differences(const std::map<QString, QByteArray>& copy, const std::map<QString, QByteArray>& source) {
  std::string text;
  int shown = 0;
  for (const auto& [name, bytes] : source) {
    const auto it = copy.find(name);
    if (it == copy.end() || it->second != bytes)
      if (++shown <= 5) text += " " + name.toStdString() + (it == copy.end() ? " missing;" : " differs;");
  }
  for (const auto& [name, bytes] : copy)
    if (!source.count(name) && ++shown <= 10) text += " " + name.toStdString() + " extra;";
  return text;
}

}  // namespace

class SaveAsKill : public SaveKillSuite, public ::testing::WithParamInterface<int> {
protected:
  TChildRun SaveAs(const QStringList& fault = {}, std::optional<double> killAfterMs = std::nullopt) {
    return Run(QStringList{"saveas", Home, Project} + fault, killAfterMs);
  }
  // The hidden folders of copies beside the project.
  QStringList HiddenCopies() const {
    return QDir(Dir.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).filter(".vela-copy-");
  }
};

constexpr int SaveAsKillEntries = 3;
constexpr int SaveAsKillTrials = Sanitized ? 2 : 3;

// Save as of the level with its backups (some 11,000 entries) is killed at a random entry
// of its copy, or (the last trial of each entry) at a random moment of the command: the
// new name then holds nothing or a whole copy of the project, never a part of it; the
// part that a kill left lies under a hidden name that is no project; the original stays
// whole; and the next Save as to that name makes a whole copy and removes the leftover.
TEST_P(SaveAsKill, TheNewNameHoldsAWholeProjectOrNothingAndTheNextSaveAsRemovesTheLeftover) {
  std::mt19937 random(unsigned(GetParam()) * 7727u + 3u);
  const QString target = Dir.filePath("Project 1");
  // A whole Save as first: the entries it copies and its time scale the kills.
  const TChildRun first = SaveAs();
  ASSERT_EQ(first.Exit, 0) << first.Lines.join('\n').toStdString();
  ASSERT_TRUE(first.Lines.contains("saved as " + target)) << first.Lines.join('\n').toStdString();
  const int entries = first.Calls("copy");
  const double saveAsMs = first.SaveMs;
  ASSERT_GT(entries, Blocks * Count);
  EXPECT_EQ(EntriesBelow(target), EntriesBelow(Project)) << Differences(EntriesBelow(target), EntriesBelow(Project));
  ASSERT_TRUE(QDir(target).removeRecursively());
  int partial = 0;
  for (int trial = 0; trial < SaveAsKillTrials; ++trial) {
    const bool byTime = trial == SaveAsKillTrials - 1;
    const int at = std::uniform_int_distribution<int>(1, entries)(random);
    const double delay = std::uniform_real_distribution<double>(0, saveAsMs * 1.1)(random);
    SCOPED_TRACE("trial " + std::to_string(trial) +
                 (byTime ? " after " + std::to_string(int(delay)) + " ms"
                         : " at entry " + std::to_string(at) + " of " + std::to_string(entries)));
    const TChildRun killed = byTime ? SaveAs({}, delay) : SaveAs({"kill", "copy", QString::number(at)});
    if (!byTime) {
      ASSERT_TRUE(killed.Killed) << killed.Lines.join('\n').toStdString();
    }
    const auto source = EntriesBelow(Project);
    ASSERT_TRUE(source.count("Project.vela"));
    if (QFileInfo::exists(target)) {
      EXPECT_TRUE(byTime) << "a kill inside the copy left the new name";
      const auto copy = EntriesBelow(target);
      EXPECT_EQ(copy, source) << "the new name holds a part of the project:" << Differences(copy, source);
      ASSERT_TRUE(QDir(target).removeRecursively());
    }
    const QStringList left = HiddenCopies();
    if (!byTime) {
      ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    }
    for (const QString& name : left) {
      const QString folder = Dir.filePath(name);
      EXPECT_FALSE(IsProjectFolder(folder)) << name.toStdString();
      partial += EntriesBelow(folder).size() < source.size() ? 1 : 0;
    }
    if (HasFailure()) return;

    const TChildRun again = SaveAs();
    ASSERT_EQ(again.Exit, 0) << again.Lines.join('\n').toStdString();
    EXPECT_TRUE(again.Dialogs().isEmpty()) << again.Dialogs().toStdString();
    EXPECT_TRUE(again.Lines.contains("saved as " + target)) << again.Lines.join('\n').toStdString();
    const auto copy = EntriesBelow(target), now = EntriesBelow(Project);
    EXPECT_EQ(copy, now) << Differences(copy, now);
    EXPECT_TRUE(HiddenCopies().isEmpty()) << HiddenCopies().join(", ").toStdString();
    if (HasFailure()) return;
    ASSERT_TRUE(QDir(target).removeRecursively());
  }
  // The kills inside the copy left parts of it under the hidden name.
  EXPECT_GE(partial, SaveAsKillTrials - 1);
}

INSTANTIATE_TEST_SUITE_P(Trials, SaveAsKill, ::testing::Range(0, SaveAsKillEntries));
