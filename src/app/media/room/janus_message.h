#pragma once

// One message from Janus's API, read from its text: what kind it is, which request it answers,
// which handle sent it, and the failure it reports (Janus's own or its plugin's). Outside input:
// anything missing or of the wrong type reads as empty.

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

struct JanusMessage {
    bool valid = false;   // a JSON object
    QString kind;         // "success", "error", "ack", "event", "webrtcup", "hangup", …
    QString transaction;  // empty for what Janus pushes on its own
    qint64 sender = 0;    // the handle, for events
    QString error;        // empty unless a failure
    QJsonObject whole;
};

JanusMessage janusReadMessage(const QByteArray& text);
