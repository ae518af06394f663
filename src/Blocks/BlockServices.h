#pragma once
// Services that blocks need of the shell's block windows. The shell registers its
// implementation at start-up; until then (tests, headless runs) no block has a window
// and every operation does nothing.

class TFormBase;

class TBlockWindowService {
 public:
  virtual ~TBlockWindowService() = default;
  // Clears the window's modified state, closes and frees it (a block that goes). The
  // window may call TBlock::FormClosed on its way.
  virtual void CloseAndFree(TFormBase* form) = 0;
  // After this, closing the window minimizes it.
  virtual void Lock(TFormBase* form) = 0;
  // Shows a window (a new one, or an open one restored and brought to the front).
  virtual void Show(TFormBase* form) = 0;
  // Centres the window on the screen, shows it modally, frees it; the modal result.
  // The block does not remember a modal window, so it must not call TBlock::FormClosed.
  virtual int ShowModalAndFree(TFormBase* form) = 0;
};

namespace BlockServices {

TBlockWindowService& Windows();
// Registers an implementation; null restores the headless default. The caller keeps
// ownership and unregisters before destroying it.
void SetWindows(TBlockWindowService* service);

}  // namespace BlockServices

#include <string>

class TBlock;

namespace BlockServices {

// Whether the project of the block names run modules by UUID short codes
// (NameMangling). The model registers the answer; headless: false.
using TNameManglingQuery = bool (*)(const TBlock& block);
void SetNameManglingQuery(TNameManglingQuery query);
bool UsesNameMangling(const TBlock& block);

// Whether the project of the block writes run modules without their line comments
// (SupressCommends). The model registers the answer; headless: false.
using TSupressCommendsQuery = bool (*)(const TBlock& block);
void SetSupressCommendsQuery(TSupressCommendsQuery query);
bool SupressesComments(const TBlock& block);

// The simulation settings of the block's project as Lua key lines ("stepRateS = ...,"),
// as the run program writes them. The model registers the answer; headless: empty.
using TSimulationSettingsQuery = std::string (*)(const TBlock& block);
void SetSimulationSettingsQuery(TSimulationSettingsQuery query);
std::string SimulationSettingsLua(const TBlock& block);

// The file that keeps the key of the local target's last upload, when the block's
// project deploys to the shipped local target ("Local.Folder"): its remote Lua blocks
// send that key to a target on this computer. The model registers the answer;
// headless (and for any other target): empty.
using TLocalTargetKeyQuery = std::string (*)(const TBlock& block);
void SetLocalTargetKeyQuery(TLocalTargetKeyQuery query);
std::string LocalTargetKeyFile(const TBlock& block);

}  // namespace BlockServices

class QString;
class TProgressService;

namespace BlockServices {

// The writer of a sub-system's run module and of its level's code; it lives with the
// sequencer in the model, which registers it. Headless: a TError.
using TSubSystemGenerator = void (*)(TBlock& subSystem, TProgressService* progress, const QString& subFolder,
                                     const QString& runFolder, const std::string& target);
void SetSubSystemGenerator(TSubSystemGenerator generator);
TSubSystemGenerator SubSystemGenerator();

}  // namespace BlockServices

#include <cstdint>
#include <string_view>

class TLuaLibrary;

// The script libraries of a generic block's own state, made by their class name
// without "TLuaLib" ("Sys", "Token", "BASE64", ...). The shell registers the factory
// of the libraries this build has; headless (and for a name it does not know) there is
// none, and the block opens a stand-in whose require fails with "Library '<name>' is
// not available in this build". The generic blocks ask for each library once per
// registration and share it among all their states: a library of theirs keeps no
// state of its own.
class TGenericLibraryService {
 public:
  virtual ~TGenericLibraryService() = default;
  // A new library (the caller owns it), or null.
  virtual TLuaLibrary* CreateLibrary(std::string_view className) = 0;
};

namespace BlockServices {

TGenericLibraryService& GenericLibraries();
// Registers an implementation; null restores the default, which makes no library. The
// caller keeps ownership and unregisters before destroying it.
void SetGenericLibraries(TGenericLibraryService* service);
// Advances with every SetGenericLibraries: what was made by an earlier service is not
// used again.
std::uint64_t GenericLibrariesGeneration();

}  // namespace BlockServices

#include <string>

class TBlock;

namespace BlockServices {

// The windows of block kinds, registered by class name the way the block factory
// registers kinds: the block layer makes no window itself. A creator gives a new window
// (not shown yet) or null when it showed something else instead. Headless no kind has
// a creator and CreateForm gives null.
using TFormCreator = TFormBase* (*)(TBlock& block, bool forParent);
// Registers the creator of a class; null removes it.
void RegisterFormCreator(const std::string& className, TFormCreator creator);
// The window of the block made by its class's creator; null without one.
TFormBase* CreateForm(TBlock& block, bool forParent);

}  // namespace BlockServices
