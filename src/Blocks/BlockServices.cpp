/*
 * Keeps the hooks through which block code reaches windows, project settings, the sub-system
 * generator and script libraries without depending on the code that provides them. A setter stores
 * a service or function pointer in process-wide state, and the matching getter or query reads it
 * at the moment of the call. With nothing registered, queries fall back to false, an empty string
 * or null, so registration has to come before the first call that needs a real answer.
 */
#include "Blocks/BlockServices.h"

#include "Core/ServiceSlot.h"

#include <atomic>
#include <cstdint>

namespace {

class THeadlessWindows : public TBlockWindowService {
 public:
  void CloseAndFree(TFormBase*) override {}
  void Lock(TFormBase*) override {}
  void Show(TFormBase*) override {}
  int ShowModalAndFree(TFormBase*) override { return 0; }
};

// Built on the first call, so a registration made during another file's static initialization
// finds the slot ready.
TServiceSlot<TBlockWindowService, THeadlessWindows>& WindowSlot() {
  static TServiceSlot<TBlockWindowService, THeadlessWindows> slot;
  return slot;
}

}  // namespace

namespace BlockServices {

TBlockWindowService& Windows() { return WindowSlot().Get(); }
void SetWindows(TBlockWindowService* service) { WindowSlot().Set(service); }

}  // namespace BlockServices

namespace {
// A plain pointer read without a lock: set it before other threads ask.
BlockServices::TNameManglingQuery NameManglingQuery = nullptr;
}

void BlockServices::SetNameManglingQuery(TNameManglingQuery query) { NameManglingQuery = query; }

bool BlockServices::UsesNameMangling(const TBlock& block) { return NameManglingQuery && NameManglingQuery(block); }

namespace {
BlockServices::TSupressCommendsQuery SupressCommendsQuery = nullptr;
}

void BlockServices::SetSupressCommendsQuery(TSupressCommendsQuery query) { SupressCommendsQuery = query; }

bool BlockServices::SupressesComments(const TBlock& block) {
  return SupressCommendsQuery && SupressCommendsQuery(block);
}

namespace {
BlockServices::TSimulationSettingsQuery SimulationSettingsQuery = nullptr;
}

void BlockServices::SetSimulationSettingsQuery(TSimulationSettingsQuery query) { SimulationSettingsQuery = query; }

std::string BlockServices::SimulationSettingsLua(const TBlock& block) {
  return SimulationSettingsQuery ? SimulationSettingsQuery(block) : std::string();
}

namespace {
BlockServices::TLocalTargetKeyQuery LocalTargetKeyQuery = nullptr;
}

void BlockServices::SetLocalTargetKeyQuery(TLocalTargetKeyQuery query) { LocalTargetKeyQuery = query; }

std::string BlockServices::LocalTargetKeyFile(const TBlock& block) {
  return LocalTargetKeyQuery ? LocalTargetKeyQuery(block) : std::string();
}

namespace {
BlockServices::TSubSystemGenerator SubSystemGeneratorHook = nullptr;
}

void BlockServices::SetSubSystemGenerator(TSubSystemGenerator generator) { SubSystemGeneratorHook = generator; }

// Null until registered, and no error is raised here: the caller tests the pointer before calling
// it.
BlockServices::TSubSystemGenerator BlockServices::SubSystemGenerator() { return SubSystemGeneratorHook; }

namespace {

class TNoGenericLibraries final : public TGenericLibraryService {
 public:
  TLuaLibrary* CreateLibrary(std::string_view) override { return nullptr; }
};

TServiceSlot<TGenericLibraryService, TNoGenericLibraries>& GenericLibrarySlot() {
  static TServiceSlot<TGenericLibraryService, TNoGenericLibraries> slot;
  return slot;
}

std::atomic<std::uint64_t> GenericLibraryGeneration{0};

}  // namespace

TGenericLibraryService& BlockServices::GenericLibraries() { return GenericLibrarySlot().Get(); }
// The service is set before the count steps: a reader that sees the new number also sees the new
// service, and cannot file an old service's library under it. Registering and then passing null
// moves the count from 0 to 1 to 2.
void BlockServices::SetGenericLibraries(TGenericLibraryService* service) {
  GenericLibrarySlot().Set(service);
  GenericLibraryGeneration.fetch_add(1, std::memory_order_acq_rel);
}
std::uint64_t BlockServices::GenericLibrariesGeneration() {
  return GenericLibraryGeneration.load(std::memory_order_acquire);
}

#include "Blocks/Block.h"

#include <map>

namespace {

std::map<std::string, BlockServices::TFormCreator>& FormCreators() {
  static std::map<std::string, BlockServices::TFormCreator> creators;
  return creators;
}

}  // namespace

// A second creator for a class replaces the first; removing an unknown class does nothing.
void BlockServices::RegisterFormCreator(const std::string& className, TFormCreator creator) {
  if (creator)
    FormCreators()[className] = creator;
  else
    FormCreators().erase(className);
}

// Looks up with find, since operator[] would insert a null creator that the end() test then lets
// through to the call.
TFormBase* BlockServices::CreateForm(TBlock& block, bool forParent) {
  const auto found = FormCreators().find(block.GetClassName());
  return found == FormCreators().end() ? nullptr : found->second(block, forParent);
}
