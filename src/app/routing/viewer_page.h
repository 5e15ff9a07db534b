#pragma once

#include "features/viewer/models/viewer_args.h"

#include <QtWidgets/QWidget>

#include <memory>

class MediaViewerScreen;
class ProviderContainer;
class WatchScope;

// The "/viewer" page: the media viewer with the actions that the arguments and the chat
// repository allow (rotate, send, following updated messages).
class ViewerPage : public QWidget {
    Q_OBJECT
public:
    ViewerPage(ProviderContainer& container, ViewerArgs args, QWidget* parent = nullptr);
    ~ViewerPage() override;

    MediaViewerScreen* viewer() const { return _viewer; }

private:
    void render();

    ViewerArgs _args;
    std::unique_ptr<WatchScope> _scope;
    MediaViewerScreen* _viewer = nullptr;
};
