#pragma once
// A small library folder in a temporary folder: block files without extension, a
// built-in (0-byte) block, sub-folders, a zip archive and ".nextcloud" files. The
// temporary folder is also the program's folder for the test (its Library and Samples
// folders, and its own settings file), so that no test sees another's settings.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Usul.h"

#include <string>
#include <utility>
#include <vector>

// The messages of the error windows shown while it lives, error and Lua text windows
// alike.
class TRecordingErrors : public TErrorDisplayService {
public:
  TRecordingErrors() { Services::SetErrorDisplay(this); }
  ~TRecordingErrors() override { Services::SetErrorDisplay(nullptr); }
  void ShowError(const TError& error) override { Texts.push_back(error.Message()); }
  void ShowLuaTextError(const QString&, const std::string& message, const QString&, const std::string&) override {
    Texts.push_back(message);
  }
  std::vector<std::string> Texts;
};

inline void WriteTestFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

// A generic block source whose avatar draws a framed box with its name.
inline QByteArray BoxBlockSource(const char* label) {
  return QByteArray("-- library block\ngeneric = { parameter = { k = 1 } }\n"
                    "function generic:init() end\nfunction generic:apply() return true end\n"
                    "function generic:close() end\n"
                    "function generic:generate(target)\n  return 'local block = {}\\n"
                    "block.start = function() end\\nblock.step = function(u) return u end\\n"
                    "block.stop = function() end\\nreturn block'\nend\n"
                    "-- ") + label + "\n";
}

// A generic block source with one input and one output pin and an avatar of its own:
// the default box with the text in the middle.
inline QByteArray AvatarBlockSource(const char* text) {
  return BoxBlockSource(text) +
         "function generic:init()\n"
         "  block.setInputsPinCount(1)\n  block.setInputPinName(1, 'in')\n"
         "  block.setOutputsPinCount(1)\n  block.setOutputPinName(1, 'out')\n"
         "end\n"
         "function generic:avatar()\n"
         "  return block.getDefaultAvatar({Type = 0, CenterTextSource = string.format('%q', '" +
         text + "')})\nend\n";
}

// Makes a library in the Library folder of a program folder in a temporary folder; the
// program environment is that folder's while the object lives.
class TTestLibrary {
public:
  TTestLibrary()
      : FUsul(FDir.path() + "/prog/vela", FDir.path() + "/user", FDir.path() + "/docs"),
        FPath(FUsul.LibraryPath()) {
    QDir().mkpath(FPath);
    SetUsul(&FUsul);
  }
  ~TTestLibrary() { SetUsul(nullptr); }
  const QString& Path() const { return FPath; }
  QString Samples() const { return FUsul.SamplesPath(); }
  TUsul& Usul() { return FUsul; }
  void Add(const QString& relative, const QByteArray& bytes) { WriteTestFile(FPath + "/" + relative, bytes); }

private:
  QTemporaryDir FDir;
  TUsul FUsul;
  QString FPath;
};

// Copies the repository's own library/ with its sub-folders into the test library.
void CopyRepositoryLibrary(TTestLibrary& library);

// A zip archive with the given entries (stored, no compression), written by libzip.
bool WriteTestZip(const QString& path, const std::vector<std::pair<std::string, std::string>>& entries);
