#include "Core/File.h"

#include "Core/Assert.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// Text mode over a binary stream: LF is written as CR LF, CR LF is read as LF.
struct TTextStream {
  std::FILE* Raw;
};

ssize_t TextRead(void* cookie, char* buffer, size_t size) {
  auto* stream = static_cast<TTextStream*>(cookie);
  const size_t got = std::fread(buffer, 1, size, stream->Raw);
  if (got == 0) return std::ferror(stream->Raw) ? -1 : 0;
  size_t out = 0;
  for (size_t i = 0; i < got; ++i) {
    const char c = buffer[i];
    if (c == '\r') {
      if (i + 1 < got) {
        if (buffer[i + 1] == '\n') continue;  // the pair becomes the line feed that follows
      } else {
        // The pair may straddle two reads: look at the next byte on the disk.
        const int next = std::fgetc(stream->Raw);
        if (next == '\n') {
          buffer[out++] = '\n';
          continue;
        }
        if (next != EOF) std::ungetc(next, stream->Raw);
      }
    }
    buffer[out++] = c;
  }
  return static_cast<ssize_t>(out);
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size) {
  auto* stream = static_cast<TTextStream*>(cookie);
  std::string out;
  out.reserve(size + size / 16 + 1);
  for (size_t i = 0; i < size; ++i) {
    if (buffer[i] == '\n') out += '\r';
    out += buffer[i];
  }
  if (std::fwrite(out.data(), 1, out.size(), stream->Raw) != out.size()) return -1;
  return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
  auto* stream = static_cast<TTextStream*>(cookie);
  if (fseeko64(stream->Raw, *offset, whence) != 0) return -1;
  const off64_t position = ftello64(stream->Raw);
  if (position < 0) return -1;
  *offset = position;
  return 0;
}

int TextClose(void* cookie) {
  auto* stream = static_cast<TTextStream*>(cookie);
  const int result = std::fclose(stream->Raw);
  delete stream;
  return result;
}

}  // namespace

TFile::TFile(const QString& fileName, const char* mode) { Open(fileName, mode); }

TFile::~TFile() { Close(); }

bool TFile::Open(const QString& fileName, const char* mode) {
  Close();
  FFileName = fileName;

  // The C library's mode without "t", and "e" so that child processes do not inherit it.
  std::string rawMode;
  bool text = false;
  for (const char* p = mode ? mode : ""; *p; ++p) {
    if (*p == 't')
      text = true;
    else if (*p != 'e')
      rawMode += *p;
  }
  if (text && rawMode.find('b') != std::string::npos) text = false;
  rawMode += 'e';

  std::FILE* raw = std::fopen(QFile::encodeName(fileName).constData(), rawMode.c_str());
  // A folder is no file: Linux lets it be opened for reading, and then its end lies
  // at an absurd position and every read fails.
  struct stat status;
  if (raw && fstat(fileno(raw), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(raw);
    raw = nullptr;
    errno = EISDIR;
  }
  if (!raw || !text) {
    F = raw;
    return IsOpen();
  }

  // The text layer buffers; the disk stream below it does not, so that a flush of the
  // text stream reaches the system at once.
  std::setvbuf(raw, nullptr, _IONBF, 0);
  std::string cookieMode = rawMode;
  cookieMode.erase(cookieMode.find('e'), 1);
  auto* stream = new TTextStream{raw};
  F = fopencookie(stream, cookieMode.c_str(), {TextRead, TextWrite, TextSeek, TextClose});
  if (!F) {
    std::fclose(raw);
    delete stream;
  }
  return IsOpen();
}

bool TFile::Close() {
  if (!F) return true;
  const bool closed = std::fclose(F) == 0;
  F = nullptr;
  return closed;
}

std::FILE* TFile::Handle() const {
  VELA_ASSERT_AT(F, "File", __LINE__);
  return F;
}
