#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <memory>
#include <optional>

class QSettings;

// The app's key-value preferences: plain keys with bool, number and text values. Reads answer
// from memory at once; writes complete later and may fail.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual QCoro::Task<void> setValue(QString key, QVariant value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
    // Removes every stored key.
    virtual QCoro::Task<void> clear() = 0;

    // Typed reads: none when the key is absent or holds another type.
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    QCoro::Task<void> setBool(QString key, bool value);
    QCoro::Task<void> setDouble(QString key, double value);
    QCoro::Task<void> setInt(QString key, qint64 value);
    QCoro::Task<void> setString(QString key, QString value);
    QCoro::Task<void> setStringList(QString key, QStringList value);
};

// Over QSettings (an INI file in the user's configuration directory). Values are typed on
// write, so they read back with their type.
class QSettingsPreferencesStore final : public PreferencesStore {
public:
    // Opens the app's own settings file.
    QSettingsPreferencesStore();
    // Opens the given INI file (tests).
    explicit QSettingsPreferencesStore(const QString& iniPath);
    ~QSettingsPreferencesStore() override;

    std::optional<QVariant> value(const QString& key) const override;
    QCoro::Task<void> setValue(QString key, QVariant value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> clear() override;

private:
    QCoro::Task<void> sync();
    std::unique_ptr<QSettings> _settings;
};

// Memory only; for tests and contexts without a settings file.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    QCoro::Task<void> setValue(QString key, QVariant value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> clear() override;

private:
    QHash<QString, QVariant> _values;
};
