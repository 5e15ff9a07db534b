#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

// Small builders for the rule tests: messages with just the fields a case needs.

inline QDateTime utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

inline MirtMessageView ruleMessage(const QString& id, qint64 sender = 1,
                                   MirtMessageKind kind = MirtMessageKind::text,
                                   const QString& createdAt = QStringLiteral("2024-05-01T08:00:00Z")) {
    MirtMessageView m;
    m.id = id;
    m.roomId = 9;
    m.senderId = sender;
    m.senderName = QStringLiteral("寄件者");
    m.kind = kind;
    m.text = QStringLiteral("hello ") + id;
    m.createdAt = createdAt;
    return m;
}

inline MirtFileRef ruleFile(const QString& id, std::optional<qint64> rotation = std::nullopt,
                            std::optional<qint64> rotationVer = std::nullopt,
                            MirtFileKind kind = MirtFileKind::image) {
    MirtFileRef f;
    f.id = id;
    f.kind = kind;
    f.name = id + QStringLiteral(".png");
    f.mime = QStringLiteral("image/png");
    f.rotation = rotation;
    f.rotationVer = rotationVer;
    f.url = QStringLiteral("/files/") + id;
    return f;
}

inline MirtTodoView ruleTodo(const QString& setAt, std::optional<QString> doneAt = std::nullopt) {
    MirtTodoView t;
    t.setAt = setAt;
    t.setBy = 1;
    t.doneAt = std::move(doneAt);
    return t;
}

// The very same list data (non-empty lists only: empty ones may share nothing at all).
template <class T>
bool sameData(const QList<T>& a, const QList<T>& b) {
    return !a.isEmpty() && a.constData() == b.constData();
}

// A record copy that still shares its lists with the original: what a rule returns when it
// answers its input unchanged. At least one list must be non-empty to tell.
inline bool sameMessage(const MirtMessageView& a, const MirtMessageView& b) {
    if (!(a == b) || (a.files.isEmpty() && a.reactions.isEmpty())) return false;
    return (a.files.isEmpty() || sameData(a.files, b.files)) &&
           (a.reactions.isEmpty() || sameData(a.reactions, b.reactions));
}
