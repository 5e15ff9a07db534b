/*
 * Turns loosely typed stored values into typed reads and writes. The typed getters check the
 * QVariant that the virtual value() gives, and the typed setters wrap their argument for the
 * virtual setValue(), so both stores share them. The QSettings store writes two entries for a key,
 * the value and its type id, and restores the type on reading. Its changes end in sync(), which
 * turns a QSettings error into a MirtError. The memory store keeps the QVariant itself and needs
 * neither step.
 */
#include "platform/preferences/preferences_store.h"

#include "foundation/errors/mirt_error.h"

#include <QtCore/QSettings>


std::optional<bool> PreferencesStore::getBool(const QString& key) const {
    const auto v = value(key);
    // The type must match exactly: toBool() alone would also make a bool of a number or a text.
    if (!v || v->metaType().id() != QMetaType::Bool) return std::nullopt;
    return v->toBool();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    const auto id = v->metaType().id();
    // Whole numbers are accepted, so a stored 3 reads as 3.0. The reverse does not hold: getInt
    // refuses a stored 3.0.
    if (id == QMetaType::Double || id == QMetaType::LongLong || id == QMetaType::Int) {
        return v->toDouble();
    }
    return std::nullopt;
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    const auto id = v->metaType().id();
    if (id == QMetaType::LongLong || id == QMetaType::Int) return v->toLongLong();
    return std::nullopt;
}

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    const auto v = value(key);
    if (!v || v->metaType().id() != QMetaType::QString) return std::nullopt;
    return v->toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const {
    const auto v = value(key);
    if (!v || v->metaType().id() != QMetaType::QStringList) return std::nullopt;
    return v->toStringList();
}

QCoro::Task<void> PreferencesStore::setBool(QString key, bool value) {
    // Not a coroutine itself: it hands on the task of setValue, so a failure there reaches whoever
    // awaits this one.
    return setValue(std::move(key), QVariant(value));
}
QCoro::Task<void> PreferencesStore::setDouble(QString key, double value) {
    return setValue(std::move(key), QVariant(value));
}
QCoro::Task<void> PreferencesStore::setInt(QString key, qint64 value) {
    return setValue(std::move(key), QVariant(value));
}
QCoro::Task<void> PreferencesStore::setString(QString key, QString value) {
    return setValue(std::move(key), QVariant(std::move(value)));
}

QCoro::Task<void> PreferencesStore::setStringList(QString key, QStringList value) {
    return setValue(std::move(key), QVariant(std::move(value)));
}

// ---- QSettings ----

// QSettings keeps INI values as text; the type is stored beside each value so that a bool
// written as false does not read back as the text "false".
namespace {
// The same key stands under both prefixes: "muted" is kept as values/muted and types/muted.
const QString kValues = QStringLiteral("values/");
const QString kTypes = QStringLiteral("types/");
}  // namespace

QSettingsPreferencesStore::QSettingsPreferencesStore()
    : _settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Velkin"), QStringLiteral("preferences"))) {}

QSettingsPreferencesStore::QSettingsPreferencesStore(const QString& iniPath)
    : _settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

QSettingsPreferencesStore::~QSettingsPreferencesStore() = default;

std::optional<QVariant> QSettingsPreferencesStore::value(const QString& key) const {
    const auto raw = _settings->value(kValues + key);
    if (!raw.isValid()) return std::nullopt;
    // A missing type entry reads as 0, which is UnknownType; the value is then returned as it was
    // read.
    const auto type = static_cast<QMetaType::Type>(_settings->value(kTypes + key).toInt());
    QVariant v = raw;
    // INI keeps an empty list as an empty text and a one-item list as that item's text.
    if (type == QMetaType::QStringList && v.metaType().id() == QMetaType::QString) {
        // The text "a" becomes the list {"a"}. An empty text becomes an empty list, where a plain
        // conversion would give a list with one empty text.
        const QString text = v.toString();
        return QVariant(text.isEmpty() ? QStringList() : QStringList{text});
    }
    if (type != QMetaType::UnknownType && v.metaType().id() != type) {
        // The text "false" stored as a bool becomes false here. A text that does not convert, such
        // as "abc" for a whole number, counts as absent.
        if (!v.convert(QMetaType(type))) return std::nullopt;
    }
    return v;
}

QCoro::Task<void> QSettingsPreferencesStore::setValue(QString key, QVariant value) {
    // Both entries change before the one sync, so a value is not written out with the type of its
    // predecessor.
    _settings->setValue(kValues + key, value);
    _settings->setValue(kTypes + key, value.metaType().id());
    co_await sync();
}

QCoro::Task<void> QSettingsPreferencesStore::remove(QString key) {
    _settings->remove(kValues + key);
    _settings->remove(kTypes + key);
    co_await sync();
}

QCoro::Task<void> QSettingsPreferencesStore::clear() {
    _settings->clear();
    co_await sync();
}

QCoro::Task<void> QSettingsPreferencesStore::sync() {
    _settings->sync();
    // QSettings::sync() returns nothing; a failed write shows only in status().
    if (_settings->status() != QSettings::NoError) {
        throw MirtError(QStringLiteral("preferences could not be written: ") + _settings->fileName());
    }
    co_return;
}

// ---- memory ----

std::optional<QVariant> InMemoryPreferencesStore::value(const QString& key) const {
    const auto it = _values.constFind(key);
    if (it == _values.cend()) return std::nullopt;
    return *it;
}

QCoro::Task<void> InMemoryPreferencesStore::setValue(QString key, QVariant value) {
    _values.insert(key, value);
    co_return;
}

QCoro::Task<void> InMemoryPreferencesStore::remove(QString key) {
    _values.remove(key);
    co_return;
}

QCoro::Task<void> InMemoryPreferencesStore::clear() {
    _values.clear();
    co_return;
}
