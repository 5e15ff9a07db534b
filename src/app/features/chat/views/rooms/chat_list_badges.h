#pragma once

#include "features/chat/views/rooms/chat_list_format.h"

#include <QtWidgets/QWidget>

// The chat list's badges as widgets, for views that are not painted lists (headers, bubbles,
// information screens). They draw exactly what the room tiles paint.

class MirtUnreadBadge final : public QWidget {
    Q_OBJECT
public:
    MirtUnreadBadge(qint64 count, bool quiet, bool mention, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MirtUnreadBadgeSpec _spec;
};

class MirtTemporaryRoomBadge final : public QWidget {
    Q_OBJECT
public:
    MirtTemporaryRoomBadge(bool archived, bool compact, QWidget* parent = nullptr);
    QString drawnText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _archived;
    bool _compact;
};

class QuillowBadge final : public QWidget {
    Q_OBJECT
public:
    explicit QuillowBadge(bool subtle, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _subtle;
};
