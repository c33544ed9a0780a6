// Runs the profile validator over arbitrary files: it either refuses one with a named reason, or accepts a
// profile whose values are all within their domains and which reads back the same after saving.
#include "profile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool domainOk(Key key, const ControlValue &v) {
    switch (parameter(key).control) {
    case ControlKind::Check:
        return v.text.isEmpty() && v.index == -1;
    case ControlKind::Edit:
        for (char c : v.text) {
            if (c < 0x20 || c > 0x7e)
                return false;
        }
        return !v.checked && v.index == -1;
    case ControlKind::List:
        return v.index >= 0 && v.index < (key == Key::Baud ? 11 : key == Key::Parity ? 3 : 2);
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    Profile profile;
    try {
        profile = Profile::fromJson(json);
    } catch (const ProfileError &e) {
        check(!e.reason().isEmpty());
        return 0;
    }
    check(!profile.has(Key::Address));
    for (Key key : profile.keys())
        check(domainOk(key, profile.value(key)));
    const Profile again = Profile::fromJson(profile.toJson());
    check(again.keys() == profile.keys());
    for (Key key : profile.keys())
        check(again.value(key) == profile.value(key));
    return 0;
}
