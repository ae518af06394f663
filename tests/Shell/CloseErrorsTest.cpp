// What the application does with an error that leaves a window's close handler: the
// window stays open and the error is shown; other events' errors are left to the caller.
#include "Shell/CloseErrors.h"

#include "Core/Error.h"
#include "common/TestSupport.h"

#include <QCloseEvent>
#include <QShowEvent>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Guards: an error raised while a window closes (a save that fails at quitting) never
// ends the program: the close is refused and the error shown, whatever its kind.
TEST(CloseErrors, AnErrorWhileAWindowClosesKeepsItOpenAndIsShown) {
  TScopedServices services;
  struct TCase {
    const char* Name;
    std::exception_ptr Error;
    const char* Shown;
  };
  const TCase cases[] = {
      {"program error",
       std::make_exception_ptr(TError("Blocks\\Block", 1, "Can't write block file 'f': No space left on device")),
       "Can't write block file 'f': No space left on device"},
      {"other exception", std::make_exception_ptr(std::runtime_error("out of handles")), "out of handles"},
      {"anything else", std::make_exception_ptr(42), "Unknown error while a window closed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    services.ErrorDisplay.Errors.clear();
    QCloseEvent event;
    event.accept();
    EXPECT_TRUE(KeepWindowAfterCloseError(event, c.Error));
    EXPECT_FALSE(event.isAccepted()) << "the window stays open";
    ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
    EXPECT_NE(services.ErrorDisplay.Errors[0].find(c.Shown), std::string::npos) << services.ErrorDisplay.Errors[0];
  }

  // Another event's error is not this function's to handle.
  services.ErrorDisplay.Errors.clear();
  QShowEvent show;
  EXPECT_FALSE(KeepWindowAfterCloseError(show, cases[0].Error));
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty());
}

}  // namespace
