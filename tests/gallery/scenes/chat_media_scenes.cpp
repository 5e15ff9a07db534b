// Chat media and interactive cards: polls.
#include "core/config/theme/app_theme.h"
#include "features/chat/views/mirt_poll_card.h"
#include "gallery.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

MirtPollOption galleryPollOption(const QString& id, const QString& label, int voters, qint64 firstId = 10) {
    MirtPollOption o;
    o.id = id;
    o.label = label;
    for (int i = 0; i < voters; ++i) o.voters.append(MirtPollVoter{firstId + i, u"同事"_s + QString::number(firstId + i)});
    return o;
}

QCoro::Task<void> galleryNoAction(QList<QString>) { co_return; }
QCoro::Task<void> galleryNoText(QString) { co_return; }
QCoro::Task<void> galleryNoClose() { co_return; }

QWidget* galleryBubble(QWidget* content, const AppThemeData& theme, const QString& caption) {
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto* bubble = new QFrame;
    bubble->setObjectName(u"galleryBubble"_s);
    bubble->setStyleSheet(u"#galleryBubble { background: %1; border-radius: 16px; }"_s.arg(
        theme.colors.surfaceContainerLow.name()));
    auto* inner = new QVBoxLayout(bubble);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(content);
    auto* label = new QLabel(caption);
    label->setFont(theme.font(AppTextStyle::labelMedium));
    label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    l->addWidget(label);
    l->addWidget(bubble);
    l->addStretch(1);
    return column;
}

}  // namespace

GALLERY_SCENE(u"chat_media_polls"_s, QSize(1180, 480), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    const QDateTime now(QDate(2026, 3, 5), QTime(10, 30));
    auto* row = new QHBoxLayout(stage.root);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);
    const auto card = [&](MirtPollView poll, const QString& id) {
        MirtPollCardParams p;
        p.messageId = id;
        p.poll = std::move(poll);
        p.myUserId = 1;
        p.mayManage = true;
        p.now = [now] { return now; };
        p.onVote = galleryNoAction;
        p.onAddOption = galleryNoText;
        p.onClose = galleryNoClose;
        auto* c = new MirtPollCard(std::move(p), MirtClock::system());
        c->setFixedWidth(360);
        return c;
    };

    MirtPollView open;
    open.question = u"週五團隊聚餐要吃什麼？"_s;
    open.creatorId = 1;
    open.allowAdd = true;
    open.deadline = now.addDays(2).toString(Qt::ISODate);
    open.activityAt = now.addSecs(-600).toString(Qt::ISODate);
    open.options = {galleryPollOption(u"a"_s, u"火鍋"_s, 3), galleryPollOption(u"b"_s, u"燒肉"_s, 4, 20),
                    galleryPollOption(u"c"_s, u"義大利麵"_s, 1, 30)};
    row->addWidget(galleryBubble(card(open, u"p1"_s), theme, u"進行中・單選"_s));

    MirtPollView voted = open;
    voted.question = u"這週可以參加讀書會的時段（可複選）"_s;
    voted.multi = true;
    voted.deadline.reset();
    voted.options = {galleryPollOption(u"a"_s, u"週二晚上"_s, 2), galleryPollOption(u"b"_s, u"週三中午"_s, 0),
                     galleryPollOption(u"c"_s, u"週四晚上"_s, 3, 20)};
    voted.options[0].voters.append(MirtPollVoter{1, u"我"_s});
    voted.options[2].voters.append(MirtPollVoter{1, u"我"_s});
    voted.voterCount = 5;
    row->addWidget(galleryBubble(card(voted, u"p2"_s), theme, u"已投票・可複選"_s));

    MirtPollView closed = open;
    closed.question = u"新辦公室的會議室命名"_s;
    closed.closed = true;
    closed.allowAdd = false;
    closed.options = {galleryPollOption(u"a"_s, u"玉山"_s, 2), galleryPollOption(u"b"_s, u"阿里山"_s, 2, 20),
                      galleryPollOption(u"c"_s, u"合歡山"_s, 1, 30)};
    row->addWidget(galleryBubble(card(closed, u"p3"_s), theme, u"已結束・平手"_s));
    row->addStretch(1);
});
