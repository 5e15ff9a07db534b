/*
 * Implements the preferences interface over a plain hash, so code that saves settings runs without
 * touching the disk. Setting and removing a key raise the write counter; clearing empties the hash
 * and leaves the counter alone.
 */
#pragma once

#include "foundation/errors/mirt_error.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QHash>

// Preferences in memory that count their writes; reads of a key can be made to fail.
struct CountingPreferences final : PreferencesStore {
    QHash<QString, QVariant> values;
    int writes = 0;
    bool failReads = false;

    std::optional<QVariant> value(const QString& key) const override {
        // Thrown before the lookup, so a missing key fails as well.
        if (failReads) throw MirtError(QStringLiteral("unreadable"));
        const auto it = values.constFind(key);
        return it == values.cend() ? std::nullopt : std::optional<QVariant>(*it);
    }
    QCoro::Task<void> setValue(QString key, QVariant value) override {
        // Counts the call, even when the stored value stays the same.
        ++writes;
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        ++writes;
        values.remove(key);
        co_return;
    }
    QCoro::Task<void> clear() override {
        values.clear();
        co_return;
    }
};
