#pragma once

#include "features/chat/models/chat_message.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>

class ComposerHost;
class MirtComposerSender;
class QToolButton;
class QWidget;

// The composer's files and the attach menu: picked files and pictures, Control+V with an image,
// sending them in batches, and the menu's poll and buzz entries (the buzz itself is asked of
// whoever offers it).
class ComposerAttachments final : public QObject {
    Q_OBJECT
public:
    struct Buzz {
        std::function<bool()> offered;  // whether the menu lists "打訊息"
        std::function<void()> start;
    };

    // The attach button is made under parent; the frame places it.
    ComposerAttachments(ComposerHost& host, Buzz buzz, QWidget* parent);

    QToolButton* attachButton() const { return _attachButton; }

    // Sends files as messages: each within its size limit, images in groups of nine and other
    // files alone, the reply target on the first message that is queued. True only when every
    // file was within its limit and every message was queued. The app's own temporary files
    // that are not queued are deleted.
    QCoro::Task<bool> sendAttachments(QList<ChatLocalAttachment> attachments);
    // An attach-menu value: "paste" pastes the clipboard's image, "image" and "file" pick files,
    // "poll" opens the poll sheet, "buzz" starts the buzz.
    void attach(const QString& value);
    void openAttachMenu();
    // The clipboard's image is sent unless the clipboard holds text.
    void pasteImage();
    // Opens the poll sheet and queues the poll it gives.
    void createPoll();

private:
    static QCoro::Task<bool> runSendAttachments(QPointer<ComposerAttachments> self,
                                                std::shared_ptr<MirtComposerSender> sender, qint64 roomId,
                                                QList<ChatLocalAttachment> attachments);
    static QCoro::Task<void> runAttachMenu(QPointer<ComposerAttachments> self, QPoint at);
    static QCoro::Task<void> runAttach(QPointer<ComposerAttachments> self, QString value);
    static QCoro::Task<void> runKeyPaste(QPointer<ComposerAttachments> self);
    static QCoro::Task<void> runCreatePoll(QPointer<ComposerAttachments> self,
                                           std::shared_ptr<MirtComposerSender> sender, qint64 roomId);

    ComposerHost& _host;
    Buzz _buzz;
    QToolButton* _attachButton = nullptr;
    bool _attaching = false;
};
