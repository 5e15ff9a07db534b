#pragma once

#include "features/meeting/models/mirt_meeting_view.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

// "進行中・3 人", "進行中", "可重新開始", "已排程", "已結束", "已取消" or "未知".
QString meetingListStatusText(const MirtMeetingView& meeting);

// One meeting as a row of the meeting list: title, when, how long, who hosts, the bound chat room,
// the status with its flag icons, and the more button. A tap opens, a long press or the button
// asks for the row's actions.
class MeetingListTile final : public QWidget {
public:
    MeetingListTile(const MirtMeetingView& meeting, const QDateTime& now, const std::optional<QString>& roomLabel,
                    std::function<void()> onTap, std::function<void()> onMore, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> _onTap;
    std::function<void()> _onMore;
    bool _hover = false;
    bool _pressed = false;
};
