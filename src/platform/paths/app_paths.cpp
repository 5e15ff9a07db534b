#include "platform/paths/app_paths.h"

#include <QtCore/QStandardPaths>

QString StandardAppPaths::applicationSupportDir() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString StandardAppPaths::temporaryDir() const {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString StandardAppPaths::downloadsDir() const {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}
