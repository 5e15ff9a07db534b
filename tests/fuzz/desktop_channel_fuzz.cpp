// Feeds arbitrary bytes to what the host reads on its end of the desktop channel and to what it
// writes and reads in the login entry. Nothing may throw, crash, hang or leak. Channel values
// built from the bytes cross unchanged; a program path the Exec writer accepts reads back, by the
// Desktop Entry rules, as exactly that path and "--minimized".

#include "fuzz_input.h"
#include "foundation/channel/channel_values.h"
#include "host/desktop_entry_text.h"
#include "host/desktop_exec_split.h"

#include <QtCore/QStringList>

namespace {

// A channel value spelt by the bytes: each byte picks a kind, containers take the values after.
struct DesktopChannelValueReader {
    const QByteArray& bytes;
    qsizetype at = 0;

    int next() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1; }
    QByteArray take(int n) {
        const QByteArray part = bytes.mid(at, n);
        at += part.size();
        return part;
    }
    QVariant value(int depth) {
        const int kind = next();
        if (kind < 0) return {};
        const int n = next() & 0x0f;
        switch (kind % 12) {
            case 0: return {};
            case 1: return kind % 2 == 0;
            case 2: return static_cast<int>(static_cast<signed char>(n * 17));
            case 3: return static_cast<qlonglong>(take(8).toHex().toULongLong(nullptr, 16));
            case 4: return static_cast<qulonglong>(take(8).toHex().toULongLong(nullptr, 16));
            case 5: return static_cast<double>(n) / 3.0;
            case 6: return QString::fromUtf8(take(n));
            case 7: return take(n);
            case 8: return QStringList{QString::fromUtf8(take(n)), QString::fromUtf8(take(n))};
            case 9: {
                QVariantList list;
                for (int i = 0; i < n && depth < 6; ++i) list.append(value(depth + 1));
                return list;
            }
            case 10: {
                QVariantMap map;
                for (int i = 0; i < n && depth < 6; ++i) map.insert(QString::fromUtf8(take(3)), value(depth + 1));
                return map;
            }
            default: return static_cast<uint>(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    DesktopChannelValueReader reader{bytes};
    const QVariant sent = reader.value(0);
    if (mirtChannelCopy(sent) != sent) fuzzFail("a value changed crossing", bytes);
    (void)mirtChannelInteger(sent, 0);
    (void)mirtChannelBool(sent, false);

    (void)mirtLoginEntryEnabled(bytes);

    const QString program = QString::fromUtf8(bytes);
    if (const auto exec = mirtLoginExecValue(program)) {
        if (exec->contains(u'\n') || exec->contains(u'\r')) fuzzFail("a line break in Exec", bytes);
        const auto args = splitDesktopExec(*exec);
        if (!args || *args != QStringList{program, QStringLiteral("--minimized")}) {
            fuzzFail("Exec does not start exactly the program", bytes);
        }
        if (!mirtLoginEntryEnabled(mirtLoginEntryText(*exec))) fuzzFail("written entry reads off", bytes);
    }
    return 0;
}
