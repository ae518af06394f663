#include "TestProgram.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Model/ProgramParts.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

std::unique_ptr<TUsul> MakeTestProgram(const QTemporaryDir& temp) {
  const QString program = temp.filePath("prog");
  for (const char* folder : {"Resources/Lua", "Resources/Modules", "Resources/TTF", "Library"})
    QDir().mkpath(program + "/" + folder);
  QFile::copy(TestDataPath("../../resources/Lua/console.lua"), program + "/Resources/Lua/console.lua");
  for (const char* style : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    const QString name = QString("Hack-%1.ttf").arg(style);
    QFile::copy("/usr/share/fonts/truetype/hack/" + name, program + "/Resources/TTF/" + name);
  }
  return std::make_unique<TUsul>(program + "/vela", temp.filePath("user"), temp.filePath("docs"));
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
  // The syslog receiver that start-up obtains listens on loopback only, on a free port.
  Usul->SettingsFile().WriteString("Persistent", "Syslog51514Address", "127.0.0.1");
  Usul->SettingsFile().WriteInteger("Persistent", "Syslog51514Port", 0);
}

void TTestProgramSuite::TearDownTestSuite() {
  SetUsul(nullptr);
  delete Usul;
  Usul = nullptr;
  delete Temp;
  Temp = nullptr;
}
