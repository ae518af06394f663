#pragma once
// ReadCSV: loads a table of numbers from a delimited text file into a TMatrix<double>,
// one matrix row per data line and one column per field of the first line.
//
// The reader is strict: no quoting, no blanks around fields, no empty lines, no
// control characters other than the line ends CR, LF, CR LF and LF CR; a row must have
// exactly as many fields as the first line. Each column is read by a processor chosen
// by name from the column list:
//   "Number"                   decimal number: optional sign, digits, "." or "," and
//                              digits, "e"/"E" with optional sign and digits; an empty
//                              field reads 0
//   "Date DD.MM.YYYY HH:MM"    day.month.year hour:minute
//   "Date DD.MM.YYYY HH:MM:SS" day.month.year hour:minute:second
// A missing list, a missing entry and an unknown name mean "Number". Dates become the
// date-time number: days since 30 December 1899, the time of day as the fraction.
//
// Header mode: 0 detects a header (a first line holding a character other than the
// separator and "-+0123456789,.eE"), 1 says the first line is a header, any other value
// says there is none. The header line is handed out without its line end.
//
// Failures raise TError (source "Core\CSV"); the matrix may then be partly filled.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

template <class T>
class TMatrix;

void ReadCSV(const QString& fileName, std::uint8_t headerMode, char separator, const QStringList* columnList,
             TMatrix<double>& matrix, QString& header);

// The same on bytes already in memory (the reader of the file uses it; tests and the
// fuzzer call it directly). The data need not end with a zero byte.
void ReadCSVData(const char* data, std::size_t size, std::uint8_t headerMode, char separator,
                 const QStringList* columnList, TMatrix<double>& matrix, QString& header);

// The date-time number of a calendar date and time of day; raises TError for a value
// outside the calendar (month 13, day 32, hour 24, minute 60, year 0).
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second);
