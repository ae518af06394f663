// Kinds and names of published properties, and the file form of the "__" properties
// (TSaver::WriteProperties, TLoader::TTable::ReadProperties).

#include "Core/PublishedProperties.h"

#include "Core/Assert.h"
#include "Core/Color.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Saver.h"

#include <QByteArray>
#include <QMetaEnum>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstring>

// Sorts Qt properties into kinds and, by kind, stores those whose names begin with "__" as one
// table per object and reads them back. WriteProperties and ReadProperties both walk
// PublishedProperties, take the table name from the class name and each key from PropertyKey, then
// switch on PropertyKind. A change to any of these helpers therefore changes what existing files
// mean. Enumerations go through EnumValues and IsBooleanLike, which decide between a boolean and a
// name in the file.
TPropertyKind PropertyKind(const QMetaProperty& property) {
  // Colours share tkInteger with plain numbers, so code that handles this kind asks
  // IsColorProperty again before it converts the value.
  if (IsColorProperty(property)) return tkInteger;
  if (property.isEnumType()) return property.isFlagType() ? tkSet : tkEnumeration;
  const QMetaType type = property.metaType();
  switch (type.id()) {
    // A bool counts as an enumeration; EnumValues supplies its two names.
    case QMetaType::Bool: return tkEnumeration;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar: return tkInteger;
    case QMetaType::Char: return tkChar;
    case QMetaType::QChar:
    case QMetaType::Char16: return tkWChar;
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return tkInt64;
    case QMetaType::Double:
    case QMetaType::Float: return tkFloat;
    case QMetaType::QByteArray: return tkLString;
    case QMetaType::QString: return tkUString;
    case QMetaType::QVariant: return tkVariant;
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
    case QMetaType::QVariantList: return tkDynArray;
    default: break;
  }
  // A pointer to a QObject class also carries IsPointer, so this test has to come before the
  // general pointer test.
  if (type.flags() & QMetaType::PointerToQObject) return tkClass;
  if (type.flags() & QMetaType::IsGadget) return tkRecord;
  if (type.flags() & QMetaType::IsPointer) return tkPointer;
  // Same kind as QByteArray above; the readers and writers tell the two apart by the meta type's
  // id.
  if (std::strcmp(property.typeName(), "std::string") == 0) return tkLString;
  return tkUnknown;
}

bool IsColorProperty(const QMetaProperty& property) {
  return property.metaType() == QMetaType::fromType<TColor>();
}

// Sorted by value, so callers may take front() and back() as the range. The sort is stable: names
// that share a value keep their declared order, and the first one is the name written. Declared as
// B=2, A=0, C=2, the result is A, B, C, and the value 2 is stored as B.
std::vector<TEnumValue> EnumValues(const QMetaProperty& property) {
  std::vector<TEnumValue> values;
  if (property.metaType().id() == QMetaType::Bool) {
    values.push_back({0, "false"});
    values.push_back({1, "true"});
    return values;
  }
  const QMetaEnum enumerator = property.enumerator();
  for (int i = 0; i < enumerator.keyCount(); ++i) values.push_back({enumerator.value(i), enumerator.key(i)});
  std::stable_sort(values.begin(), values.end(), [](const TEnumValue& a, const TEnumValue& b) { return a.Value < b.Value; });
  return values;
}

bool IsBooleanLike(const QMetaProperty& property, bool requireTrue) {
  if (PropertyKind(property) != tkEnumeration) return false;
  const auto values = EnumValues(property);
  // The values are sorted integers, so ends of 0 and 1 mean that no other value occurs, though
  // either may have several names.
  if (values.empty() || values.front().Value != 0 || values.back().Value != 1) return false;
  if (values.front().Name != "false") return false;
  // The name of value 1: the first one listed with that value.
  for (const auto& value : values)
    if (value.Value == 1) return !requireTrue || value.Name == "true";
  return false;
}

std::vector<QMetaProperty> PublishedProperties(const QObject& object) {
  const QMetaObject* meta = object.metaObject();
  std::vector<QMetaProperty> properties;
  properties.reserve(std::size_t(meta->propertyCount()));
  for (int i = 0; i < meta->propertyCount(); ++i) properties.push_back(meta->property(i));
  return properties;
}

