#pragma once
// TFile: owns one C-library file stream and closes it when it goes out of scope.
//
// The mode is the C library's ("rb", "wb", "rt", "wt", with "a" and "+" as usual).
// "t" selects text mode as the program's files expect it: every line feed written
// reaches the disk as carriage return plus line feed, and a carriage-return/line-feed
// pair read from the disk arrives as one line feed (lone carriage returns stay).
// Seeking uses positions on the disk, so seeking to the end and telling gives the
// size on the disk; inside a text stream that has carriage returns still buffered,
// the told position is only approximate. Without "t" the stream is binary.
// A text-mode stream has no file descriptor of its own (fileno gives -1).
// The stream is not inherited by child processes. A folder never opens.

#include <cstdio>

#include <QString>

class TFile {
public:
  TFile() = default;
  // Opens as Open does; a failure leaves the stream null.
  TFile(const QString& fileName, const char* mode);
  virtual ~TFile();

  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Closes an open stream, keeps the name and opens the file; true when it is open.
  bool Open(const QString& fileName, const char* mode);
  // Closes the stream if one is open and sets it to null. False when writing out the
  // last buffered bytes failed (a full disk, for example); true otherwise.
  bool Close();
  bool IsOpen() const { return F != nullptr; }
  // The open stream for the C library's read, write, seek and tell calls. Calling it on
  // a closed file is a programming error (assertion "F").
  std::FILE* Handle() const;
  // The name given to the last Open.
  const QString& FileName() const { return FFileName; }

  // The open stream, or null. A caller that closes it itself must set it to null, so
  // that it is closed exactly once.
  std::FILE* F = nullptr;

private:
  QString FFileName;
};
