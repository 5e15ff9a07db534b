#pragma once

#include "features/chat/models/mirt_buzz.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>

// "🔔 已確認 2/5" under a buzzed message; highlighted once every target has answered. A tap
// shows who has answered.
class MirtBuzzBadge final : public QWidget {
    Q_OBJECT
public:
    MirtBuzzBadge(MirtBuzzView buzz, bool mine, std::function<QDateTime()> now, QWidget* parent = nullptr);

    QString text() const;
    bool isComplete() const;
    bool mine() const { return _mine; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MirtBuzzView _buzz;
    bool _mine;
    std::function<QDateTime()> _now;
};
