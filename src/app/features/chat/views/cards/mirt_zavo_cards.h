#pragma once

#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_zavo.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/subscription.h"

#include <QtWidgets/QWidget>

#include <memory>

class MirtZavoCardStore;
class QVBoxLayout;

// The icon name of a project-item type (a paw, a house, scissors, a receipt, a document).
QString mirtZavoTypeIcon(MirtZavoRefType type);

// The picture of a project item: its photo, else the icon of its type.
class MirtZavoThumb final : public QWidget {
    Q_OBJECT
public:
    MirtZavoThumb(const MirtZavoCard& card, int side, std::shared_ptr<MirtImageFactory> images,
                  QWidget* parent = nullptr);
    // One picture per item, whatever signature its address carries.
    static QString cacheKey(const MirtZavoCard& card);
    bool showsPhoto() const { return !_photo.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> fetch(QPointer<MirtZavoThumb> self, std::shared_ptr<MirtImageFactory> images, QUrl url,
                                   QString key);
    MirtZavoCard _card;
    QImage _photo;
};

// One item's preview; a click opens its page.
class MirtZavoCardView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 256;
    MirtZavoCardView(const MirtZavoCard& card, int width, std::shared_ptr<MirtImageFactory> images,
                     MirtUrlOpenerFn openUrl, QString zavoBase, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MirtZavoCard _card;
    MirtUrlOpenerFn _openUrl;
    QString _zavoBase;
};

struct MirtZavoCardsInput {
    QString text;
    int width = 300;
    QList<MirtMention> mentions;
    QList<MirtInlineEmojiRef> inlineEmojis;
    QList<MirtZavoRef> zavoRefs;
    QString zavoBase;
};

// The cards under a sent message: the cached cards of the text's references, at most three. No
// store (project features off) shows and fetches nothing.
class MirtZavoCards final : public QWidget {
    Q_OBJECT
public:
    MirtZavoCards(MirtZavoCardsInput input, std::shared_ptr<MirtZavoCardStore> store,
                  std::shared_ptr<MirtImageFactory> images, MirtUrlOpenerFn openUrl, QWidget* parent = nullptr);

    QStringList shownKeys() const;

private:
    void refresh();

    MirtZavoCardsInput _input;
    QList<MirtZavoCardRef> _lookups;
    std::shared_ptr<MirtZavoCardStore> _store;
    std::shared_ptr<MirtImageFactory> _images;
    MirtUrlOpenerFn _openUrl;
    Subscription _listening;
    QVBoxLayout* _layout = nullptr;
    QStringList _shown;
};