// An exact match wins; only without one are letter cases ignored, and then the lowest index is
// taken. On false, property is left untouched.
bool FindPublishedProperty(const QObject& object, const std::string& name, QMetaProperty& property) {
  const QMetaObject* meta = object.metaObject();
  if (name.empty()) return false;
  const int index = meta->indexOfProperty(name.c_str());
  if (index >= 0) {
    property = meta->property(index);
    return true;
  }
  for (int i = 0; i < meta->propertyCount(); ++i) {
    if (qstricmp(meta->property(i).name(), name.c_str()) == 0) {
      property = meta->property(i);
      return true;
    }
  }
  return false;
}

std::string LowerFirstLetter(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

// "__Color" gives "color". A null name, one without the prefix, or the bare "__" gives an empty
// key, which both file directions take as "not stored".
std::string PropertyKey(const char* name) {
  if (!name || std::strncmp(name, "__", 2) != 0) return {};
  return LowerFirstLetter(name + 2);
}

// "A::TGain" loses its scope, then its first letter whatever that is, and becomes "gain". Classes
// of the same name in different scopes thus share a table name.
std::string PropertyTableName(const QObject& object) {
  std::string name = object.metaObject()->className();
  const auto cut = name.rfind("::");
  if (cut != std::string::npos) name.erase(0, cut + 2);
  if (!name.empty()) name.erase(0, 1);
  // Stored files must not depend on the user's locale (a Turkish one lowers I to a
  // dotless i): the locale-free lower-case mapping.
  return QString::fromStdString(name).toLower().toStdString();
}

std::string SetToString(const QMetaProperty& property, int value) {
  const QMetaEnum enumerator = property.enumerator();
  std::vector<TEnumValue> values;
  for (int i = 0; i < enumerator.keyCount(); ++i) values.push_back({enumerator.value(i), enumerator.key(i)});
  std::stable_sort(values.begin(), values.end(), [](const TEnumValue& a, const TEnumValue& b) { return a.Value < b.Value; });
  std::string text = "[";
  for (const auto& element : values) {
    // An element is listed when all its bits are set. Zero would match every value, so it is left
    // out. With A=1, B=2, AB=3, the value 3 gives "[A,B,AB]", which StringToSet ORs back to 3.
    // Bits that no element covers are not in the text.
    if (element.Value == 0 || (value & element.Value) != element.Value) continue;
    if (text.size() > 1) text += ',';
    text += element.Name;
  }
  return text + "]";
}

// The brackets are optional, and blanks and tabs around names are ignored: with A=1 and B=2, "[A,
// B]" and "A,B" both give 3.
int StringToSet(const QMetaProperty& property, const std::string& text) {
  const QMetaEnum enumerator = property.enumerator();
  std::string rest = text;
  const auto trim = [](std::string s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
  };
  rest = trim(rest);
  if (!rest.empty() && rest.front() == '[') {
    rest.erase(0, 1);
    if (!rest.empty() && rest.back() == ']') rest.pop_back();
  }
  int value = 0;
  std::size_t start = 0;
  // The bound is inclusive so that an empty text or an empty last piece is still visited; after
  // the last piece, start is size + 1 and the loop ends.
  while (start <= rest.size()) {
    auto end = rest.find(',', start);
    if (end == std::string::npos) end = rest.size();
    const std::string name = trim(rest.substr(start, end - start));
    // An empty piece raises an error only when a comma follows it: "[]" gives 0 and "[A,]" gives
    // A, but "[,A]" is refused.
    if (!name.empty()) {
      bool ok = false;
      const int element = enumerator.keyToValue(name.c_str(), &ok);
      if (!ok) throw TError("Core\\PublishedProperties", __LINE__, "Invalid property element: " + name);
      value |= element;
    } else if (end < rest.size()) {
      throw TError("Core\\PublishedProperties", __LINE__, "Invalid property element: " + name);
    }
    start = end + 1;
  }
  return value;
}

// ---------------------------------------------------------------------------------------
// The file form

void TSaver::WriteProperties(const QObject& object) {
  Open(PropertyTableName(object));
  for (const QMetaProperty& property : PublishedProperties(object)) {
    const std::string key = PropertyKey(property.name());
    if (key.empty()) continue;
    const QVariant value = property.read(&object);
    switch (PropertyKind(property)) {
      case tkInteger:
        if (IsColorProperty(property))
          WriteString(key, ColorToString(value.value<TColor>()));
        else
          WriteInteger(key, value.toLongLong());
        break;
      // Through unsigned char, so that a byte such as 200 is not written as a negative number
      // where char is signed.
      case tkChar: WriteInteger(key, static_cast<unsigned char>(value.value<char>())); break;
      case tkEnumeration: {
        const auto values = EnumValues(property);
        int v = value.toInt();
        // A value outside the declared range is stored as the nearest end: with 0 to 2 declared, 5
        // is written as 2. A value in a gap between declared ones finds no name below.
        if (!values.empty()) v = std::clamp(v, values.front().Value, values.back().Value);
        if (IsBooleanLike(property, true)) {
          WriteBoolean(key, v != 0);
        } else {
          std::string name;
          for (const auto& entry : values)
            if (entry.Value == v) {
              name = entry.Name;
              break;
            }
          WriteString(key, name);
        }
        break;
      }
      case tkFloat: WriteNumber(key, value.toDouble()); break;
      case tkString:
      case tkLString:
        // The view carries the array's size, so a zero byte in the data does not end the text
        // early.
        if (property.metaType().id() == QMetaType::QByteArray)
          WriteString(key, std::string_view(value.toByteArray().constData(), std::size_t(value.toByteArray().size())));
        else
          WriteString(key, value.value<std::string>());
        break;
      // Other kinds, such as sets, 64-bit integers and QString, get no entry.
      default: break;
    }
  }
  Close();
}

// A missing table or key leaves the property at the value it has. Find selects the entry that the
// following SubTable or As call reads, so no other Find may come between them.
void TLoader::TTable::ReadProperties(QObject& object) {
  if (!Find(PropertyTableName(object))) return;
  const std::unique_ptr<TTable> table = SubTable();
  if (!table) return;
  // The object's properties lead, not the table's entries, so a stored key without a matching
  // property is ignored.
  for (const QMetaProperty& property : PublishedProperties(object)) {
    const std::string key = PropertyKey(property.name());
    if (key.empty() || !table->Find(key)) continue;
    switch (PropertyKind(property)) {
      case tkInteger:
        if (IsColorProperty(property))
          property.write(&object, QVariant::fromValue(StringToColor(table->AsString())));
        else
          property.write(&object, QVariant::fromValue(table->AsInteger()));
        break;
      case tkChar: property.write(&object, QVariant::fromValue(char(table->AsInteger()))); break;
      case tkEnumeration:
        if (IsBooleanLike(property, true)) {
          // A real bool is given a bool; an enumeration that merely looks like one is given its
          // number.
          if (property.metaType().id() == QMetaType::Bool)
            property.write(&object, QVariant(table->AsBoolean()));
          else
            property.write(&object, QVariant(table->AsBoolean() ? 1 : 0));
        } else {
          const std::string text = table->AsString();
          // Any declared name is accepted, also a second name for the same value. The match is
          // exact, and an unknown text leaves the property unchanged.
          for (const auto& entry : EnumValues(property)) {
            if (entry.Name == text) {
              property.write(&object, QVariant(entry.Value));
              break;
            }
          }
        }
        break;
      case tkFloat: property.write(&object, QVariant(table->AsNumber())); break;
      case tkString:
      case tkLString:
        if (property.metaType().id() == QMetaType::QByteArray)
          property.write(&object, QVariant(QByteArray::fromStdString(table->AsString())));
        else
          property.write(&object, QVariant::fromValue(table->AsString()));
        break;
      // Reached only when the table holds a key for an object-pointer property, which
      // WriteProperties does not write.
      case tkClass: VELA_ASSERT_AT(false, "LoaderSaver", __LINE__); break;
      default: break;
    }
  }
}
