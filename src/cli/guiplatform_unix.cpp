/*
 * Overrides QT_QPA_PLATFORM, which Qt reads when the QGuiApplication is constructed.
 */
#include "guiplatform.h"

#include <QByteArray>

void chooseHeadlessGuiPlatform() {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}
