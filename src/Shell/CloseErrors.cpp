#include "Shell/CloseErrors.h"

#include "Core/Error.h"
#include "Lua/LuaError.h"

#include <QEvent>

namespace {

constexpr const char* SourceName = "Shell\\CloseErrors";

}  // namespace

bool KeepWindowAfterCloseError(QEvent& event, const std::exception_ptr& error) {
  if (event.type() != QEvent::Close) return false;
  event.ignore();
  try {
    std::rethrow_exception(error);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  } catch (const std::exception& e) {
    TError::Show(TError(SourceName, __LINE__, e.what()));
  } catch (...) {
    TError::Show(TError(SourceName, __LINE__, "Unknown error while a window closed"));
  }
  return true;
}
