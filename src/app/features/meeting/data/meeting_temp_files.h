#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

// Deletes the meetings' temporary folders "mirt-rec", "mirt-ics", "mirt-meet" and "mirt-minutes"
// under tempDir (the user's private temporary folder when empty), in that order, each only
// where it exists. Never follows a symbolic link: a link in their place is removed, not its target.
// Never fails; the first failure ends the sweep silently.
QCoro::Task<void> mirtClearMeetingTempFiles(QString tempDir = {});

// Removes path and, for a real directory, everything below it; links are unlinked, never
// entered. Blocking; false at the first failure.
bool mirtMeetRemoveTree(const QString& path);
