#include "portmap.h"

#include <QStandardPaths>

QString defaultPortMapDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/ports");
}
