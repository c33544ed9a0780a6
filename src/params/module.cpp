/*
 * Translates between Module values and their spellings through one constant table. Lookups from a
 * value index the table, while lookups from an id scan it.
 */
#include "module.h"

#include <array>

namespace {

struct ModuleNames {
    Module module;
    const char *id;
    const char *title;
};

// Rows must stand in the enum's order, since namesOf() indexes by the enum's value: Hc06 is 2, so
// it needs the third row.
constexpr std::array<ModuleNames, 5> kModules = {{
    {Module::Rs232, "rs232", "RS-232 adapter"},
    {Module::Hc05, "hc05", "HC-05"},
    {Module::Hc06, "hc06", "HC-06"},
    {Module::Jdy31, "jdy31", "JDY-31"},
    {Module::Hm10, "hm10", "HM-10"},
}};

const ModuleNames &namesOf(Module module) {
    return kModules[static_cast<size_t>(module)];
}

} // namespace

std::optional<Module> moduleFromId(QStringView id) {
    for (const ModuleNames &m : kModules) {
        // The match is exact and case-sensitive: "HC05" finds nothing.
        if (id == QLatin1StringView(m.id))
            return m.module;
    }
    return std::nullopt;
}

QString moduleId(Module module) {
    return QString::fromLatin1(namesOf(module).id);
}

QString moduleTitle(Module module) {
    return QString::fromLatin1(namesOf(module).title);
}

QStringList moduleIds() {
    QStringList ids;
    for (const ModuleNames &m : kModules)
        ids << QString::fromLatin1(m.id);
    return ids;
}
