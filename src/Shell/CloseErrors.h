#pragma once
// What the application does with an error that leaves a window's close handler: the
// window stays open and the error is shown, so that no failure while windows close (a
// save that fails at quitting or closing a project) ever ends the program. Other events'
// errors are not handled here.
//
// GUI thread only.

#include <exception>

class QEvent;

// For a close event: ignores it (the window stays open), shows the error (a TLuaError in
// the Lua error window, a TError or other exception in the error box) and answers true.
// For any other event it does nothing and answers false.
bool KeepWindowAfterCloseError(QEvent& event, const std::exception_ptr& error);
