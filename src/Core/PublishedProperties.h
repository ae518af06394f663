#pragma once
// Published properties: the properties that a QObject class declares with Q_PROPERTY
// (with Q_ENUM and Q_FLAG for enumerations and sets) are read, written, stored and
// loaded by name. This file gives them the kinds by which the rest of the program
// treats them, and the rules of names that stored files use:
//
// - properties whose names begin with "__" belong in a file; they are stored under
//   the rest of the name with its first letter lowered (__Enabled -> enabled), in a
//   sub-table named after the class without its first letter, lower-cased (TRemote ->
//   remote). TSaver::WriteProperties and TLoader::TTable::ReadProperties do that.
// - a property of type TColor (Core/Color.h) is a colour and travels as its colour
//   text; a bool is a "boolean-like" enumeration with the value names false and true.
//
// Kinds are numbered as error texts show them ("Unsupported property kind 6").

#include <QMetaProperty>

#include <string>
#include <vector>

class QObject;

enum TPropertyKind {
  tkUnknown = 0, tkInteger = 1, tkChar = 2, tkEnumeration = 3, tkFloat = 4, tkString = 5, tkSet = 6,
  tkClass = 7, tkMethod = 8, tkWChar = 9, tkLString = 10, tkWString = 11, tkVariant = 12, tkArray = 13,
  tkRecord = 14, tkInterface = 15, tkInt64 = 16, tkDynArray = 17, tkUString = 18, tkClassRef = 19,
  tkPointer = 20, tkProcedure = 21
};

// The kind of a property: integers (and TColor) tkInteger, 64-bit integers tkInt64,
// char tkChar, QChar tkWChar, floating point tkFloat, bool and Q_ENUM types
// tkEnumeration, Q_FLAG types tkSet, QByteArray and std::string tkLString, QString
// tkUString, QObject pointers tkClass, QVariant tkVariant, lists tkDynArray, gadgets
// tkRecord; everything else tkUnknown.
TPropertyKind PropertyKind(const QMetaProperty& property);
// True for a property of type TColor.
bool IsColorProperty(const QMetaProperty& property);

// One value of an enumeration property, in ascending order of values.
struct TEnumValue {
  int Value;
  std::string Name;
};
// The values of a tkEnumeration property, lowest first (a bool gives false and true).
std::vector<TEnumValue> EnumValues(const QMetaProperty& property);
// Boolean-like: the range is 0..1 and value 0 is named exactly "false"; with
// requireTrue (persistence) value 1 must also be named exactly "true".
bool IsBooleanLike(const QMetaProperty& property, bool requireTrue);

// The published properties of the object's class (base classes first, each in
// declaration order).
std::vector<QMetaProperty> PublishedProperties(const QObject& object);
// The property of that name: exact first, then without regard to case. False when
// there is none.
bool FindPublishedProperty(const QObject& object, const std::string& name, QMetaProperty& property);

// "__Enabled" -> "enabled"; empty for a name without the prefix (not stored).
std::string PropertyKey(const char* name);
// The first character lowered when it is A to Z.
std::string LowerFirstLetter(std::string text);
// The class name (after its last "::") without its first character, lower-cased.
std::string PropertyTableName(const QObject& object);

// Set texts: "[a,b]" (the element names of the set's Q_FLAG, in value order).
std::string SetToString(const QMetaProperty& property, int value);
// Reads "[a,b]" or "a,b" (blanks around names allowed); raises TError
// "Invalid property element: <name>" for a name the set does not have.
int StringToSet(const QMetaProperty& property, const std::string& text);
