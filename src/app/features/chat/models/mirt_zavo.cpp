#include "features/chat/models/mirt_zavo.h"

#include "features/chat/models/mirt_wire_values.h"
#include "foundation/records/json_error.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

std::optional<MirtZavoRefType> mirtZavoRefTypeTryParse(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return mirtEnumFromWire<MirtZavoRefType>(value.toString());
}

QString mirtZavoCanonicalText(MirtZavoRefType type, QStringView no) {
    QString out = u'#' + mirtZavoInfo(type).labelText();
    out.append(no);
    return out;
}

std::optional<MirtZavoRef> MirtZavoRef::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto type = mirtZavoRefTypeTryParse(o.value(u"type"_s));
    if (!type) return std::nullopt;
    const auto id = mirtLooseInteger(o.value(u"id"_s));
    if (!id || *id <= 0) return std::nullopt;
    const QJsonValue noValue = o.value(u"no"_s);
    if (!noValue.isString()) return std::nullopt;
    QString no = noValue.toString();
    if (no.isEmpty() || no.size() > 20) return std::nullopt;
    // For id-numbered types the number is the id itself, written without leading zeros.
    if (mirtZavoInfo(*type).noKind == MirtZavoNoKind::id && no != QString::number(*id)) {
        return std::nullopt;
    }
    return MirtZavoRef{*type, *id, std::move(no)};
}

MirtZavoRef MirtZavoRef::fromJson(const QJsonValue& json) {
    if (auto r = tryParse(json)) return *std::move(r);
    throw MirtJsonError(u"MirtZavoRef"_s, {}, u"not a project-item reference"_s);
}

QCborMap MirtZavoRef::toJson() const {
    QCborMap out;
    out.insert(u"type"_s, mirtWireText(type));
    out.insert(u"id"_s, id);
    out.insert(u"no"_s, no);
    return out;
}

QString MirtZavoRef::toString() const {
    return u"MirtZavoRef("_s + mirtWireText(type) + u", "_s + QString::number(id) + u", "_s + no +
           u')';
}

size_t qHash(const MirtZavoRef& ref, size_t seed) {
    return qHashMulti(seed, QStringView(u"MirtZavoRef"), static_cast<int>(ref.type), ref.id,
                      ref.no);
}

QList<MirtZavoRef> mirtZavoRefsFromJson(const QJsonValue& json) {
    QList<MirtZavoRef> out;
    if (!json.isArray()) return out;
    const QJsonArray array = json.toArray();
    for (const auto& entry : array) {
        if (auto r = MirtZavoRef::tryParse(entry)) out.append(*std::move(r));
    }
    return out;
}

QCborArray mirtZavoRefsToJson(const QList<MirtZavoRef>& refs) {
    QCborArray out;
    for (const auto& r : refs) out.append(r.toJson());
    return out;
}

QList<MirtZavoRef> mirtZavoRefsDecode(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return {};
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    // Only a list can hold references; any other text (or a broken one) holds none.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    return mirtZavoRefsFromJson(doc.array());
}
