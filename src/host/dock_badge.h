#pragma once

#include <QtCore/QString>

#include <optional>

// The label a dock draws for an unread count: none below 1, the count from 1 to 99, "99+" from
// 100.
std::optional<QString> mirtDockBadgeLabel(qint64 count);

// The unread count on the program's launcher where the desktop draws one: the
// com.canonical.Unity.LauncherEntry "Update" signal for velkin.desktop on the session bus,
// which docks and task bars that support it follow. The bus is reached at the first count;
// without a session bus nothing is sent.
class LauncherCount {
public:
    void set(qint64 count);
};
