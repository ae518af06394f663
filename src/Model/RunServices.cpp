/*
 * Keeps one program-wide pointer to the library service; it starts at a default object and is
 * never null, so Libraries() dereferences it unchecked.
 */
#include "Model/RunServices.h"

namespace {

class TNoLibraries : public TRunLibraryService {
public:
  TLuaLibrary* CreateLibrary(std::string_view) override { return nullptr; }
};

TNoLibraries DefaultLibraries;
TRunLibraryService* Current = &DefaultLibraries;

}  // namespace

namespace RunServices {

TRunLibraryService& Libraries() { return *Current; }
void SetLibraries(TRunLibraryService* service) { Current = service ? service : &DefaultLibraries; }

}  // namespace RunServices
