#pragma once
// The windows of the built-in block kinds, registered with the block layer by class
// name (BlockServices::RegisterFormCreator). The shell calls it at start-up; tests call
// it before they open windows; UnregisterBlockForms takes them away again.

void RegisterBlockForms();
void UnregisterBlockForms();
