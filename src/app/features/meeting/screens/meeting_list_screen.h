#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
class ProviderContainer;
class QVBoxLayout;
class QToolButton;
class WatchScope;
struct MirtMeetingView;

// Where the meeting list leads: a router location to push ("/meet/<code>").
struct MeetingListNavigation {
    std::function<void(const QString& location)> push;
};

// The online meetings: of one chat room when a room id is given, else all of the user's with
// the meet rooms on top. Live, upcoming and ended groups; ended meetings can be hidden on this
// device and brought back. Meet-room polling runs only while this page is shown.
class MeetingListScreen final : public QWidget {
public:
    MeetingListScreen(ProviderContainer& container, std::optional<qint64> roomId, MeetingListNavigation navigation = {},
                      MirtClock* clock = nullptr, QWidget* parent = nullptr);
    ~MeetingListScreen() override;

    std::optional<qint64> roomId() const { return _roomId; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void syncRoomsPaused();
    void refresh();
    void confirmHideAll(QStringList entries);
    void hide(QStringList entries, QString text);
    void showActions(MirtMeetingView meeting);
    void confirmCancel(MirtMeetingView meeting);
    void open(const QString& location);

    ProviderContainer& _container;
    std::optional<qint64> _roomId;
    MeetingListNavigation _navigation;
    MirtClock* _clock;
    std::unique_ptr<WatchScope> _scope;
    QToolButton* _refreshButton = nullptr;
    QWidget* _body = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    bool _refreshing = false;
    bool _onstage = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
