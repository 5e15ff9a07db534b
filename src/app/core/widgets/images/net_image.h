#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtImageLoader;
class QBuffer;
class QMovie;

// A picture from an address, scaled to cover the widget (kept in proportion, overflow cut) and
// turned by quarter turns clockwise. A new address keeps the current picture until the new one
// is ready. An animated picture plays. A failure shows a box with "檔案已過期" for an expired
// link (HTTP 410) and "無法載入" otherwise; an overlay shows nothing while loading or failed,
// leaving the picture beneath it in view. There is no retry: a new address loads anew.
class MirtNetImage : public QWidget {
    Q_OBJECT
public:
    enum class Status { empty, loading, ready, failed };

    MirtNetImage(MirtImageLoader& loader, QWidget* parent = nullptr);
    ~MirtNetImage() override;

    // decodeWidth: pixel width to decode at (0: as stored).
    void setSource(const QUrl& url, int decodeWidth = 0);
    QUrl source() const { return _url; }
    void setQuarterTurns(int turns);
    int quarterTurns() const { return _turns; }
    void setOverlay(bool overlay);
    bool overlay() const { return _overlay; }

    Status status() const { return _status; }
    // The picture shown now (the current frame of an animation); null when none.
    QImage picture() const;
    bool isAnimated() const { return _movie != nullptr; }
    // The HTTP status of the last failure, when it had one.
    std::optional<int> errorStatus() const { return _errorStatus; }
    bool isExpired() const { return _status == Status::failed && _errorStatus == 410; }

Q_SIGNALS:
    void statusChanged(MirtNetImage::Status status);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<MirtNetImage> self, quint64 generation, QUrl url,
                                 int decodeWidth);
    void present(const QImage& image, const QByteArray& animated);
    void fail(std::optional<int> status);
    void setStatus(Status status);
    void stopMovie();

    MirtImageLoader& _loader;
    QUrl _url;
    int _decodeWidth = 0;
    int _turns = 0;
    bool _overlay = false;
    quint64 _generation = 0;
    Status _status = Status::empty;
    std::optional<int> _errorStatus;
    QImage _image;
    QMovie* _movie = nullptr;
    QBuffer* _movieBytes = nullptr;
};
