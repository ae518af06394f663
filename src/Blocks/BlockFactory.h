#pragma once
// The block factory: turns a class name into a new block. Every built-in kind registers
// its creator under its class name at start-up (one explicit list in the layer that
// builds the kinds; nothing registers itself). The class name is compared exactly,
// byte for byte.
//
// A block file of a class that no kind carries still loads: CreateForFile hands it to
// the fallback creator. Until the generic block kind registers itself as that
// fallback, the fallback is TBlockPlaceholder, which keeps the file as it is.
//
// Registration happens on the GUI thread before any block is created; look-ups run on
// the GUI thread too.

#include <memory>
#include <string>
#include <vector>

class TBlock;

namespace BlockFactory {

// A new block of one kind with that name and a fresh UUID.
using TCreator = std::unique_ptr<TBlock> (*)(const std::string& name);
// A new block for a file of a class that no kind carries.
using TFallbackCreator = std::unique_ptr<TBlock> (*)(const std::string& className, const std::string& name);

// Registers (or replaces) the kind of that class name; a null creator removes it.
void Register(const std::string& className, TCreator creator);
bool IsRegistered(const std::string& className);
// The registered class names, sorted byte-wise.
std::vector<std::string> ClassNames();
// A block of a registered kind; null for any other class name.
std::unique_ptr<TBlock> Create(const std::string& className, const std::string& name);
// Create, or the fallback's block when no kind carries the class.
std::unique_ptr<TBlock> CreateForFile(const std::string& className, const std::string& name);
// Installs the fallback; null restores the placeholder.
void SetFallback(TFallbackCreator creator);

}  // namespace BlockFactory
