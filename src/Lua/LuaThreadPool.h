#pragma once
// TLuaThreadPool: the list of every live TLuaThread, for the thread list views and
// for routing math errors to the thread on which they happen. One pool, created on
// first use and kept for the life of the program. Threads add and remove themselves
// in their constructor and destructor.

#include <QString>

#include <mutex>
#include <string>
#include <vector>

class TLuaThread;
struct TLuaMathErrorRecord;

// A view that lists the threads (the shell's thread list); filled in one call.
class TLuaThreadListView {
public:
  struct TRow {
    QString Name;
    std::string State;  // TLuaThread::TState::Text
  };
  virtual ~TLuaThreadListView() = default;
  virtual void SetRows(const std::vector<TRow>& rows) = 0;
};

class TLuaThreadPool {
public:
  static TLuaThreadPool& Instance();
  // Null until the first call of Instance.
  static TLuaThreadPool* Existing();

  // Adding a thread that is listed already is a programming error (assertion).
  void Add(TLuaThread* thread);
  void Remove(TLuaThread* thread);
  // The first listed thread of exactly that name (case-sensitive), or null.
  TLuaThread* FindByName(const QString& name);
  // One row per listed thread: its name and its state text.
  std::vector<TLuaThreadListView::TRow> Rows();
  void ToListView(TLuaThreadListView& view);
  // Hands a math error to the listed thread that runs on the calling thread; false
  // when there is none.
  bool MathError(const TLuaMathErrorRecord& record);
  size_t Count();

private:
  TLuaThreadPool() = default;
  std::mutex FMutex;
  std::vector<TLuaThread*> FList;
};
