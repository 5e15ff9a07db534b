#pragma once

#include <QtCore/QString>

// One meeting's controller. Until the meeting subsystem gives it its work, it only keeps the
// notice it was asked to show.
class MirtMeetingController {
public:
    explicit MirtMeetingController(QString code) : _code(std::move(code)) {}
    virtual ~MirtMeetingController() = default;

    const QString& code() const { return _code; }
    // Tells the user to leave this meeting before opening another one.
    virtual void noticeOtherMeetingLink() {
        _notice = QStringLiteral("你正在會議中，請先離開目前的會議再加入其他會議");
    }
    const QString& notice() const { return _notice; }

private:
    QString _code;
    QString _notice;
};
