#pragma once
// TBlockLuaEditorRemote: the built-in block kind "LuaEditorRemote", a Lua module that
// runs on a remote target which executes Lua texts received over UDP. The block keeps
// the target script, a generator script whose upper-case globals are put into the
// target script, and an optional avatar symbol; its settings (TConfig) name the
// target's address and port, the upload mode and a debug switch.
//
// From these the block writes, on request, the target script and a local proxy module
// that uploads the script over UDP and forwards start, step and stop to the target,
// one Lua text per datagram. The proxy takes answers from any port of the target's
// address. For the shipped local target it proves each text with the key of the last
// upload instead of sending the key (only to the address and port that target's loop
// binds, and only while a model of this user alone listens there), takes only the
// answer sealed for the text it sent last from that address and port (sys.restricted),
// and stops the run at once when the model has ended (no answer while the port is no
// longer this user's alone or holds another Upload's model, or a datagram from the port
// that does not prove the key). Whatever else arrives is dropped and counted in the
// console. A local run gets no file from the kind itself.
// GUI thread only; the proxy module runs later on a run thread.

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Blocks/Block.h"

namespace LuaEditorRemote {

// The target settings, stored in the block file's sub-table "config".
class TConfig : public QObject {
  Q_OBJECT
  Q_PROPERTY(QByteArray __TolmRemoteIP MEMBER TolmRemoteIP)
  Q_PROPERTY(int __TolmRemotePort MEMBER TolmRemotePort)
  Q_PROPERTY(bool __Debug MEMBER Debug)
  Q_PROPERTY(TTolmUploadMode __TolmUploadMode MEMBER TolmUploadMode)

 public:
  enum TTolmUploadMode { Memory = 0, SDCard = 1 };
  Q_ENUM(TTolmUploadMode)

  QByteArray TolmRemoteIP = "127.0.0.1";
  int TolmRemotePort = 11111;  // kept to 16 bits (Port())
  bool Debug = false;
  TTolmUploadMode TolmUploadMode = Memory;

  std::uint16_t Port() const { return static_cast<std::uint16_t>(TolmRemotePort); }
};

// The address the command loop of the shipped local target binds; its port is the
// remote block's target port.
inline constexpr char LocalTargetAddress[] = "127.0.0.1";

// Whether a text sent to host and port goes to the local target's loop, proved with the
// key of its last upload: only when the host is that address, written as it is, and the
// port is the block's target port. The run's proxy and the test bench both ask this, so
// no proof goes to an address the loop does not bind ("localhost", "::1", 127.0.1.1).
bool KeyMayGoTo(const TConfig& config, const std::string& host, std::uint16_t port);

// Splits an upload into pieces of whole lines: comments from the first "--" of a line
// on are cut (also inside strings), lines trimmed, empty lines dropped.
class TQuantizer {
 public:
  explicit TQuantizer(const std::string& text);
  // The next piece of at most limit - 1 characters, each line ended by a line feed. A
  // line too long for any piece becomes a piece of its own, so callers never loop.
  std::string Next(std::size_t limit);
  bool AtEnd() const { return FIndex >= FLines.size(); }
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  std::vector<std::string> FLines;
  std::size_t FIndex = 0;
};

}  // namespace LuaEditorRemote

class TBlockLuaEditorRemote : public TBlock {
 public:
  static constexpr const char* ClassName = "LuaEditorRemote";
  // Scripts longer than this go to the target in pieces.
  static constexpr std::size_t UploadLimit = 1200;

  explicit TBlockLuaEditorRemote(const std::string& name);
  ~TBlockLuaEditorRemote() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  TFormBase* CreateForm(bool forParent) override;
  std::uint32_t GetEditableFlags() const override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  // Writes nothing: the block's files are the proxy and the target script.
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;
  std::string GetAvatarSource() override;
  void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) override;

  const std::string& GetSource() const { return FSource; }
  // Stores the text and derives flags from the module table it returns. A missing step
  // function is shown; a Lua error of the text passes on (TLuaError).
  void SetSource(const std::string& text);
  std::string& SourceGenerator() { return FSourceGenerator; }
  std::string& SourceAvatar() { return FSourceAvatar; }
  LuaEditorRemote::TConfig& Config() { return *FConfig; }

  // The text with every upper-case global of the generator script put in: plain
  // replacement of the name's text wherever it occurs, also inside longer names
  // (MAXV in MAXVALUE), as stored blocks rely on. TLuaError passes on.
  std::string SubstituteGeneratorConstants(const std::string& text);
  // The target script as uploaded: the generator's constants put in and
  // "SIMULATION_SETTINGS" replaced by the project's simulation settings.
  std::string UploadText();
  // The proxy module text; folderText is shown in its second comment line. Raises
  // TError when the block's name or a pin name is no Lua name.
  std::string ProxyText(const std::string& folderText);
  std::string RemoteScriptText();
  // Write "<name>.lua" under folder joined with subFolder.
  void GenerateProxyCode(const QString& folder, const QString& subFolder);
  void GenerateRemoteScript(const QString& folder, const QString& subFolder);

  static constexpr std::uint64_t ScriptInstructionLimit = 10'000'000;
  static constexpr std::size_t ScriptMemoryLimit = std::size_t(64) << 20;

 private:
  std::string FSource;
  std::string FSourceGenerator;
  std::string FSourceAvatar;
  std::unique_ptr<LuaEditorRemote::TConfig> FConfig;
};
