#pragma once

#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

// Every Qt log line while it lives, with every category switched on (over the environment's
// rules), for tests that check what may never reach a log. One at a time.
class LogCapture {
public:
    LogCapture() {
        current() = this;
        _previousHandler = qInstallMessageHandler(&LogCapture::capture);
        _previousFilter = QLoggingCategory::installFilter(&LogCapture::enableAll);
    }
    ~LogCapture() {
        QLoggingCategory::installFilter(_previousFilter);
        qInstallMessageHandler(_previousHandler);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void capture(QtMsgType, const QMessageLogContext&, const QString& line) {
        if (current()) current()->lines.append(line);
    }
    static void enableAll(QLoggingCategory* category) {
        for (const auto type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg}) category->setEnabled(type, true);
    }

    QtMessageHandler _previousHandler = nullptr;
    QLoggingCategory::CategoryFilter _previousFilter = nullptr;
};
