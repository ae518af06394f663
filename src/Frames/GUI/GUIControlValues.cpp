// Control-value files: the values of a GUI's controls in an ini file, one section per
// control (prefix + "." + name), its value property as the one key.
//
// Texts that hold a line break (a memo's text, a code editor's source) do not fit on
// one ini line: such a text, and a text that begins with a double quote, is written
// as a quoted Lua string ("..." with Lua escapes) and read back whole. Every other
// text is written as it is.

#include "Frames/GUI/GUIFrm.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/LuaText.h"
#include "Core/PublishedProperties.h"

#include <QMetaProperty>

#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char* Source = "Frames\\GUIFrm";

// The direct children of the scroll box that can take the focus (they and their parents
// up to the frame are shown and enabled), in child order.
std::vector<QWidget*> FocusableControls(TFrameGUI& frame) {
  std::vector<QWidget*> list;
  for (QObject* child : frame.Content()->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || !GUIIsWindowed(widget) || widget->property("velaGuiRemoved").toBool()) continue;
    bool can = widget->isEnabled();
    for (QWidget* w = widget; can && w && w != &frame; w = w->parentWidget())
      if (w->isHidden() && w != frame.Content()->parentWidget()) can = false;
    if (can) list.push_back(widget);
  }
  return list;
}

QString FloatText(double v) {
  if (std::isnan(v)) return QStringLiteral("NAN");
  if (std::isinf(v)) return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  if (std::strtod(buffer, nullptr) != v) std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return QString::fromLatin1(buffer);
}

QString StoredText(const std::string& text) {
  if (text.find_first_of("\r\n") == std::string::npos && (text.empty() || text[0] != '"'))
    return QString::fromStdString(text);
  return QStringLiteral("\"") + QString::fromStdString(EscapeLuaString(text)) + QStringLiteral("\"");
}

std::string ReadText(const QString& stored) {
  const std::string bytes = stored.toStdString();
  if (bytes.size() >= 2 && bytes.front() == '"' && bytes.back() == '"')
    return UnescapeLuaString(std::string_view(bytes).substr(1, bytes.size() - 2));
  return bytes;
}

std::string TextOf(const QMetaProperty& meta, const QVariant& value) {
  if (meta.metaType().id() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  if (meta.metaType().id() == QMetaType::QString) return value.toString().toStdString();
  return value.value<std::string>();
}

QVariant TextVariant(const QMetaProperty& meta, const std::string& text) {
  if (meta.metaType().id() == QMetaType::QByteArray) return QVariant(QByteArray::fromStdString(text));
  if (meta.metaType().id() == QMetaType::QString) return QVariant(QString::fromStdString(text));
  return QVariant::fromValue(text);
}

// The value property of a control, when its class publishes it.
bool ValueProperty(QWidget* control, QMetaProperty& meta) {
  const std::string name = TFrameGUI::GetValuePropertyName(control, std::string(), LUA_TNUMBER);
  return !name.empty() && FindPublishedProperty(*control, name, meta);
}
}  // namespace

bool GUIIsWindowed(const QObject* control) {
  // Labels, pictures, shapes, lines, containers and surfaces draw on their parent in
  // the class library: they take no focus and hold no value of their own.
  return control && control->isWidgetType() && !qobject_cast<const QLabel*>(control) &&
         !qobject_cast<const TShape2*>(control) && !qobject_cast<const TBevel*>(control) &&
         !qobject_cast<const TContainer*>(control) && control->objectName() != QLatin1String("PaintBox") &&
         !control->inherits("TSurface");
}

void SaveControlValues(TFrameGUI& frame, const QString& prefix, const QString& fileName) {
  TIniFile ini(fileName);
  ini.SetAutoUpdate(false);
  for (QWidget* control : FocusableControls(frame)) {
    QMetaProperty meta;
    if (!ValueProperty(control, meta) || !meta.isReadable()) continue;
    const QString section = prefix + QStringLiteral(".") + control->objectName();
    const QString key = QString::fromLatin1(meta.name());
    const QVariant value = meta.read(control);
    switch (PropertyKind(meta)) {
      case tkInteger:
      case tkInt64:
      case tkChar:
      case tkEnumeration: ini.WriteString(section, key, QString::number(value.toLongLong())); break;
      case tkFloat: ini.WriteString(section, key, FloatText(value.toDouble())); break;
      case tkString:
      case tkLString:
      case tkUString:
      case tkWString: ini.WriteString(section, key, StoredText(TextOf(meta, value))); break;
      case tkSet: {
        std::string text = SetToString(meta, value.toInt());
        if (text.size() >= 2) text = text.substr(1, text.size() - 2);
        ini.WriteString(section, key, QString::fromStdString(text));
        break;
      }
      default: break;
    }
  }
  ini.UpdateFile();
}

void LoadControlValues(TFrameGUI& frame, const QString& prefix, const QString& fileName) {
  TIniFile ini(fileName);
  for (QWidget* control : FocusableControls(frame)) {
    QMetaProperty meta;
    if (!ValueProperty(control, meta) || !meta.isWritable()) continue;
    const QString section = prefix + QStringLiteral(".") + control->objectName();
    const QString key = QString::fromLatin1(meta.name());
    switch (PropertyKind(meta)) {
      case tkInteger:
      case tkInt64:
      case tkChar:
      case tkEnumeration: {
        const int v = ini.ReadInteger(section, key, 0);
        meta.write(control, meta.metaType().id() == QMetaType::Bool ? QVariant(v != 0) : QVariant(v));
        break;
      }
      case tkFloat: {
        const QString text = ini.ReadString(section, key, QString()).trimmed();
        double v = 0;
        if (text.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0)
          v = std::nan("");
        else
          v = ini.ReadFloat(section, key, 0);
        meta.write(control, QVariant(v));
        break;
      }
      case tkString:
      case tkLString:
      case tkUString:
      case tkWString:
        meta.write(control, TextVariant(meta, ReadText(ini.ReadString(section, key, QString()))));
        break;
      case tkSet: {
        int v = 0;
        try {
          v = StringToSet(meta, ini.ReadString(section, key, QString()).toStdString());
        } catch (const TError& e) {
          throw TError(Source, __LINE__, "Set poperty error: " + e.Message());
        }
        meta.write(control, QVariant(v));
        break;
      }
      default: break;
    }
  }
}
