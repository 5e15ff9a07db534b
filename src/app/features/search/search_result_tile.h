#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QDateTime>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <optional>

struct AppThemeData;
class QPainter;

// "HH:mm" on now's day, "M/d HH:mm" in now's year, else "yyyy/M/d"; both in local time. Empty
// for no time.
QString formatSearchResultTime(const std::optional<QDateTime>& time, const QDateTime& now);
// The text on one line; a first hit far into it is shown from 20 units before it, after "…".
QString searchSnippet(const QString& text, const QString& query);

// What one found message's row shows. Its keys are keyPrefix + "Result_" + id (the row) and
// keyPrefix + "Snippet_" + id (the snippet).
struct MirtSearchResultTile {
    static constexpr int height = 80;

    MirtMessageView message;
    QString query;
    QDateTime now;
    std::optional<QString> roomLabel;  // when results of several rooms are mixed
    QString keyPrefix;

    QString resultKey() const { return keyPrefix + QStringLiteral("Result_") + message.id; }
    QString snippetKey() const { return keyPrefix + QStringLiteral("Snippet_") + message.id; }
    // The heading: the room label, else the sender's name, else "（未知）".
    QString title() const;
    // Before the snippet: "<sender>：" when a room label heads the row and the sender has a name.
    QString senderPrefix() const;
    QRect snippetRect(const QRect& row) const;

    void paint(QPainter& painter, const QRect& row, const AppThemeData& theme, bool hovered) const;
};
