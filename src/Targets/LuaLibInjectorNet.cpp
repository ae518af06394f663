// The transfer helpers of the injector library: UDP, TCP, a TFTP client and adb. All
// of them wait a bounded time; adb keeps the windows live while it runs.
#include "Targets/Injector.h"
#include "Targets/LuaLibInjectorInternal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUdpSocket>

#include <lua.hpp>

using namespace InjectorLib;

namespace {

const char Source[] = "Targets\\LuaLibInjector";

// Ceiling for a wait that a script asks for, and also the time after which tcpRequest starts no
// further read.
constexpr int MaximumWaitMs = 60000;
// 64 MiB. tftpGet fails above it, while tcpRequest stops reading and returns what it has, which
// the last chunk may have carried past the limit.
constexpr qint64 MaximumTransfer = 64 * 1024 * 1024;
// Five minutes, counted from the moment adb has started.
constexpr int AdbTimeoutMs = 300000;

// Takes the optional time-out at index, where n is the number of arguments given. The fallback
// serves only when the argument is left out; an explicit nil raises a Lua error. The result is
// clamped, so 90000 becomes 60000 and -5 becomes 0. Call it outside Guarded, before C++ objects
// exist that a Lua error could skip.
int WaitArgument(lua_State* L, int n, int index, int fallback) {
  const lua_Integer ms = n >= index ? luaL_checkinteger(L, index) : fallback;
  return int(std::clamp<lua_Integer>(ms, 0, MaximumWaitMs));
}

// A literal address is used as it stands, without a lookup. For a name the first IPv4 address
// wins, and another kind is taken only when there is no IPv4 one. It throws on failure, so call it
// inside Guarded.
QHostAddress Resolve(const QString& host) {
  QHostAddress address;
  if (address.setAddress(host)) return address;
  const QHostInfo info = QHostInfo::fromName(host);
  for (const QHostAddress& a : info.addresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
  if (!info.addresses().isEmpty()) return info.addresses().first();
  throw TError(Source, __LINE__, "Can't resolve '" + host + "'");
}

// The callers run luaL_checkstring on the same index before Guarded, so the check here does not
// raise in the middle of C++ work. The explicit length keeps embedded zero bytes.
QString TextAt(lua_State* L, int index) {
  size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return QString::fromUtf8(text, qsizetype(length));
}

// Copies the bytes, so the result does not depend on the Lua string staying alive.
QByteArray BytesAt(lua_State* L, int index) {
  const std::string_view bytes = Bytes(L, index);
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace

namespace InjectorLib {

// Returns the number of bytes sent. Empty data is no error: only a negative count from the socket
// is treated as a failure.
int UdpSend(lua_State* L) {
  LuaLibCheckArgs(L, 3, "I.host,port,data");
  RefuseRestricted(L, "udpSend");
  luaL_checkstring(L, 1);
  const lua_Integer port = luaL_checkinteger(L, 2);
  luaL_checkstring(L, 3);
  qint64 sent = 0;
  if (!Guarded(L, [&] {
        // Tested on the full Lua integer before the cast to quint16, which would otherwise turn
        // 65537 into port 1.
        if (port < 1 || port > 65535) throw TError(Source, __LINE__, "Bad port " + std::to_string(port));
        QUdpSocket socket;
        sent = socket.writeDatagram(BytesAt(L, 3), Resolve(TextAt(L, 1)), quint16(port));
        if (sent < 0) throw TError(Source, __LINE__, "Can't send: " + socket.errorString());
      }))
    return Failed(L);
  lua_pushinteger(L, sent);
  return 1;
}

// One datagram on the port of the address, or nil after the time-out.
int UdpReceive(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 3, "S,S,I.port,timeout=1000,address='127.0.0.1'");
  RefuseRestricted(L, "udpReceive");
  const lua_Integer port = luaL_checkinteger(L, 1);
  const int wait = WaitArgument(L, n, 2, 1000);
  if (n >= 3) luaL_checkstring(L, 3);
  int results = 0;
  if (!Guarded(L, [&] {
        if (port < 0 || port > 65535) throw TError(Source, __LINE__, "Bad port " + std::to_string(port));
        QUdpSocket socket;
        // This constructor parses literal addresses only; a host name gives a null address and is
        // refused below. Port 0 is allowed here, unlike in udpSend, and lets the system choose the
        // port.
        const QHostAddress address(n >= 3 ? TextAt(L, 3) : QStringLiteral("127.0.0.1"));
        if (address.isNull() || !socket.bind(address, quint16(port)))
          throw TError(Source, __LINE__, "Can't bind: " + socket.errorString());
        // A datagram may already have arrived since bind, so the queue is looked at before
        // waiting.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(wait)) {
          lua_pushnil(L);
          results = 1;
          return;
        }
        // The buffer is sized to the waiting datagram, so it is not cut short; a size of -1 is
        // taken as 0.
        QByteArray datagram(qsizetype(std::max<qint64>(socket.pendingDatagramSize(), 0)), '\0');
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 got = socket.readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
        datagram.resize(qsizetype(std::max<qint64>(got, 0)));
        PushText(L, std::string_view(datagram.constData(), size_t(datagram.size())));
        PushText(L, sender.toString().toStdString());
        lua_pushinteger(L, senderPort);
        // Data, sender address and sender port. The count travels through results because the
        // lambda itself can't return it to Lua.
        results = 3;
      }))
    return Failed(L);
  return results;
}

// Connects, sends the data and returns what comes back until the peer closes or stays
// silent for the time-out.
int TcpRequest(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, "S.host,port,data,timeout=2000");
  RefuseRestricted(L, "tcpRequest");
  luaL_checkstring(L, 1);
  const lua_Integer port = luaL_checkinteger(L, 2);
  luaL_checkstring(L, 3);
  const int wait = WaitArgument(L, n, 4, 2000);
  if (!Guarded(L, [&] {
        if (port < 1 || port > 65535) throw TError(Source, __LINE__, "Bad port " + std::to_string(port));
        QTcpSocket socket;
        const QString host = TextAt(L, 1);
        socket.connectToHost(Resolve(host), quint16(port));
        if (!socket.waitForConnected(wait))
          throw TError(Source, __LINE__, "Can't connect to " + host + ":" + QString::number(port));
        socket.write(BytesAt(L, 3));
        // write only fills the socket's buffer; this loop pushes it out. If a wait fails, the code
        // still goes on to read whatever reply there is.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(wait)) {
        }
        // A peer that keeps trickling is cut off after the longest wait.
        QElapsedTimer clock;
        clock.start();
        QByteArray reply;
        // The wait restarts with each chunk, so timeout limits silence and not the whole reply.
        // The clock is tested before a wait begins: with timeout=2000 a trickling peer can hold
        // the call for about 62 seconds. Silence and a closed connection both end the loop without
        // an error, so the reply may be partial or empty.
        while (reply.size() < MaximumTransfer && socket.state() == QAbstractSocket::ConnectedState &&
               clock.elapsed() < MaximumWaitMs && socket.waitForReadyRead(wait))
          reply += socket.readAll();
        // Takes bytes that were buffered without a successful wait, such as the last ones before
        // the peer closed.
        reply += socket.readAll();
        PushText(L, std::string_view(reply.constData(), size_t(reply.size())));
      }))
    return Failed(L);
  return 1;
}

