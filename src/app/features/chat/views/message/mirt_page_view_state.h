#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <optional>

// View state of one page (a conversation) that outlives the row widgets: rows are rebuilt and
// scrolled out and back, the page stays. Kept in memory only.
class MirtPageViewState {
public:
    std::optional<QVariant> value(const QString& key) const {
        const auto it = _values.constFind(key);
        if (it == _values.constEnd()) return std::nullopt;
        return *it;
    }
    void setValue(const QString& key, QVariant value) { _values.insert(key, std::move(value)); }

private:
    QHash<QString, QVariant> _values;
};
