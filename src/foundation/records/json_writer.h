#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QCborValue>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include <vector>

// Streams compact JSON text in the order values are written, without building a tree.
// Non-ASCII text stays as is (UTF-8 in the result); quotes, backslashes, control characters and
// unpaired surrogates are escaped.
class MirtJsonWriter {
public:
    MirtJsonWriter() { _out.reserve(512); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QStringView name);

    void null();
    void value(bool v);
    void value(qint64 v);
    void value(int v) { value(static_cast<qint64>(v)); }
    void value(double v);
    void value(QStringView v);
    void value(const QString& v) { value(QStringView(v)); }
    void value(const QJsonValue& v);
    void value(const QCborValue& v);

    QByteArray toUtf8() const { return _out.toUtf8(); }
    const QString& text() const { return _out; }
    // Starts a new text, keeping the memory of the last one (one writer for many rows).
    void clear();

private:
    void separate();

    QString _out;
    std::vector<bool> _first;  // per open container: nothing written yet
    bool _afterKey = false;
};
