#pragma once
// The shell's windows for the injector library (Lua consoles, the FAT image's tree
// window, the open project's flags); registered with the run libraries.

class TInjectorWindowService;

TInjectorWindowService& ShellInjectorWindows();
