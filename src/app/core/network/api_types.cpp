/*
 * Stores headers as a flat list of pairs, so repeated names and their order survive. Lookups scan
 * it from the front, ignoring letter case.
 */
#include "core/network/api_types.h"

ApiHeaders::ApiHeaders(std::initializer_list<std::pair<QString, QString>> entries)
    : _entries(entries) {}

std::optional<QString> ApiHeaders::value(const QString& name) const {
    for (const auto& [k, v] : _entries) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    return std::nullopt;
}

QStringList ApiHeaders::values(const QString& name) const {
    QStringList out;
    for (const auto& [k, v] : _entries) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) out.append(v);
    }
    return out;
}

void ApiHeaders::set(const QString& name, const QString& value) {
    // Removing first leaves one entry per name, and moves a replaced header to the end: A, B with
    // A set again becomes B, A.
    remove(name);
    _entries.append({name, value});
}

void ApiHeaders::add(const QString& name, const QString& value) { _entries.append({name, value}); }

void ApiHeaders::remove(const QString& name) {
    _entries.removeIf([&](const auto& e) { return e.first.compare(name, Qt::CaseInsensitive) == 0; });
}
