// The kit's pull to refresh and character-limited fields.
#include "core/config/theme/app_theme.h"
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/fields/mirt_character_limit.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "foundation/async/completer.h"
#include "gallery.h"

#include <QtCore/QTimeZone>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

MirtRoomView galleryPullRoom(qint64 id, QString name, QString at, QString sender, QString text, int unread) {
    MirtRoomView r;
    r.id = id;
    r.type = MirtRoomType::group;
    r.name = std::move(name);
    r.memberCount = 6;
    // Copied here because the message below takes the same string by move. With the two swapped,
    // the room would get whatever the move left behind.
    r.lastMessageAt = at;
    r.unread = unread;
    MirtMessageView m;
    m.roomId = id;
    m.senderId = 2;
    m.senderName = std::move(sender);
    m.text = std::move(text);
    m.createdAt = std::move(at);
    r.lastMessage = m;
    return r;
}

// A short room list in a pull-to-refresh area whose refresh never ends while the picture is taken.
MirtPullToRefresh* galleryPullList(GalleryStage& stage, QWidget* parent) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* view = new MirtKeyedListView;
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setStyleSheet(u"QListView { background: %1; }"_s.arg(theme.colors.surface.name()));
    // A view does not take ownership of its model or delegate, so both are given the view as
    // parent and go with it.
    auto* model = new MirtRoomListModel(view);
    view->setItemDelegate(new MirtRoomTileDelegate(view));
    view->setModel(model);
    MirtRoomTileContext context;
    // A fixed time keeps the picture independent of the day it is taken. Against it, the first two
    // rooms spoke on the same UTC day and the last two on the day before.
    context.now = QDateTime(QDate(2026, 3, 10), QTime(18, 0), QTimeZone::utc());
    // The rooms' messages come from sender 2, so none of them is the user's own.
    context.myUserId = 1;
    model->setContext(context);
    model->setRooms({
        galleryPullRoom(1, u"產品研發部"_s, u"2026-03-10T17:42:00Z"_s, u"林雅婷"_s, u"明天早上十點開週會"_s, 3),
        galleryPullRoom(2, u"設計討論"_s, u"2026-03-10T16:05:00Z"_s, u"張志豪"_s, u"首頁新版已上傳"_s, 0),
        galleryPullRoom(3, u"春季活動籌備"_s, u"2026-03-09T21:00:00Z"_s, u"黃冠宇"_s, u"場地已確認 🎉"_s, 0),
        galleryPullRoom(4, u"公司閒聊"_s, u"2026-03-09T08:12:00Z"_s, u"小美"_s, u"有人要訂下午茶嗎"_s, 12),
    });
    // The completer is shared by the stage and the callback, and nothing here completes it. A
    // refresh that waits on its future therefore stays under way after this function has returned.
    auto pending = std::make_shared<Completer<void>>();
    stage.keep.push_back(pending);
    auto* pull = new MirtPullToRefresh(view, [pending] { return pending->future(); }, parent);
    return pull;
}

// Qt measures the angle in eighths of a degree, positive meaning away from the user. The point
// lies in the middle of the target's width, so the target must have its real size before this is
// called. Delivery is synchronous, which lets the event live on the stack.
void galleryWheelUp(QWidget* target, int angle) {
    const QPointF at(target->width() / 2.0, 40);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

}  // namespace

GALLERY_SCENE(u"ui_kit_pull_to_refresh"_s, QSize(720, 420), [](GalleryStage& stage) {
    auto* layout = new QHBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // Left: a pull on its way to the threshold; right: the refresh it started.
    auto* pulling = galleryPullList(stage, stage.root);
    auto* refreshing = galleryPullList(stage, stage.root);
    layout->addWidget(pulling);
    layout->addWidget(refreshing);
    // The size is set and the layout run by hand, because the scene has not been shown yet and the
    // wheel event below reads the viewport's width.
    stage.root->resize(720, 420);
    layout->activate();
    auto* list = pulling->findChild<MirtKeyedListView*>();
    // The event goes to the viewport, where a scroll area gets its wheel input. An ordinary wheel
    // notch is 120, so 100 is a little less than one.
    galleryWheelUp(list->viewport(), 100);
    refreshing->refresh();
});

GALLERY_SCENE(u"ui_kit_limited_fields"_s, QSize(520, 420), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    const auto caption = [&](const QString& text) {
        auto* label = new QLabel(text);
        label->setFont(theme.font(AppTextStyle::titleSmall));
        label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
        return label;
    };
    layout->addWidget(caption(u"會議名稱"_s));
    auto* name = new QLineEdit;
    name->setObjectName(u"meetingTitleField"_s);
    mirtStyleInput(name);
    name->setFont(theme.font(AppTextStyle::bodyLarge));
    // The limit of 100 is given again where the text is cut below; change both together.
    layout->addWidget(mirtLimitedField(name, 100));
    // A paste of more than a hundred characters, kept to the first hundred (the joined family and
    // the flag count one each).
    QString pasted = u"第一季產品規劃會議 👨‍👩‍👧‍👦🇹🇼 "_s;
    while (pasted.size() < 200) pasted += u"議程確認與分工、"_s;
    // The loop above counts UTF-16 units, not characters. The opening is 26 units but 13
    // characters, since the family takes 11 units and the flag 4. Twenty-two more pieces of 8 make
    // 202 units and 189 characters, still well past the limit of 100.
    name->setText(mirtLimitCharacters({}, pasted, pasted.size(), 100).text);
    // Setting the text leaves the cursor at the end, and the field would then show the tail of the
    // long title instead of its start with the emoji.
    name->setCursorPosition(0);
    layout->addSpacing(12);
    layout->addWidget(caption(u"會議說明"_s));
    auto* notes = new QPlainTextEdit(u"請各組先整理上季數據，\n會中討論第二季的優先順序。"_s);
    notes->setObjectName(u"meetingNotesField"_s);
    mirtStyleInput(notes);
    notes->setFont(theme.font(AppTextStyle::bodyLarge));
    notes->setFixedHeight(120);
    // This field shows the ordinary case: 25 characters, line break included, out of 500.
    layout->addWidget(mirtLimitedField(notes, 500));
    layout->addStretch(1);
});
