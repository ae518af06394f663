#pragma once
// The Delphi-style integer that ini files and the program's number fields accept.

class QString;

// Optional sign, then decimal digits, or "$"/"0x" and hexadecimal digits (32 bits as
// written, so "$FFFFFFFF" is -1); surrounding blanks are ignored. False, leaving result
// alone, when the text is no such number or lies outside the 32-bit range.
bool ParseIntegerText(const QString& text, int& result);
