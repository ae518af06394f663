#pragma once
// TOfficeBridge: the word library's way to LibreOffice Writer. A child process of
// Debian's Python (/usr/bin/python3 with python3-uno, started with an argument vector,
// never a shell) talks to the office through UNO; this side sends it one request per
// line and reads one answer per line.
//
// Requests: "attach\t<file>", "detach", "visible\t0|1", "save", "goto\t<bookmark>",
// "type\t<text>", "quit"; arguments escape "\", line ends and tabs with a backslash.
// Answers: "OK" or "ERR\t<message>". The child attaches to an office that listens on
// the pipe "vela_office_<uid>" or starts one headless listening there (with the
// environment variable VELA_OFFICE_PROFILE, in that profile folder and on a pipe
// named from it); an office it started ends with it.
//
// Every answer is awaited for a bounded time; a child that does not answer in time
// is killed and the request fails.

#include <string>
#include <sys/types.h>

class TOfficeBridge {
public:
  TOfficeBridge() = default;
  TOfficeBridge(const TOfficeBridge&) = delete;
  TOfficeBridge& operator=(const TOfficeBridge&) = delete;
  ~TOfficeBridge() { Stop(); }

  // Sends one request and waits at most timeoutMs for its answer; starts the child
  // first when it is not running. False with error filled when the answer is an error,
  // or the child could not be started, ended or did not answer.
  bool Request(const std::string& command, const std::string& argument, int timeoutMs, std::string& error);
  // Whether the child runs.
  bool Running() const { return FPid > 0; }
  // Asks the child to end (and with it an office it started), bounded, then kills it.
  void Stop();

  // The Python program of the child (for tests).
  static const char* Script();
  // The interpreter the child runs on.
  static const char* Interpreter();

private:
  bool Start(std::string& error);
  bool ReadLine(std::string& line, int timeoutMs);
  void Kill();

  pid_t FPid = -1;
  int FToChild = -1;
  int FFromChild = -1;
  std::string FBuffer;
};
