// The members of the room information screen: the list with its tags and the remove buttons,
// adding people through the picker page, and a project room's members outside this server.
#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/group/add_members_page.h"
#include "features/room_info/room_info_rules.h"
#include "features/room_info/room_info_screen.h"
#include "features/room_info/room_info_view.h"
#include "features/room_info/room_info_widgets.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QSet>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The label gets no parent here; the layout it is later put into gives it one. context only serves
// to find the theme, so it must be a widget that already sits in the screen, not the new box or
// tile the label is meant for.
QLabel* memberLabel(const QString& text, AppTextStyle style, const QColor& colour, QWidget* context) {
    auto* label = new QLabel(text);
    label->setFont(AppTheme::of(context).font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QVBoxLayout* memberColumn(QWidget* box) {
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

}  // namespace

// Needs view.room to be set, as it is dereferenced untested. The box comes back without a parent,
// for the caller to place. Below the heading and the add tile stands just one of three things: the
// error with its retry button, the member rows, or a spinner.
QWidget* RoomInfoScreen::membersSection(const View& view) {
    const auto& c = AppTheme::of(this).colors;
    const auto& room = *view.room;
    auto* box = new QWidget;
    box->setObjectName(u"roomMembersSection"_s);
    auto* column = memberColumn(box);
    const qint64 count = roomMemberCountShown(room, view.members);
    column->addWidget(new RoomInfoSectionTitle(u"成員（%1）"_s.arg(count), box));
    // Without a detail the rights fall back on the viewer's role, so the add tile can show before
    // the members have loaded. It stays disabled until then, because addMembersFlow() works out
    // the free places and the people already present from the loaded members.
    const auto rights = roomInfoRights(room, view.firstLoad, view.detail ? &*view.detail : nullptr);
    if (rights.addMembers) {
        auto* add = new RoomInfoTile(u"person_add"_s, u"加入成員"_s, QString(), box);
        add->setObjectName(u"addMembersTile"_s);
        add->setEnabled(!view.busy && view.detail.has_value());
        connect(add, &QAbstractButton::clicked, this, &RoomInfoScreen::addMembers);
        column->addWidget(add);
    }
    // A failure is tested before the detail, so after a failed reload the error stands in place of
    // the rows even if an older detail is still held.
    if (view.failed) {
        auto* failed = new QWidget(box);
        auto* row = new QHBoxLayout(failed);
        row->setContentsMargins(16, 8, 16, 8);
        auto* text = memberLabel(u"載入成員失敗："_s + view.errorText, AppTextStyle::bodyMedium, c.error, this);
        text->setObjectName(u"membersError"_s);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        auto* retry = new QPushButton(u"重試"_s, failed);
        retry->setObjectName(u"membersRetry"_s);
        mirtStyleButton(retry, MirtButtonStyle::text);
        connect(retry, &QPushButton::clicked, this, [this] { reloadDetail(); });
        row->addWidget(retry);
        column->addWidget(failed);
    } else if (view.detail) {
        // The index is passed, not the member, since memberTile() uses it for both view.members
        // and view.memberStatuses. The two lists must therefore keep the same order.
        for (int i = 0; i < view.members.size(); ++i) column->addWidget(memberTile(view, i));
    } else {
        auto* spinner = new MirtSpinner(24, 3, box);
        spinner->setObjectName(u"membersLoading"_s);
        column->addSpacing(8);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addSpacing(8);
    }
    return box;
}

QWidget* RoomInfoScreen::memberTile(const View& view, int index) {
    const auto& c = AppTheme::of(this).colors;
    const auto& member = view.members.at(index);
    auto* tile = new QWidget;
    tile->setObjectName(u"memberTile_"_s + QString::number(member.id));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(12);
    auto* avatar = new MirtAvatar(member.name, member.avatar, 20, tile);
    // The status list may be shorter than the member list: value() then gives the status made from
    // the member's own user record. With five members and three statuses, indexes 3 and 4 use that
    // record. The status line below is read the same way, so avatar and text agree.
    avatar->setPresence(view.memberStatuses.value(index, MirtUserStatus::fromUser(member.user())).presence());
    row->addWidget(avatar);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    const QString name = member.id == view.myId ? member.name + u"（我）"_s : member.name;
    auto* nameLabel = memberLabel(name, AppTextStyle::bodyLarge, c.onSurface, this);
    nameLabel->setObjectName(u"memberName_"_s + QString::number(member.id));
    // Names are free text. Left to its default, QLabel would draw one that looks like HTML as rich
    // text.
    nameLabel->setTextFormat(Qt::PlainText);
    nameRow->addWidget(nameLabel, 0);
    // Owner and admin exclude each other, being values of one role, but the guest tag depends on a
    // separate flag and can stand beside either.
    if (member.role == MirtMemberRole::owner) nameRow->addWidget(new RoomInfoTag(u"擁有者"_s, true, tile));
    if (member.role == MirtMemberRole::admin) nameRow->addWidget(new RoomInfoTag(u"管理員"_s, true, tile));
    if (member.isGuest) nameRow->addWidget(new RoomInfoTag(u"訪客"_s, false, tile));
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    const auto status = view.memberStatuses.value(index, MirtUserStatus::fromUser(member.user()));
    texts->addWidget(memberLabel(mirtStatusLine(status), AppTextStyle::bodySmall, c.onSurfaceVariant, this));
    // The labels in texts and nameRow have had no parent until now. Joining texts to row, whose
    // parent widget is tile, makes tile the parent of them all, so they are deleted with it.
    row->addLayout(texts, 1);

    // The button is left out, not disabled, while the screen is busy or when the rules forbid
    // removing this member.
    if (!view.busy && canKickMember(*view.room, view.myId, member)) {
        auto* kickButton = new QToolButton(tile);
        kickButton->setObjectName(u"kickMember_"_s + QString::number(member.id));
        kickButton->setToolTip(u"移出群組"_s);
        kickButton->setAccessibleName(u"移出群組"_s);
        kickButton->setAutoRaise(true);
        kickButton->setCursor(Qt::PointingHandCursor);
        kickButton->setIconSize(QSize(22, 22));
        kickButton->setIcon(MirtIcons::icon(u"remove_circle_outline"_s, c.error));
        // member is captured by copy: the reference above points into the view's list, which need
        // not live as long as the button.
        connect(kickButton, &QToolButton::clicked, this, [this, member] { kick(member); });
        row->addWidget(kickButton);
    }
    return tile;
}

// Call it only with a detail loaded, as view.detail is dereferenced untested. These rows offer no
// removal and show no status.
QWidget* RoomInfoScreen::externalMembersSection(const View& view) {
    const auto& c = AppTheme::of(this).colors;
    const auto& external = view.detail->externalMembers;
    auto* box = new QWidget;
    box->setObjectName(u"roomExternalMembersSection"_s);
    auto* column = memberColumn(box);
    column->addWidget(new RoomInfoSectionTitle(u"外部成員（僅 Quillow）（%1）"_s.arg(external.size()), box));
    for (int i = 0; i < external.size(); ++i) {
        const auto& member = external.at(i);
        auto* tile = new QWidget(box);
        // The index keeps the object names apart when two members share a name. The name is filled
        // in by the last arg(), so a name containing "%1" is not taken for a place marker.
        tile->setObjectName(u"externalMember_%1_%2"_s.arg(i).arg(member.name));
        auto* row = new QHBoxLayout(tile);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(12);
        row->addWidget(new MirtAvatar(member.name, std::nullopt, 20, tile));
        auto* name = memberLabel(member.name, AppTextStyle::bodyLarge, c.onSurface, this);
        name->setTextFormat(Qt::PlainText);
        row->addWidget(name);
        if (member.isOwner) row->addWidget(new RoomInfoTag(u"擁有者"_s, true, tile), 0, Qt::AlignVCenter);
        row->addStretch(1);
        column->addWidget(tile);
    }
    return box;
}

// The screen goes in as a QPointer, which turns null if the screen is deleted while the flow waits
// for an answer.
void RoomInfoScreen::kick(const MirtMemberView& member) { mirtSpawn(kickFlow(this, member)); }

void RoomInfoScreen::addMembers() { mirtSpawn(addMembersFlow(this)); }

QCoro::Task<void> RoomInfoScreen::kickFlow(QPointer<RoomInfoScreen> self, MirtMemberView member) {
    if (!self || self->_busy) co_return;
    // Taken before the first wait and handed to current() after each one, which decides whether
    // the flow may still touch the screen. Any new co_await here needs the same check after it.
    const int generation = self->_generation;
    auto asking = confirm(self, u"confirmKickButton"_s, u"移出"_s,
                          u"確定要將「"_s + member.name + u"」移出群組嗎？"_s, u"移出成員"_s, true);
    const bool yes = co_await std::move(asking);
    if (!yes || !current(self, generation)) co_return;
    // The ids are copied out so that the request holds plain values and needs neither the screen
    // nor the member while it runs.
    const qint64 roomId = self->_roomId;
    const qint64 userId = member.id;
    auto running = run(self, u"移出成員"_s, [roomId, userId](std::shared_ptr<MirtChatRepository> repo) {
        // The inner lambda captures nothing and takes all it needs as parameters. A coroutine
        // copies its parameters into its own frame, but captures stay in the lambda object, which
        // here is a temporary gone before the request ends.
        return [](std::shared_ptr<MirtChatRepository> r, qint64 room, qint64 user) -> QCoro::Task<void> {
            auto removing = r->removeMember(room, user);
            co_await std::move(removing);
        }(std::move(repo), roomId, userId);
    });
    const bool ok = co_await std::move(running);
    // The rows are not edited in place; after a success the detail is read again and they are
    // built from that.
    if (ok && current(self, generation)) self->reloadDetail();
}

QCoro::Task<void> RoomInfoScreen::addMembersFlow(QPointer<RoomInfoScreen> self) {
    // The loaded detail is required, not just the room: with an empty member list the picker would
    // be told that nobody is present yet.
    if (!self || self->_busy || !self->_shown || !self->_shown->detail) co_return;
    const int generation = self->_generation;
    // This reference is used only before the first co_await. The screen may replace _shown during
    // a wait, so nothing after the picker may read view.
    const View& view = *self->_shown;
    const int places = roomAddMemberPlaces(*view.room, view.members);
    if (places <= 0) {
        mirtShowSnackBar(self, u"群組成員已達上限 %1 人"_s.arg(kRoomMaxMembers));
        co_return;
    }
    QSet<qint64> present;
    for (const auto& m : view.members) present.insert(m.id);
    auto* container = self->_container.get();
    if (!container) co_return;
    auto picking = AddMembersPage::open(self, *container, mirtClockOrSystem(self->_clock), std::move(present), places);
    const auto chosen = co_await std::move(picking);
    // Closing the picker without an answer and confirming with nobody chosen both end here, with
    // no request sent.
    if (!chosen || chosen->isEmpty() || !current(self, generation)) co_return;
    const qint64 roomId = self->_roomId;
    const QList<qint64> ids = *chosen;
    auto running = run(self, u"加入成員"_s, [roomId, ids](std::shared_ptr<MirtChatRepository> repo) {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 room, QList<qint64> users) -> QCoro::Task<void> {
            auto adding = r->addMembers(room, std::move(users));
            co_await std::move(adding);
        }(std::move(repo), roomId, ids);
    });
    const bool ok = co_await std::move(running);
    if (ok && current(self, generation)) self->reloadDetail();
}
