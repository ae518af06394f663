#pragma once
// Runs an external program to completion and hands back what it wrote to its standard
// output and standard error as two lists of lines.
//
// The program is started directly with an argument vector, never through a shell:
// text placed into an argument reaches the program as that one argument, whatever
// characters it holds. Both outputs are read while the program runs, so a program
// that fills one of them cannot stall. The program gets no standard input (it reads
// end of file), inherits the caller's environment and current directory, and is
// looked up on PATH when its name holds no "/".
//
// Each captured output is decoded as UTF-8 (or by its Unicode signature, when it has
// one), its carriage returns are dropped, and it is split into lines at line feeds; a
// final line feed ends the last line rather than starting an empty one. A list
// receives the lines and loses its previous content; a null list means that output
// is not captured (it is thrown away, never left to block the program).
//
// The result is false when the program cannot be started (the lists stay untouched
// and errorText, when given, receives the reason), true when it was started and has
// ended, whatever its exit code. The call blocks until the program ends, without a
// time limit; several threads may run commands at the same time.
//
// showWindow is accepted for the callers' sake; programs get no console window here.

#include <QtCore/qcontainerfwd.h>  // QString, QStringList

// The program and its arguments, each passed as it is.
bool ExecuteCommand(const QString& program, const QStringList& arguments, QStringList* outputLines,
                    QStringList* errorLines, bool showWindow, QString* errorText = nullptr);

// A whole command line, program first. It is split into program and arguments by
// QProcess::splitCommand: blanks separate arguments, double quotes group them and
// three double quotes stand for one literal quote. No shell is involved, so pipes,
// redirections, variables, globbing and ";" or "&&" are passed to the program as
// plain text. An empty command line cannot be started.
bool ExecuteCommand(const QString& commandLine, QStringList* outputLines, QStringList* errorLines, bool showWindow,
                    QString* errorText = nullptr);
