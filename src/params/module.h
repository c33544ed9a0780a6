#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The families of adapters Quillor speaks to: the RS-232 adapter and four families of Bluetooth AT modules.
enum class Module { Rs232, Hc05, Hc06, Jdy31, Hm10 };

// "rs232", "hc05", "hc06", "jdy31", "hm10": the spelling of the command line and of JSON.
std::optional<Module> moduleFromId(QStringView id);
QString moduleId(Module module);
// "RS-232 adapter", "HC-05", "HC-06", "JDY-31", "HM-10".
QString moduleTitle(Module module);
QStringList moduleIds();
