#pragma once

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <variant>

// A mention of one member of the room.
struct MirtMentionUser {
    qint64 userId = 0;  // always greater than 0
    QString label;

    QString toString() const;
    bool operator==(const MirtMentionUser&) const = default;
};

// A mention of everyone in the room.
struct MirtMentionAll {
    QString label;

    QString toString() const;
    bool operator==(const MirtMentionAll&) const = default;
};

// One mention in a message text: a closed family of the two variants above.
class MirtMention {
public:
    MirtMention(MirtMentionUser user) : _value(std::move(user)) {}
    MirtMention(MirtMentionAll all) : _value(std::move(all)) {}

    // A mention, or none for anything malformed.
    static std::optional<MirtMention> tryParse(const QJsonValue& json);
    // As tryParse, but refusing with MirtJsonError (for strict containers).
    static MirtMention fromJson(const QJsonValue& json);

    bool isAll() const { return std::holds_alternative<MirtMentionAll>(_value); }
    const MirtMentionUser* user() const { return std::get_if<MirtMentionUser>(&_value); }
    const QString& label() const;
    const std::variant<MirtMentionUser, MirtMentionAll>& value() const { return _value; }

    // The key under which lists of mentions are deduplicated: "u:<id>" or "all".
    QString identity() const;
    QCborMap toJson() const;
    QString toString() const;

    bool operator==(const MirtMention&) const = default;

private:
    std::variant<MirtMentionUser, MirtMentionAll> _value;
};

size_t qHash(const MirtMention& mention, size_t seed = 0);

// The tolerant list reader: a non-list reads empty, malformed entries are dropped, order stays.
QList<MirtMention> mirtMentionsFromJson(const QJsonValue& json);
QCborArray mirtMentionsToJson(const QList<MirtMention>& mentions);
