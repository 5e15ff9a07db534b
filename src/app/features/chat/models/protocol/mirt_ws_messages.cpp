/*
 * Turns socket text into typed frames and typed frames back into JSON. Incoming text is parsed to
 * an object, its "type" is looked up in a table built from the MirtServerMessage variant, and the
 * matching kind is read from the whole frame; bad JSON, an unlisted type or a refused member ends
 * as MirtWsUnknown. Server and client frames share two writing templates, one producing text and
 * one a QCborMap, both putting "type" first. A kind can replace the record-based steps with its
 * own readFrame, writeMembers or members.
 */
#include "features/chat/models/protocol/mirt_ws_messages.h"

#include "foundation/records/json_writer.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

bool mirt::ws::readIsTrue(const QJsonValue& value) {
    // The comparison covers the JSON type too, so 1 and "true" both read false.
    return value == QJsonValue(true);
}

std::optional<MirtRoomView> mirt::ws::readRoomIfObject(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    return MirtRoomView::fromJson(value);
}

MirtWsMeetRoomEnter MirtWsMeetRoomEnter::readFrame(const QJsonObject& frame) {
    auto event = MirtMeetRoomEnterEvent::tryParse(frame);
    // The tolerant reader reports refusal as none; throwing turns that into the same failure a
    // record gives, which parseObject catches.
    if (!event) {
        throw MirtJsonError(u"MirtWsMeetRoomEnter"_s, u"code"_s, u"no meeting code"_s);
    }
    return MirtWsMeetRoomEnter{*std::move(event)};
}

namespace {

// ---- one frame kind, from its declaration ----

constexpr QStringView typeOf(std::u16string_view wireType) {
    return QStringView(wireType.data(), static_cast<qsizetype>(wireType.size()));
}

template <class M>
M readFrame(const QJsonObject& frame) {
    if constexpr (requires { M::readFrame(frame); }) {
        return M::readFrame(frame);
    } else {
        return mirtReadRecord<M>(frame);  // the frame's "type" is a member no record reads
    }
}

template <class M>
void writeFrame(MirtJsonWriter& w, const M& m) {
    w.beginObject();
    w.key(u"type");
    w.value(typeOf(M::wireType));
    // Chosen at compile time. MirtWsMeetRoomEnter takes this branch because it declares no record
    // of its own; its event's members go straight into the frame, not under a nested key.
    if constexpr (requires { m.writeMembers(w); }) {
        m.writeMembers(w);
    } else {
        mirtWriteJsonMembers(w, m);
    }
    w.endObject();
}

template <class M>
QCborMap frameMap(const M& m) {
    QCborMap out;
    out.insert(u"type"_s, typeOf(M::wireType).toString());
    QCborMap members;
    if constexpr (requires { m.members(); }) {
        members = m.members();
    } else {
        members = mirtWriteRecord(m);
    }
    // Copied after "type" was inserted, so a member with that same key would replace the wire
    // type; no record may declare one.
    for (auto it = members.cbegin(); it != members.cend(); ++it) out.insert(it.key(), it.value());
    return out;
}

// ---- reading by type ----

using Reader = MirtServerMessage (*)(const QJsonObject&);

struct TypeEntry {
    QStringView type;
    Reader read;
};

template <class M>
constexpr TypeEntry entryFor() {
    return {typeOf(M::wireType),
            [](const QJsonObject& o) -> MirtServerMessage { return readFrame<M>(o); }};
}

// Every kind of the variant but the last (MirtWsUnknown), compared exactly.
template <size_t... I>
constexpr auto makeTypes(std::index_sequence<I...>) {
    // MirtWsUnknown has no wireType and could not form an entry, so it must stay last in the
    // variant. A new kind placed before it is picked up here without further changes.
    return std::array<TypeEntry, sizeof...(I)>{
        entryFor<std::variant_alternative_t<I, MirtServerMessage::Variant>>()...};
}
const auto kTypes =
    makeTypes(std::make_index_sequence<std::variant_size_v<MirtServerMessage::Variant> - 1>());

MirtServerMessage parseObject(const QJsonObject& frame) {
    const QJsonValue typeValue = frame.value(u"type"_s);
    if (!typeValue.isString()) return MirtWsUnknown{};
    const QString type = typeValue.toString();
    for (const auto& entry : kTypes) {
        if (entry.type != type) continue;
        try {
            return entry.read(frame);
        } catch (const MirtError&) {
            // a member failed to read (MirtJsonError and its kin)
        }
        // The wire types in the table are distinct, so no later entry could match. A "msg" frame
        // without its "message" therefore ends below as an unknown frame that still carries the
        // type "msg".
        break;
    }
    return MirtWsUnknown{type};
}

}  // namespace

MirtServerMessage MirtServerMessage::parseUtf8(const QByteArray& text) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text, &error);
    // A top-level array parses without error, hence the separate test for an object.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return MirtWsUnknown{};
    return parseObject(doc.object());
}

MirtServerMessage MirtServerMessage::parse(QStringView text) { return parseUtf8(text.toUtf8()); }

// ---- writing ----

QByteArray MirtServerMessage::encode() const {
    MirtJsonWriter w;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            // Handled apart because writeFrame needs a wireType, and here the type is known only
            // at run time, if at all.
            if constexpr (std::is_same_v<M, MirtWsUnknown>) {
                w.beginObject();
                if (m.type) {
                    w.key(u"type");
                    w.value(*m.type);
                }
                w.endObject();
            } else {
                writeFrame(w, m);
            }
        },
        _value);
    return w.toUtf8();
}

QCborMap MirtServerMessage::toJson() const {
    return std::visit(
        [](const auto& m) -> QCborMap {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, MirtWsUnknown>) {
                QCborMap out;
                if (m.type) out.insert(u"type"_s, *m.type);
                return out;
            } else {
                return frameMap(m);
            }
        },
        _value);
}

QByteArray MirtClientMessage::encode() const {
    MirtJsonWriter w;
    // Needs no branch for an unknown kind: each alternative of the client variant declares a
    // wireType and a record, and a new one must do the same to compile here.
    std::visit([&](const auto& m) { writeFrame(w, m); }, _value);
    return w.toUtf8();
}

QCborMap MirtClientMessage::toJson() const {
    return std::visit([](const auto& m) { return frameMap(m); }, _value);
}
