#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

class ChatComposer;
class ProviderContainer;
class ScreenshotTargetRegistry;
class QWidget;
struct ConversationView;
struct ScreenshotTarget;

// Files that reach the open conversation without the composer's own buttons: files dropped on
// the conversation's column (never in a read-only or locked room), shown by the drop layer while
// they hover, and finished screenshots, for which the pane is a target for its whole life. Both go
// through the composer's sendAttachments.
class ConversationDrops final : public QObject {
    Q_OBJECT
public:
    ConversationDrops(QWidget* pane, QWidget* zone, QWidget* layer, ChatComposer* composer,
                      const ConversationView& view, ProviderContainer& container, qint64 roomId);
    ~ConversationDrops() override;

    // Whether the zone takes drops now; switching off ends a hover.
    void setAccepting(bool accepting);
    // Ends a hover (the room was archived meanwhile); whether one was showing.
    bool endHover();
    bool hovering() const { return _hover; }

private:
    void onDrop(const QStringList& paths);
    static QCoro::Task<void> runDrop(QPointer<ConversationDrops> self, QStringList paths);
    bool screenshotCanSend() const;

    QPointer<QWidget> _pane;
    QWidget* _zone;
    QWidget* _layer;
    QPointer<ChatComposer> _composer;
    const ConversationView& _view;
    const qint64 _roomId;
    bool _hover = false;
    std::shared_ptr<ScreenshotTarget> _screenshotTarget;
    std::shared_ptr<ScreenshotTargetRegistry> _screenshotRegistry;
};
