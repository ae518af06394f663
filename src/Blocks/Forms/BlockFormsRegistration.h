#pragma once
// Registers the windows of the built-in block kinds with BlockForms (by class name).
// The shell calls it at start-up; tests that open block windows call it too. Calling it
// again changes nothing.

void RegisterBlockForms();
