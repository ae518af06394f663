#pragma once
// The registrations that join the layers of the program at start-up: the block kinds
// and the sub-system code writer, the block-function table behind the script table
// `block` (block.setInputsPinCount and the rest), and the question whether a block's
// project names its run modules by UUID short code (NameMangling). The program calls it
// once before the main window is made; tests that need what the program has call the
// same routine. Calling it again changes nothing.

void RegisterProgramParts();
