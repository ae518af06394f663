/*
 * Lays out a throwaway program folder under a temporary directory and keeps one environment on it
 * for a whole suite. MakeTestProgram creates the folders, copies the console script and fonts into
 * them and writes the receiver settings. The suite parks the result in static pointers that its
 * tests share, and registers it globally until tear-down.
 */
#include "TestProgram.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Model/ProgramParts.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

std::unique_ptr<TUsul> MakeTestProgram(const QTemporaryDir& temp, bool portable) {
  const QString program = temp.filePath("prog");
  for (const char* folder : {"Resources/Lua", "Resources/Modules", "Resources/TTF", "Library"})
    QDir().mkpath(program + "/" + folder);
  QFile::copy(TestDataPath("../../resources/Lua/console.lua"), program + "/Resources/Lua/console.lua");
  for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    const QString name = QString("Hack-%1.ttf").arg(style);
    QFile::copy("/usr/share/fonts/truetype/hack/" + name, program + "/Resources/TTF/" + name);
  }
  auto usul = std::make_unique<TUsul>(program + "/vela", temp.filePath("user"), temp.filePath("docs"), portable);
  // The receivers that start-up obtains listen on loopback only, each on a free port, so
  // that windows of tests running side by side never take each other's ports.
  TIniFile& settings = usul->SettingsFile();
  for (const char* server : {"Syslog51514", "Tracer", "BlockLink", "NetCat"}) {
    settings.WriteString("Persistent", QString("%1Address").arg(server), "127.0.0.1");
    settings.WriteInteger("Persistent", QString("%1Port").arg(server), 0);
  }
  return usul;
}

void RegisterProgramBlocks() {
  RegisterProgramParts();
}

QTemporaryDir* TTestProgramSuite::Temp = nullptr;
TUsul* TTestProgramSuite::Usul = nullptr;

void TTestProgramSuite::SetUpTestSuite() {
  Temp = new QTemporaryDir;
  Usul = MakeTestProgram(*Temp).release();
  SetUsul(Usul);
}

void TTestProgramSuite::TearDownTestSuite() {
  // The global registration goes first, so it never points at a deleted environment. The temporary
  // folder goes last, because the environment's program, user and document paths lie inside it.
  SetUsul(nullptr);
  delete Usul;
  Usul = nullptr;
  delete Temp;
  Temp = nullptr;
}
