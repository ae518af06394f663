/*
 * Drives LibreOffice through a Python child process that speaks a line protocol over one socket
 * pair. Request starts the child when none runs, sends one line with the command and its escaped
 * argument, and waits for one answer line, "OK" or "ERR" with a text. A child that ends or answers
 * too late is killed, and the next Request starts a new one; an "ERR" answer leaves it running.
 * Stop asks the child to quit and kills it if it takes too long. There is no locking here, so
 * callers must make sure that one call runs at a time.
 */
#include "Lua/LuaLibs/OfficeBridge.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

// Start hands this environment to the child, whose script reads VELA_OFFICE_PROFILE from it and
// searches its PATH for soffice.
extern char** environ;

namespace {

// The child: reads requests from stdin, answers on stdout (both one socket).
constexpr const char* BridgeScript = R"PY(
import hashlib, os, shutil, subprocess, sys, time
def esc(t):
    return t.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')
def unesc(t):
    out = []; i = 0
    while i < len(t):
        c = t[i]
        if c == '\\' and i + 1 < len(t):
            n = t[i + 1]; out.append({'n': '\n', 'r': '\r', 't': '\t'}.get(n, n)); i += 2
        else:
            out.append(c); i += 1
    return ''.join(out)
def reply(ok, text=''):
    sys.stdout.write(('OK' if ok else 'ERR\t' + esc(text)) + '\n'); sys.stdout.flush()
try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
except Exception:
    reply(False, "LibreOffice's Python bridge (python3-uno) is not installed"); sys.exit(0)
profile = os.environ.get('VELA_OFFICE_PROFILE', '')
pipe = 'vela_office_%d' % os.geteuid()
if profile:
    pipe += '_' + hashlib.sha256(profile.encode()).hexdigest()[:16]
office = None; desktop = None; doc = None; cursor = None
def connect():
    global office
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext('com.sun.star.bridge.UnoUrlResolver', local)
    url = 'uno:pipe,name=%s;urp;StarOffice.ComponentContext' % pipe
    try:
        return resolver.resolve(url)
    except NoConnectException:
        pass
    if office is None or office.poll() is not None:
        program = shutil.which('soffice') or '/usr/lib/libreoffice/program/soffice'
        if not os.path.exists(program):
            raise RuntimeError('LibreOffice is not installed')
        args = [program, '--headless', '--invisible', '--nologo', '--norestore', '--nodefault', '--nolockcheck',
                '--accept=pipe,name=%s;urp;' % pipe]
        if profile:
            args.append('-env:UserInstallation=' + uno.systemPathToFileUrl(os.path.abspath(profile)))
        office = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A first start makes the profile; on a busy machine that takes more than a minute.
    # The attach request waits 150 s in all.
    deadline = time.monotonic() + 120
    while True:
        try:
            return resolver.resolve(url)
        except NoConnectException:
            if time.monotonic() > deadline or office.poll() is not None:
                raise RuntimeError('LibreOffice did not start')
            time.sleep(0.2)
def prop(name, value):
    p = PropertyValue(); p.Name = name; p.Value = value; return p
def controller():
    c = doc.getCurrentController() if doc is not None else None
    if c is None:
        raise RuntimeError('No document is open')
    return c
def attach(name):
    global desktop, doc, cursor
    desktop = None; doc = None; cursor = None
    context = connect()
    desktop = context.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', context)
    if name:
        loaded = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(name)), '_default', 0, ())
        if loaded is None:
            raise RuntimeError("Can't open '%s'" % name)
    doc = desktop.getCurrentComponent()
    if doc is None:
        for component in desktop.getComponents():
            doc = component
    if doc is None or not hasattr(doc, 'getBookmarks'):
        doc = None
        raise RuntimeError('No text document is open')
def goto(name):
    global cursor
    marks = doc.getBookmarks()
    if not marks.hasByName(name):
        raise RuntimeError("Bookmark '%s' not found" % name)
    anchor = marks.getByName(name).getAnchor()
    cursor = controller().getViewCursor()
    cursor.gotoRange(anchor.getStart(), False)
def typetext(text):
    global cursor
    if cursor is None:
        cursor = controller().getViewCursor()
    cursor.getText().insertString(cursor, text, False)
def save():
    for component in desktop.getComponents():
        if hasattr(component, 'store') and component.hasLocation() and not component.isReadonly():
            component.store()
def visible(flag):
    controller().getFrame().getContainerWindow().setVisible(flag)
def quit():
    global desktop
    if office is not None and office.poll() is None:
        try:
            if desktop is None:
                context = connect()
                desktop = context.ServiceManager.createInstanceWithContext('com.sun.star.frame.Desktop', context)
            desktop.terminate()
        except Exception:
            pass
        try:
            office.wait(20)
        except Exception:
            office.kill(); office.wait()
reply(True)
for line in sys.stdin:
    command, _, argument = line.rstrip('\n').partition('\t')
    argument = unesc(argument)
    if command == 'quit':
        break
    try:
        if command == 'attach': attach(argument)
        elif command == 'detach':
            doc = None; cursor = None
        elif command == 'visible': visible(argument == '1')
        elif command == 'save': save()
        elif command == 'goto': goto(argument)
        elif command == 'type': typetext(argument)
        else: raise RuntimeError('Unknown command')
        reply(True)
    except Exception as error:
        doc = None; cursor = None; desktop = None
        message = getattr(error, 'Message', '') or str(error) or type(error).__name__
        reply(False, message)
quit()
)PY";

