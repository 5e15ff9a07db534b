/*
 * Values crossing a channel are read by their stored type, without QVariant's own conversions, and
 * copied deeply by walking nested containers.
 */
#include "foundation/channel/channel_values.h"

#include <QtCore/QStringList>

#include <limits>

// The type is tested first because toLongLong() would also turn the text "12" into 12; here that
// text gives the fallback.
qint64 mirtChannelInteger(const QVariant& value, qint64 fallback) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::SChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return value.toLongLong();
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const auto n = value.toULongLong();
            constexpr auto top = static_cast<qulonglong>(std::numeric_limits<qint64>::max());
            // Compared as unsigned before the cast, which would otherwise turn large values
            // negative: 9223372036854775808 is one above top and reads as 9223372036854775807.
            return n > top ? std::numeric_limits<qint64>::max() : static_cast<qint64>(n);
        }
        default:
            return fallback;
    }
}

bool mirtChannelBool(const QVariant& value, bool fallback) {
    // toBool() alone would read the integer 1 as true; the type check sends it to the fallback.
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

QVariant mirtChannelCopy(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantMap: {
            QVariantMap out;
            const auto in = value.toMap();
            for (auto it = in.begin(); it != in.end(); ++it) {
                // Building the key from pointer and size forces a new block, where a plain QString
                // copy would share the sender's. The value goes through the same function, so a
                // list inside a map is rebuilt too.
                out.insert(QString(it.key().constData(), it.key().size()), mirtChannelCopy(*it));
            }
            return out;
        }
        case QMetaType::QVariantHash: {
            QVariantHash out;
            const auto in = value.toHash();
            for (auto it = in.begin(); it != in.end(); ++it) {
                out.insert(QString(it.key().constData(), it.key().size()), mirtChannelCopy(*it));
            }
            return out;
        }
        case QMetaType::QVariantList: {
            QVariantList out;
            for (const auto& v : value.toList()) out.append(mirtChannelCopy(v));
            return out;
        }
        case QMetaType::QStringList: {
            QStringList out;
            for (const auto& s : value.toStringList()) out.append(QString(s.constData(), s.size()));
            return out;
        }
        case QMetaType::QByteArray: {
            // A new block even when the sender's array wraps raw data it may still change.
            const QByteArray in = value.toByteArray();
            return QByteArray(in.constData(), in.size());
        }
        case QMetaType::QString: {
            const QString in = value.toString();
            return QString(in.constData(), in.size());
        }
        default:
            // Numbers and bools hold no shared block, so copying the QVariant is enough.
            return value;
    }
}