// Fetches a file from a TFTP server (octet mode).
int TftpGet(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 4, "S.host,port,name,timeout=5000");
  RefuseRestricted(L, "tftpGet");
  luaL_checkstring(L, 1);
  const lua_Integer port = luaL_checkinteger(L, 2);
  luaL_checkstring(L, 3);
  const int wait = WaitArgument(L, n, 4, 5000);
  if (!Guarded(L, [&] {
        if (port < 1 || port > 65535) throw TError(Source, __LINE__, "Bad port " + std::to_string(port));
        const QHostAddress server = Resolve(TextAt(L, 1));
        QUdpSocket socket;
        // The wildcard address must be of the server's family; port 0 gives a free local port for
        // the replies.
        if (!socket.bind(QHostAddress(server.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                           : QHostAddress::AnyIPv4),
                         0))
          throw TError(Source, __LINE__, "Can't bind: " + socket.errorString());
        // The lengths are explicit because the request contains zero bytes: 0 1, the name, 0,
        // "octet", 0. The tail is thus 1 + 5 + 1 = 7 bytes.
        QByteArray request("\0\1", 2);
        request += BytesAt(L, 3);
        request += QByteArray("\0octet\0", 7);
        socket.writeDatagram(request, server, quint16(port));
        QByteArray content;
        quint16 expected = 1;
        // 0 means not known yet. A TFTP server answers from a port of its own choosing, so the
        // first data packet fixes the port; packets from other ports are ignored after that.
        quint16 peerPort = 0;
        // Restarted by every new block: datagrams that bring none do not keep the wait going.
        QElapsedTimer sinceBlock;
        sinceBlock.start();
        for (;;) {
          // The clock is read twice, so the remainder could fall below zero between the test and
          // the wait. The minimum of 1 matters because -1 would make waitForReadyRead wait without
          // limit.
          if (sinceBlock.elapsed() > wait || !socket.waitForReadyRead(int(std::max<qint64>(1, wait - sinceBlock.elapsed()))))
            throw TError(Source, __LINE__, "TFTP time-out");
          // One wake-up can stand for several datagrams, so the queue is emptied before the next
          // wait.
          while (socket.hasPendingDatagrams()) {
            QByteArray packet(qsizetype(std::max<qint64>(socket.pendingDatagramSize(), 0)), '\0');
            QHostAddress from;
            quint16 fromPort = 0;
            packet.resize(qsizetype(std::max<qint64>(socket.readDatagram(packet.data(), packet.size(), &from, &fromPort), 0)));
            // Opcode and block number take 4 bytes. The tolerant comparison lets an IPv4 address
            // match its IPv6-mapped form.
            if (packet.size() < 4 || !(from.isEqual(server, QHostAddress::TolerantConversion))) continue;
            if (peerPort && fromPort != peerPort) continue;
            // Both numbers are big-endian: 00 03 00 01 is opcode 3 (data), block 1.
            const int opcode = (quint8(packet[0]) << 8) | quint8(packet[1]);
            const quint16 block = quint16((quint8(packet[2]) << 8) | quint8(packet[3]));
            // The message need not end in a zero byte, so strnlen stops at the end of the packet.
            if (opcode == 5)
              throw TError(Source, __LINE__, "TFTP error: " + std::string(packet.constData() + 4, strnlen(packet.constData() + 4, size_t(packet.size() - 4))));
            if (opcode != 3) continue;
            peerPort = fromPort;
            QByteArray ack("\0\4", 2);
            ack += char(block >> 8);
            ack += char(block & 0xFF);
            // The acknowledgement goes out before the block number is compared: if an earlier one
            // was lost, the server resends the block and must get another before it moves on.
            socket.writeDatagram(ack, server, peerPort);
            if (block != expected) continue;  // a resent block already taken
            content += packet.mid(4);
            sinceBlock.restart();
            if (content.size() > MaximumTransfer) throw TError(Source, __LINE__, "TFTP file too big");
            // Wraps from 65535 to 0, so a file of more than 65535 blocks (about 32 MiB) continues
            // if the server's numbers wrap the same way.
            ++expected;
            // A block with less than 512 bytes of data is the last. A file of 1000 bytes comes as
            // 512 + 488; one of 1024 bytes needs a third, empty block.
            if (packet.size() < 4 + 512) {
              PushText(L, std::string_view(content.constData(), size_t(content.size())));
              return;
            }
          }
        }
      }))
    return Failed(L);
  return 1;
}