// A line feed ends a message and a tab separates its parts, so neither may occur inside an
// argument. The backslash is doubled so that the reader can tell an escape from plain text. Must
// match unesc in the script.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses the script's esc in one pass from left to right, taking a backslash and its successor
// as a pair. Two backslashes and an n therefore give one backslash and an n, not a line feed. A
// single backslash at the very end is kept as it is.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Sends all bytes; false when the child is gone.
bool SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, so the loop goes on from sent. Without MSG_NOSIGNAL,
    // writing to a child that has ended would raise SIGPIPE, which by default ends this whole
    // program.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers of the office are short; one longer than this is no answer.
constexpr std::size_t MaxLine = 1 << 20;

}  // namespace

const char* TOfficeBridge::Script() { return BridgeScript; }
// Start spells the same path in its own array; change both together.
const char* TOfficeBridge::Interpreter() { return "/usr/bin/python3"; }

bool TOfficeBridge::Start(std::string& error) {
  int fds[2] = {-1, -1};
  // Close-on-exec keeps the parent's end out of the child. If the child held it too, it would
  // never see end of input after the parent closes its side.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error = std::string("Can't start the office bridge: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps the socket as
  // descriptors 0 and 1 only. Standard error is left as inherited.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // -I: no PYTHON* variables and no user site, so that the system's uno module is found.
  char program[] = "/usr/bin/python3";
  char isolated[] = "-I";
  char command[] = "-c";
  char* argv[] = {program, isolated, command, const_cast<char*>(BridgeScript), nullptr};
  pid_t pid = -1;
  const int result = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  // Closing fds[1] here leaves the child as the holder of that end. When the child ends, ReadLine
  // then sees the closed connection at once instead of waiting for its timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (result != 0) {
    ::close(fds[0]);
    // posix_spawn returns the error number itself, so the text comes from result and not from
    // errno.
    error = std::string("Can't start the office bridge (") + program + "): " + std::strerror(result);
    return false;
  }
  // The fields are set before the first read because Kill and Stop work on them. Both descriptors
  // are the same socket, used in both directions.
  FPid = pid;
  FToChild = fds[0];
  FFromChild = fds[0];
  FBuffer.clear();
  std::string line;
  // The script answers once, unasked, after its imports. This line must be read here, or it would
  // be taken for the answer to the first request.
  if (!ReadLine(line, 30000)) {
    Kill();
    error = "The office bridge did not start";
    return false;
  }
  if (line != "OK") {
    // Cuts off the four characters "ERR" and tab. This is the path taken when the uno module is
    // missing.
    error = line.rfind("ERR\t", 0) == 0 ? Unescape(line.substr(4)) : "The office bridge did not start";
    Stop();
    return false;
  }
  return true;
}

// The deadline is fixed once, so an answer that trickles in piece by piece cannot extend it. False
// means timeout, closed connection, read error or a line that grew too long.
bool TOfficeBridge::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer is searched before waiting, since an earlier read may already have brought the
    // whole line. Bytes after the line feed stay for the next call.
    const std::size_t end = FBuffer.find('\n');
    if (end != std::string::npos) {
      line = FBuffer.substr(0, end);
      FBuffer.erase(0, end + 1);
      return true;
    }
    // The limit is tested between reads: a buffer of exactly 1048576 bytes still gets one more
    // chunk and can reach 1052672.
    if (FBuffer.size() > MaxLine) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Less than a whole millisecond left counts as 0 and ends the wait. A negative value must not
    // reach poll, which would then wait without limit.
    if (left <= 0) return false;
    pollfd p{FFromChild, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(FFromChild, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    FBuffer.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TOfficeBridge::Request(const std::string& command, const std::string& argument, int timeoutMs,
                            std::string& error) {
  if (FPid <= 0 && !Start(error)) return false;
  std::string line = command;
  // "attach" without a name goes out as the bare word; the script's partition then yields an empty
  // argument.
  if (!argument.empty()) line += "\t" + Escape(argument);
  line += "\n";
  if (!SendAll(FToChild, line)) {
    Kill();
    error = "The office bridge has ended";
    return false;
  }
  std::string answer;
  if (!ReadLine(answer, timeoutMs)) {
    // The child cannot be kept after a timeout: its late answer would be read as the answer to the
    // next request.
    Kill();
    error = "The office did not answer";
    return false;
  }
  if (answer == "OK") return true;
  // The child lives on after an "ERR", but the script has dropped its document and desktop, so a
  // new attach must come first.
  error = answer.rfind("ERR\t", 0) == 0 ? Unescape(answer.substr(4)) : "The office answered '" + answer + "'";
  return false;
}

// Waits for the killed child so that no zombie remains, then resets the fields so that the next
// Request starts afresh. One close is enough, as both descriptors are the same.
void TOfficeBridge::Kill() {
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FToChild >= 0) ::close(FToChild);
  FPid = -1;
  FToChild = FFromChild = -1;
  FBuffer.clear();
}

void TOfficeBridge::Stop() {
  if (FPid <= 0) return;
  // The result is ignored: if the child has already ended, the loop below collects it.
  SendAll(FToChild, "quit\n");
  // The child ends the office it started (which may take a while), then itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The script gives the office 20 seconds to close before killing it, so the limit here has to
  // stay above that.
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(FPid, nullptr, WNOHANG);
    // ECHILD means the child was already collected elsewhere. FPid is cleared so that Kill only
    // closes the socket and does not signal a process number the system may have given to another
    // process.
    if (done == FPid || (done < 0 && errno == ECHILD)) {
      FPid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
}
