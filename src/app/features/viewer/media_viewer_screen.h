#pragma once

#include "core/widgets/placeholder_page.h"
#include "features/chat/models/mirt_message.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>

#include <functional>
#include <optional>

// What the media viewer is given; an empty function or none means the viewer offers no such
// action.
struct MediaViewerParams {
    QList<MirtFileRef> files;
    int index = 0;
    std::optional<QString> messageId;
    std::optional<QHash<QString, QString>> fileMessageIds;
    std::function<QCoro::Task<void>(QString fileId, int degrees)> rotate;
    std::function<bool(const MirtFileRef&)> canRotateFile;
    std::optional<Stream<MirtMessageView>> messageUpdates;
    std::function<QCoro::Task<void>(QByteArray bytes, QString fileName)> send;
};

// The media viewer. Stands in until the image tools subsystem builds it.
class MediaViewerScreen : public MirtPlaceholderPage {
public:
    explicit MediaViewerScreen(MediaViewerParams params, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MediaViewerScreen"), parent),
          _params(std::move(params)) {
        setDetail(QStringLiteral("files=") + QString::number(_params.files.size()) +
                  QStringLiteral(" index=") + QString::number(_params.index));
    }
    const MediaViewerParams& params() const { return _params; }

private:
    MediaViewerParams _params;
};
