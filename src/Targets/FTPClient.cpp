/*
 * Moves whole files and strings between memory or disk and an FTP server through libcurl, which is
 * loaded at run time. Connect stores the host, login and options and makes a request without a
 * body to prove them; only then does the state accept uploads and downloads. Each request first
 * calls Prepare, which resets the one shared handle and sets the common options, then adds its own
 * options, performs, and turns a failure into a raised error. The libcurl callbacks write to or
 * read from fields of that state, so it must outlive the handle.
 */
#include "Targets/FTPClient.h"

#include "Core/Error.h"
#include "Core/SharedLibrary.h"
#include "Core/Utils.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace {

const char Source[] = "Targets\\FTPClient";

[[noreturn]] void Fail(const std::string& text) { throw TError(Source, __LINE__, text); }

// libcurl's functions, loaded with the first FTP client: the program's start does not
// pay for libcurl and the score of libraries it brings.
struct TCurlApi {
  CURLcode (*GlobalInit)(long flags);
  CURL* (*EasyInit)();
  CURLcode (*EasySetopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*EasyPerform)(CURL* handle);
  CURLcode (*EasyGetinfo)(CURL* handle, CURLINFO info, ...);
  void (*EasyReset)(CURL* handle);
  void (*EasyCleanup)(CURL* handle);
  const char* (*EasyStrerror)(CURLcode code);
  char* (*EasyEscape)(CURL* handle, const char* text, int length);
  void (*Free)(void* memory);
};

// Null when libcurl cannot be loaded; libcurl is initialised once.
const TCurlApi* CurlApi() {
  // The static initialiser runs once, on the first call, and its result is kept: after a failed
  // load every later call returns null without another try.
  static const TCurlApi* const api = []() -> const TCurlApi* {
    TSharedLibrary library("libcurl.so.4");
    // Static because the returned pointer refers to it long after the lambda has ended.
    static TCurlApi loaded;
    library.Get(loaded.GlobalInit, "curl_global_init");
    library.Get(loaded.EasyInit, "curl_easy_init");
    library.Get(loaded.EasySetopt, "curl_easy_setopt");
    library.Get(loaded.EasyPerform, "curl_easy_perform");
    library.Get(loaded.EasyGetinfo, "curl_easy_getinfo");
    library.Get(loaded.EasyReset, "curl_easy_reset");
    library.Get(loaded.EasyCleanup, "curl_easy_cleanup");
    library.Get(loaded.EasyStrerror, "curl_easy_strerror");
    library.Get(loaded.EasyEscape, "curl_easy_escape");
    library.Get(loaded.Free, "curl_free");
    if (!library.Complete()) return nullptr;
    loaded.GlobalInit(CURL_GLOBAL_DEFAULT);
    return &loaded;
  }();
  return api;
}

// Only called while a handle exists, that is after CurlApi() succeeded.
const TCurlApi& Curl() { return *CurlApi(); }

// libcurl treats a return value other than size * count as a write error and ends the transfer.
// The append takes a length, so zero bytes in the data are kept.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Position counts the bytes already handed over and never passes Bytes->size(), so the subtraction
// in Supply cannot wrap.
struct TUpload {
  const std::string* Bytes;
  size_t Position = 0;
};

// Hands libcurl the next piece; returning 0 marks the end of the data. With 100000 bytes and a
// 65536-byte buffer the calls return 65536, 34464 and then 0.
size_t Supply(char* buffer, size_t size, size_t count, void* in) {
  auto* upload = static_cast<TUpload*>(in);
  const size_t n = std::min(size * count, upload->Bytes->size() - upload->Position);
  std::memcpy(buffer, upload->Bytes->data() + upload->Position, n);
  upload->Position += n;
  return n;
}

// Keeps the last reply line of the server for messages.
size_t Reply(char* data, size_t size, size_t count, void* out) {
  // The data from libcurl has no terminating zero, so the length must be given.
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // A blank line does not replace the reply kept so far.
  if (!line.empty()) *static_cast<std::string*>(out) = line;
  return size * count;
}

// Splits at the last "/" or "\".
void SplitTarget(const std::string& path, std::string& folder, std::string& name) {
  // "a/b\c.bin" gives folder "a/b" and name "c.bin"; without a separator the folder is empty and
  // the whole path is the name.
  const size_t at = path.find_last_of("/\\");
  folder = at == std::string::npos ? std::string() : path.substr(0, at);
  name = at == std::string::npos ? path : path.substr(at + 1);
}

// A non-zero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which is
// reported as "<STOP>". An unset idle function lets the transfer run on.
int Progress(void* idle, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& f = *static_cast<std::function<bool()>*>(idle);
  return f && f() ? 1 : 0;
}

}  // namespace

struct TFTPClient::TState {
  CURL* Curl = nullptr;
  std::string Host;
  std::string User;
  std::string Password;
  TFTPOptions Options;
  char ErrorText[CURL_ERROR_SIZE] = {};
  std::string LastReply;
  bool Connected = false;
  std::function<bool()> Idle;

