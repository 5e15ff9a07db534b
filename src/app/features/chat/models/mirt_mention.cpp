/*
 * Converts mentions between JSON and a variant of one user or everyone. tryParse holds the reading
 * rules; fromJson turns its refusal into an exception, while the list reader uses it to drop bad
 * entries. Writing, hashing and the identity key each branch on user(), which is null for a
 * mention of everyone.
 */
#include "features/chat/models/mirt_mention.h"

#include "foundation/records/json_error.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

QString MirtMentionUser::toString() const {
    return u"MirtMentionUser("_s + QString::number(userId) + u", "_s + label + u')';
}

QString MirtMentionAll::toString() const { return u"MirtMentionAll("_s + label + u')'; }

std::optional<MirtMention> MirtMention::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    const QJsonValue label = o.value(u"label"_s);
    if (!label.isString()) return std::nullopt;
    const QJsonValue type = o.value(u"type"_s);
    // A missing type or one that is not a string equals neither value and falls through to none.
    if (type == QJsonValue(u"all"_s)) return MirtMention(MirtMentionAll{label.toString()});
    if (type == QJsonValue(u"user"_s)) {
        const auto id = mirtLooseInteger(o.value(u"userId"_s));
        // Keeps userId above 0 for parsed mentions; the constructors do not check it.
        if (!id || *id <= 0) return std::nullopt;
        return MirtMention(MirtMentionUser{*id, label.toString()});
    }
    return std::nullopt;
}

MirtMention MirtMention::fromJson(const QJsonValue& json) {
    if (auto m = tryParse(json)) return *std::move(m);
    throw MirtJsonError(u"MirtMention"_s, {}, u"not a mention"_s);
}

const QString& MirtMention::label() const {
    // The explicit return type is needed: without it the lambda would return a copy and label() a
    // dangling reference. The result lives only as long as this mention.
    return std::visit([](const auto& m) -> const QString& { return m.label; }, _value);
}

QString MirtMention::identity() const {
    // The label is left out, so two mentions of user 7 under different labels share "u:7" although
    // operator== tells them apart.
    if (const auto* u = user()) return u"u:"_s + QString::number(u->userId);
    return u"all"_s;
}

QCborMap MirtMention::toJson() const {
    QCborMap out;
    if (const auto* u = user()) {
        out.insert(u"type"_s, u"user"_s);
        out.insert(u"userId"_s, u->userId);
        out.insert(u"label"_s, u->label);
    } else {
        out.insert(u"type"_s, u"all"_s);
        out.insert(u"label"_s, label());
    }
    return out;
}

QString MirtMention::toString() const {
    return std::visit([](const auto& m) { return m.toString(); }, _value);
}

size_t qHash(const MirtMention& mention, size_t seed) {
    // Hashes the same fields that operator== compares, label included, so equal mentions hash
    // alike. The leading word separates the two variants.
    if (const auto* u = mention.user()) {
        return qHashMulti(seed, QStringView(u"user"), u->userId, u->label);
    }
    return qHashMulti(seed, QStringView(u"all"), mention.label());
}

QList<MirtMention> mirtMentionsFromJson(const QJsonValue& json) {
    return mirtTolerantList<MirtMention>(json, &MirtMention::tryParse);
}

QCborArray mirtMentionsToJson(const QList<MirtMention>& mentions) {
    QCborArray out;
    for (const auto& m : mentions) out.append(m.toJson());
    return out;
}
