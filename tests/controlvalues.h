#pragma once

// Control values as tests write and print them.

#include "replyrules.h"

#include <QTest>

Q_DECLARE_METATYPE(ControlValue)

namespace QTest {
template <> inline char *toString(const ControlValue &v) {
    return QTest::toString(QStringLiteral("{checked %1, text \"%2\", index %3}")
                               .arg(int(v.checked))
                               .arg(QString::fromLatin1(v.text))
                               .arg(v.index));
}
} // namespace QTest

inline ControlValue tick(bool checked) {
    ControlValue v;
    v.checked = checked;
    return v;
}

inline ControlValue text(const QByteArray &t) {
    ControlValue v;
    v.text = t;
    return v;
}

inline ControlValue position(int index) {
    ControlValue v;
    v.index = index;
    return v;
}
