#pragma once
// TFTPClient: the FTP client of target scripts, on libcurl. It logs in on Connect and
// keeps the connection for the transfers that follow. Over TLS (explicit "AUTH TLS" on
// the FTP port, or implicit TLS on its own port) both channels are protected and the
// server's certificate and name are verified against the system's authorities or a
// CA file the script names; only a script that says verify = false turns that off.
// The password is handed to libcurl only: no message, console line or log holds it.
//
// Errors are raised as TError with the texts the scripts know ("Can't connect: ...",
// "Can't change directory to '...' ...", "Can't put file '...' ...", ...).
//
// Blocking; one thread at a time.

#include <functional>
#include <memory>
#include <string>

struct TFTPOptions {
  int Port = 0;  // 0: 21, or 990 with implicit TLS
  bool Passive = true;
  bool Tls = false;
  bool Implicit = false;
  bool Verify = true;
  std::string CAFile;
  long ConnectTimeoutS = 15;
  long TransferTimeoutS = 60;  // a transfer slower than a byte a second for this long fails
};

class TFTPClient {
public:
  TFTPClient();
  ~TFTPClient();
  TFTPClient(const TFTPClient&) = delete;
  TFTPClient& operator=(const TFTPClient&) = delete;

  // Logs in; raises TError "Can't connect: <reason>".
  void Connect(const std::string& host, const std::string& user, const std::string& password,
               const TFTPOptions& options);
  // Uploads a host file or bytes under the target path ("/" or "\" between names; a
  // leading "/" is the server's root, else the login folder). Missing folders are made.
  // Returns the bytes sent.
  long long Put(const std::string& sourcePath, const std::string& targetPath);
  long long PutString(const std::string& bytes, const std::string& targetPath);
  // Downloads into a new host file (written whole or not at all) or into bytes.
  long long Get(const std::string& sourcePath, const std::string& targetPath);
  std::string GetString(const std::string& sourcePath);

  // Called often while a request runs (for keeping windows live); a true answer ends
  // the request, which then fails with "<STOP>".
  void SetIdle(std::function<bool()> idle);

private:
  struct TState;
  std::unique_ptr<TState> F;
};
