#include "desktop_entry_text.h"

#include <QtCore/QHash>
#include <QtCore/QList>

using namespace Qt::StringLiterals;

namespace {

bool desktopEntryRefusedChar(QChar c) {
    if (c.category() == QChar::Other_Control) return true;  // C0, DEL and C1
    if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) return true;
    if (c.isSurrogate()) return false;  // judged in pairs below
    return c == QChar::ReplacementCharacter;  // a name that did not decode
}

}  // namespace

std::optional<QString> mirtLoginExecValue(const QString& program) {
    if (!program.startsWith(u'/')) return std::nullopt;
    for (qsizetype i = 0; i < program.size(); ++i) {
        const QChar c = program.at(i);
        if (desktopEntryRefusedChar(c)) return std::nullopt;
        if (c.isHighSurrogate()) {
            if (i + 1 >= program.size() || !program.at(i + 1).isLowSurrogate()) return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    // Quoting: the characters the Exec rules reserve inside quotes get a backslash.
    QString quoted = u"\""_s;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // The string value's escaping comes on top (a literal backslash ends up as four), and a
    // per cent sign would start a field code.
    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\') {
            value += u"\\\\"_s;
        } else if (c == u'%') {
            value += u"%%"_s;
        } else {
            value += c;
        }
    }
    return value + u" --minimized"_s;
}

QByteArray mirtLoginEntryText(const QString& execValue) {
    QString text = u"[Desktop Entry]\n"
                   u"Type=Application\n"
                   u"Name=Velkin\n"
                   u"Exec="_s + execValue + u"\n"
                   u"Icon=velkin\n"
                   u"StartupWMClass="_s + kVelkinWindowClass + u"\n"
                   u"Terminal=false\n"
                   u"X-GNOME-Autostart-enabled=true\n"_s;
    return text.toUtf8();
}

bool mirtLoginEntryEnabled(const QByteArray& text) {
    bool inMainGroup = false;
    bool sawMainGroup = false;
    QHash<QByteArray, QByteArray> keys;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            // Only the first "[Desktop Entry]" group counts; a repeated one is not another.
            inMainGroup = !sawMainGroup && line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.indexOf('=');
        if (equals <= 0) continue;
        keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys.value("Type") == "Application" && keys.value("Hidden") != "true" &&
           keys.value("X-GNOME-Autostart-enabled") != "false";
}
