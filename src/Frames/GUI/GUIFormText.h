#pragma once
// Form text: the textual layout format that scripts load into a GUI frame
// (gui.load, gui.loadFromFile). It is data: a reader of our own parses it into a tree
// with limits on size, nesting, counts and text lengths, and nothing in it ever runs.
//
//   object ScrollBox: TScrollBox
//     object ok: TButton
//       Left = 8
//       Caption = 'OK'#13#10'and more'
//       Items.Strings = (
//         'a'
//         'b')
//     end
//   end
//
// Values: integers, floats, quoted strings ('' for a quote, #n for character n, joined
// by +), identifiers (True, clRed, alTop), sets [a, b], lists ( ... ), binary data
// { hex } and collections < item ... end >. "inherited" and "inline" are read as
// "object".

#include <QtCore/qcontainerfwd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QObject;
class QWidget;

struct TFormValue {
  enum TKind { Integer, Float, String, Ident, Set, List, Binary, Collection };
  TKind Kind = Integer;
  long long IntegerValue = 0;
  double FloatValue = 0;
  // String (UTF-8), Ident, Binary (the hexadecimal digits).
  std::string Text;
  // Set elements.
  std::vector<std::string> Elements;
  // List items; collection items are lists of properties, kept as Items of Items.
  std::vector<TFormValue> Items;
};

struct TFormProperty {
  std::string Name;
  TFormValue Value;
};

struct TFormObject {
  std::string Name;
  std::string ClassName;
  std::vector<TFormProperty> Properties;
  std::vector<TFormObject> Children;
};

// Limits of the reader: a text beyond them is refused like a text with a syntax error.
struct TFormTextLimits {
  static constexpr std::size_t MaxBytes = 1u << 20;
  static constexpr int MaxDepth = 16;
  static constexpr std::size_t MaxObjects = 2000;
  static constexpr std::size_t MaxProperties = 20000;
  static constexpr std::size_t MaxStringBytes = 1u << 16;
  static constexpr std::size_t MaxListItems = 10000;
};

// Parses form text; raises TError with the line of the first fault ("Form text line
// <n>: <what>").
TFormObject ParseFormText(const std::string& text);

// The classes form text may name, each with its maker. Names are compared without
// regard to case.
class TGUIClassRegistry {
 public:
  using TMaker = std::function<QWidget*(QWidget* parent)>;
  // The classes of the GUI frame (and the few plain ones of the class library).
  static TGUIClassRegistry& Instance();
  void Register(const std::string& className, TMaker maker);
  // Null when the class is not registered.
  const TMaker* Find(const std::string& className) const;
  std::vector<std::string> Names() const;

 private:
  TGUIClassRegistry();
  std::vector<std::pair<std::string, TMaker>> FMakers;
};

// Creates the objects nested in the top object as children of parent (the scroll box's
// content) and sets their properties. The top object's own properties describe the
// scroll box, which keeps its layout; they are not applied. Raises TError "Class <name>
// not found" for an unknown class and "Unexpected exeption" for every other failure;
// the objects created before a failure stay. Created objects are returned in order.
std::vector<QObject*> ApplyFormObject(const TFormObject& top, QWidget* parent);
// Sets one property from a value; false when the object has no such property or the
// value does not fit it.
bool ApplyFormProperty(QObject& object, const TFormProperty& property);