// Runs adb with the arguments as its argument vector; returns the exit code and the
// output (standard output and error together).
int Adb(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 65535, "I,S.{S}");
  RefuseRestricted(L, "adb");
  // A wrong argument raises its Lua error here, before the process and the argument list exist.
  for (int i = 1; i <= n; ++i) luaL_checkstring(L, i);
  int exitCode = 0;
  if (!Guarded(L, [&] {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("adb"));
        if (program.isEmpty()) throw TError(Source, __LINE__, "Can't run adb: program 'adb' not found");
        QStringList arguments;
        for (int i = 1; i <= n; ++i) arguments << TextAt(L, i);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
        process.start(program, arguments);
        if (!process.waitForStarted(10000)) throw TError(Source, __LINE__, "Can't run adb: " + process.errorString());
        process.closeWriteChannel();
        auto* progress = static_cast<TInjectorProgress*>(LuaGetSlot(L, InjectorProgressSlot));
        QElapsedTimer clock;
        clock.start();
        while (!process.waitForFinished(50)) {
          // Lets the windows repaint and the Stop button register; without an application object
          // there are no events to handle.
          if (QCoreApplication::instance()) QCoreApplication::processEvents();
          // On Stop or time-out the process is killed and given up to 5 seconds to end. The script
          // then gets an error, and the output so far is dropped.
          if ((progress && progress->IsStopRequested()) || clock.elapsed() > AdbTimeoutMs) {
            process.kill();
            process.waitForFinished(5000);
            throw TError(Source, __LINE__, clock.elapsed() > AdbTimeoutMs ? "adb did not finish" : "adb stopped");
          }
        }
        const QByteArray output = process.readAll();
        // A non-zero exit code is a result for the script, not an error; -1 stands for a process
        // that crashed.
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        lua_pushinteger(L, exitCode);
        PushText(L, std::string_view(output.constData(), size_t(output.size())));
      }))
    return Failed(L);
  return 2;
}

}  // namespace InjectorLib
