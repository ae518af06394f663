#pragma once
// The C interface of a block shared object: the ten entry points that the program looks
// up by these undecorated names (extern "C", default visibility). New, Wrapper, Init and
// Dialog are needed; the others may be missing.
//
//   void* New(const char* fileName);                       the instance, not null
//   int Wrapper(void* instance, lua_State* L);             pushes the generic block's Lua source
//   int Init(void* instance, lua_State* L);
//   int Dialog(void* instance, lua_State* L, void* mainWindow);
//   int Avatar / Start / Step / StepFirst / StepLast / Stop(void* instance, lua_State* L);
//
// Each entry gets the calling script's Lua state with the call's arguments on its stack
// (the object first), pushes its results and returns their count. An entry may raise a
// Lua error (lua_error) or throw a C++ exception derived from std::exception; the latter
// reaches the script as nil and "TDLLBlockDLL::<entry> <message>". There is no entry that
// frees the instance: the shared object is unloaded when its host goes. mainWindow is the
// program's main window (a QWidget*), or null where there is none.

struct lua_State;

extern "C" {
typedef void* (*TDLLBlockNewEntry)(const char* fileName);
typedef int (*TDLLBlockEntry)(void* instance, lua_State* L);
typedef int (*TDLLBlockDialogEntry)(void* instance, lua_State* L, void* mainWindow);
}
