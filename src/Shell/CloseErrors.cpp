#include "Shell/CloseErrors.h"

#include "Core/Error.h"
#include "Lua/LuaError.h"

#include <QEvent>

#include <utility>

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

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // A window whose closing fails stays open and says why: quitting or closing a
    // project must never end the program with the user's work unsaved.
    if (KeepWindowAfterCloseError(*event, std::current_exception())) return true;
    if (!FEscaped) FEscaped = std::current_exception();
    QCoreApplication::exit(1);
    return false;
  }
}

void TApplication::RethrowEscaped() {
  if (FEscaped) std::rethrow_exception(std::exchange(FEscaped, nullptr));
}
