#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// An Exec value read back as the freedesktop Desktop Entry rules say: the string value's escapes
// undone, then split into arguments at unquoted blanks (inside double quotes a backslash keeps
// `"`, backquote, `$` and `\` literal), then `%%` becomes `%`. None for a value those rules
// reject (an unknown escape, an open quote, a lone backslash, another field code).
inline std::optional<QStringList> splitDesktopExec(const QString& value) {
    QString raw;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            raw += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        const QChar e = value[i];
        if (e == u's') raw += u' ';
        else if (e == u'n') raw += u'\n';
        else if (e == u't') raw += u'\t';
        else if (e == u'r') raw += u'\r';
        else if (e == u'\\') raw += u'\\';
        else return std::nullopt;
    }
    QStringList args;
    QString current;
    bool inArg = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u' ') {
            if (inArg) args << current;
            current.clear();
            inArg = false;
        } else if (c == u'"') {
            inArg = true;
            for (++i;; ++i) {
                if (i == raw.size()) return std::nullopt;
                const QChar q = raw[i];
                if (q == u'"') break;
                if (q == u'\\') {
                    if (++i == raw.size()) return std::nullopt;
                    const QChar n = raw[i];
                    if (n != u'"' && n != u'`' && n != u'$' && n != u'\\') return std::nullopt;
                    current += n;
                } else {
                    current += q;
                }
            }
        } else {
            // Outside quotes these would need quoting; a writer never leaves them bare.
            if (c == u'\\' || c == u'`' || c == u'$' || c == u'\'') return std::nullopt;
            inArg = true;
            current += c;
        }
    }
    if (inArg) args << current;
    for (auto& arg : args) {
        QString out;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] != u'%') {
                out += arg[i];
            } else if (i + 1 < arg.size() && arg[i + 1] == u'%') {
                out += u'%';
                ++i;
            } else {
                return std::nullopt;
            }
        }
        arg = out;
    }
    return args;
}
