/*
 * Reads a call's kind and status from JSON and writes a join answer as text without its secrets.
 * Both readers share callEnumOf and differ only in the fallback they pass.
 */
#include "features/call/models/mirt_call_view.h"

using namespace Qt::StringLiterals;

namespace {

template <MirtEnum E>
E callEnumOf(const QJsonValue& value, E fallback) {
    // Tested before isString(), since null is not a string either and would otherwise pass as the
    // fallback. A number such as 5 does get the fallback.
    if (value.isUndefined() || value.isNull()) {
        QStringList wires;
        for (const auto& entry : mirtEnumInfo(E{}).entries) wires.append(mirtWireText(entry.value));
        throw MirtArgumentError(u"A value must be provided. Supported values: "_s + wires.join(u", "_s));
    }
    if (!value.isString()) return fallback;
    return mirtEnumFromWire<E>(value.toString()).value_or(fallback);
}

// An empty value stays visible, so a text form still tells a missing url or token from a hidden
// one.
QString hiddenCallSecret(const QString& value) { return value.isEmpty() ? u"\"\""_s : u"<hidden>"_s; }

}  // namespace

MirtCallKind mirtReadCallKind(const QJsonValue& value) { return callEnumOf(value, MirtCallKind::voice); }

MirtCallStatus mirtReadCallStatus(const QJsonValue& value) {
    return callEnumOf(value, MirtCallStatus::unknown);
}

QString MirtCallJoinRes::toString() const {
    return u"MirtCallJoinRes(call: "_s + call.toString() + u", url: "_s + hiddenCallSecret(url) +
           u", token: "_s + hiddenCallSecret(token) + u')';
}