  ~TState() {
    // Runs before the members are destroyed, so ErrorText, LastReply and Idle, to which the handle
    // holds pointers, still exist while it closes the connection. The "::" is needed because the
    // member Curl hides the function.
    if (Curl) ::Curl().EasyCleanup(Curl);
    std::fill(Password.begin(), Password.end(), '\0');
  }

  // The returned text belongs to libcurl and must go back through its own free function; a null
  // result becomes an empty string.
  std::string Escape(const std::string& part) {
    char* e = ::Curl().EasyEscape(Curl, part.data(), int(part.size()));
    std::string r = e ? e : "";
    ::Curl().Free(e);
    return r;
  }

  // The URL of a server path; folders are escaped name by name.
  std::string Url(const std::string& folder, const std::string& name) {
    std::string url = std::string(Options.Implicit ? "ftps://" : "ftp://") + Host + ":" +
                      std::to_string(Options.Port ? Options.Port : (Options.Implicit ? 990 : 21)) + "/";
    std::string path = folder;
    for (char& c : path)
      if (c == '\\') c = '/';
    // In an FTP URL a plain leading slash is relative to the login folder; "%2F" makes the path
    // start at the server's root.
    if (!path.empty() && path[0] == '/') url += "%2F";
    size_t start = 0;
    while (start <= path.size()) {
      const size_t end = path.find('/', start);
      const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Empty parts, from a leading, doubled or trailing slash, are skipped. The slash is added
      // after escaping, since escaping would turn it into "%2F".
      if (!part.empty()) url += Escape(part) + "/";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return url + Escape(name);
  }

  // The options of every request; the connection stays in the handle between them.
  void Prepare(const std::string& url) {
    ::Curl().EasyReset(Curl);
    // Reason takes a non-empty buffer as the cause, so text from an earlier request must not
    // remain; the same holds for LastReply.
    ErrorText[0] = 0;
    LastReply.clear();
    ::Curl().EasySetopt(Curl, CURLOPT_URL, url.c_str());
    ::Curl().EasySetopt(Curl, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    ::Curl().EasySetopt(Curl, CURLOPT_USERNAME, User.c_str());
    ::Curl().EasySetopt(Curl, CURLOPT_PASSWORD, Password.c_str());
    ::Curl().EasySetopt(Curl, CURLOPT_ERRORBUFFER, ErrorText);
    ::Curl().EasySetopt(Curl, CURLOPT_NOSIGNAL, 1L);
    ::Curl().EasySetopt(Curl, CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutS);
    ::Curl().EasySetopt(Curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    ::Curl().EasySetopt(Curl, CURLOPT_LOW_SPEED_TIME, Options.TransferTimeoutS);
    ::Curl().EasySetopt(Curl, CURLOPT_FTP_RESPONSE_TIMEOUT, Options.TransferTimeoutS);
    ::Curl().EasySetopt(Curl, CURLOPT_HEADERFUNCTION, &Reply);
    ::Curl().EasySetopt(Curl, CURLOPT_HEADERDATA, &LastReply);
    ::Curl().EasySetopt(Curl, CURLOPT_NOPROGRESS, 0L);
    ::Curl().EasySetopt(Curl, CURLOPT_XFERINFOFUNCTION, &Progress);
    ::Curl().EasySetopt(Curl, CURLOPT_XFERINFODATA, &Idle);
    // "-" asks for active mode with the machine's default address; without this option libcurl
    // uses passive mode.
    if (!Options.Passive) ::Curl().EasySetopt(Curl, CURLOPT_FTPPORT, "-");
    if (Options.Tls || Options.Implicit) {
      ::Curl().EasySetopt(Curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
      ::Curl().EasySetopt(Curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
      ::Curl().EasySetopt(Curl, CURLOPT_SSL_VERIFYPEER, Options.Verify ? 1L : 0L);
      ::Curl().EasySetopt(Curl, CURLOPT_SSL_VERIFYHOST, Options.Verify ? 2L : 0L);
      if (!Options.CAFile.empty()) ::Curl().EasySetopt(Curl, CURLOPT_CAINFO, Options.CAFile.c_str());
    }
  }

  std::string Reason(CURLcode code) const { return ErrorText[0] ? ErrorText : ::Curl().EasyStrerror(code); }

  long ResponseCode() {
    long code = 0;
    ::Curl().EasyGetinfo(Curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The message of a failed transfer.
  [[noreturn]] void FailTransfer(CURLcode code, const std::string& verb, const std::string& path,
                                 const std::string& folder) {
    // Tested first, so a stop by the idle function is never reported as a server error.
    if (code == CURLE_ABORTED_BY_CALLBACK) Fail("<STOP>");
    if (code == CURLE_REMOTE_ACCESS_DENIED && !folder.empty())
      Fail("Can't change directory to '" + folder + "' " + (LastReply.empty() ? Reason(code) : LastReply));
    // A code such as 550 is a refusal by the server, and its reply line is added to the message.
    // Lower codes, or 0 when no reply came, give the short message without a reason.
    if (ResponseCode() >= 300) Fail("Can't " + verb + " file '" + path + "' " + (LastReply.empty() ? Reason(code) : LastReply));
    Fail("Can't " + verb + " file '" + path + "'");
  }

  void RequireConnected() {
    if (!Connected) Fail("Not connected");
  }

  long long Upload(const std::string& bytes, const std::string& targetPath) {
    RequireConnected();
    std::string folder, name;
    SplitTarget(targetPath, folder, name);
    Prepare(Url(folder, name));
    // libcurl keeps only pointers to this local and to the caller's bytes; both live until
    // EasyPerform returns, and the next Prepare resets the handle.
    TUpload upload{&bytes};
    ::Curl().EasySetopt(Curl, CURLOPT_UPLOAD, 1L);
    ::Curl().EasySetopt(Curl, CURLOPT_READFUNCTION, &Supply);
    ::Curl().EasySetopt(Curl, CURLOPT_READDATA, &upload);
    ::Curl().EasySetopt(Curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    ::Curl().EasySetopt(Curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
    const CURLcode code = ::Curl().EasyPerform(Curl);
    if (code != CURLE_OK) FailTransfer(code, "put", targetPath, folder);
    return (long long)bytes.size();
  }

  std::string Download(const std::string& sourcePath) {
    RequireConnected();
    std::string folder, name;
    SplitTarget(sourcePath, folder, name);
    Prepare(Url(folder, name));
    std::string bytes;
    ::Curl().EasySetopt(Curl, CURLOPT_WRITEFUNCTION, &Collect);
    ::Curl().EasySetopt(Curl, CURLOPT_WRITEDATA, &bytes);
    const CURLcode code = ::Curl().EasyPerform(Curl);
    if (code != CURLE_OK) FailTransfer(code, "get", sourcePath, folder);
    return bytes;
  }
};

TFTPClient::TFTPClient() : F(std::make_unique<TState>()) {
  // When libcurl is missing the handle stays null and construction still succeeds; Connect then
  // raises the error, and since Connected stays false no transfer reaches the null handle.
  if (const TCurlApi* api = CurlApi()) F->Curl = api->EasyInit();
}

TFTPClient::~TFTPClient() = default;

void TFTPClient::Connect(const std::string& host, const std::string& user, const std::string& password,
                         const TFTPOptions& options) {
  // Cleared first, so a failed attempt leaves the client unconnected even if an earlier one had
  // succeeded.
  F->Connected = false;
  if (!F->Curl) Fail("Can't connect: no FTP client");
  // These characters would end or reshape the host part of the URL built from this name.
  if (host.empty() || host.find_first_of("/@?#[] \r\n") != std::string::npos) Fail("Can't connect: bad host name");
  F->Host = host;
  F->User = user;
  F->Password = password;
  F->Options = options;
  // Must follow the four assignments, as Url and Prepare read them. The no-body option comes after
  // it because Prepare resets the handle, which also removes that option before the next transfer.
  F->Prepare(F->Url("", ""));
  Curl().EasySetopt(F->Curl, CURLOPT_NOBODY, 1L);
  const CURLcode code = Curl().EasyPerform(F->Curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) Fail("<STOP>");
  if (code != CURLE_OK) {
    const std::string reason = F->Reason(code);
    if (reason.empty()) Fail("Can't connect");
    Fail("Can't connect: " + reason);
  }
  F->Connected = true;
}

long long TFTPClient::Put(const std::string& sourcePath, const std::string& targetPath) {
  // Checked before the file is opened, so a missing connection is reported ahead of an unreadable
  // source.
  F->RequireConnected();
  QFile file(QString::fromStdString(sourcePath));
  if (!file.open(QIODevice::ReadOnly)) Fail("Can't open '" + sourcePath + "'");
  const QByteArray bytes = file.readAll();
  return F->Upload(bytes.toStdString(), targetPath);
}

long long TFTPClient::PutString(const std::string& bytes, const std::string& targetPath) {
  return F->Upload(bytes, targetPath);
}

long long TFTPClient::Get(const std::string& sourcePath, const std::string& targetPath) {
  F->RequireConnected();
  // The whole file is fetched into memory before the target is written, so a failed transfer
  // leaves an existing target untouched.
  const std::string bytes = F->Download(sourcePath);
  if (!WriteTextFile(QString::fromStdString(targetPath), bytes)) Fail("Can't create '" + targetPath + "'");
  return (long long)bytes.size();
}

std::string TFTPClient::GetString(const std::string& sourcePath) { return F->Download(sourcePath); }

// Prepare gives libcurl the address of this member, not a copy, so a new function takes effect
// without another Connect.
void TFTPClient::SetIdle(std::function<bool()> idle) { F->Idle = std::move(idle); }
