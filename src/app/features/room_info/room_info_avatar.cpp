// The group's picture: the editable avatar, the sheet of choices, the member pictures, and the
// screen's flow that picks, checks and sends a new picture.
#include "features/room_info/room_info_avatar.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/room_info/room_avatar_mime.h"
#include "features/room_info/room_avatar_picker.h"
#include "features/room_info/room_info_screen.h"
#include "features/room_info/room_info_view.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Half the side of the button: 2 * 44 gives 88 pixels. The camera mark of 28 then starts at 88 -
// 28 = 60 on both axes and ends flush with the lower right corner.
constexpr int kRoomAvatarRadius = 44;
constexpr int kRoomAvatarMark = 28;

// The dark ring and spinner over the picture while it uploads.
class RoomAvatarUploadRing final : public QWidget {
public:
    explicit RoomAvatarUploadRing(QWidget* parent) : QWidget(parent) {
        setObjectName(u"roomAvatarUploading"_s);
        // Presses pass through to the button that is this widget's parent, so the ring itself
        // takes no part in whether a click counts.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new MirtSpinner(32, 3, this);
        spinner->setColor(Qt::white);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 115));
        // The ellipse fills the widget, so it is a circle as long as the owner gives it a square.
        // RoomEditableAvatar gives it the same 88 by 88 area as the picture.
        p.drawEllipse(rect());
    }
};

// The small camera in a primary circle with a ring of the surface around it.
class RoomAvatarCameraMark final : public QWidget {
public:
    explicit RoomAvatarCameraMark(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kRoomAvatarMark, kRoomAvatarMark);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.surface, 2));
        // Qt disables children together with their parent, so setEnabled(false) on the button in
        // editableAvatar is enough to turn this circle to the outline colour.
        p.setBrush(isEnabled() ? c.primary : c.outline);
        // A pen of 2 straddles the path by 1 on each side. Pulling the rectangle in by 1 puts the
        // stroke between 0 and 2 at the left edge, so it is not cut off.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        const int icon = 16;
        // Centres the icon: (28 - 16) / 2 leaves 6 pixels on each side.
        const int at = (kRoomAvatarMark - icon) / 2;
        p.drawPixmap(QRect(at, at, icon, icon), MirtIcons::pixmap(u"camera_alt"_s, icon, c.onPrimary, devicePixelRatioF()));
    }
};

// One line of the picture sheet; the removal reads in the error colour.
class RoomAvatarSheetRow final : public QAbstractButton {
public:
    RoomAvatarSheetRow(const QString& key, const QString& icon, const QString& title, bool danger, QWidget* parent)
        : QAbstractButton(parent), _icon(icon), _danger(danger) {
        setObjectName(key);
        setText(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint when the pointer enters or leaves. Without it the underMouse() test in
        // paintEvent would show a stale highlight.
        setAttribute(Qt::WA_Hover);
    }
    // QAbstractButton draws nothing and has no layout here, so the row's height of 52 comes from
    // this hint.
    QSize sizeHint() const override { return {320, 52}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        if (underMouse() || hasFocus()) {
            QColor hover = c.onSurface;
            // Focus wins when the row is both focused and under the pointer, giving the stronger
            // tint of 0.10.
            hover.setAlphaF(hasFocus() ? 0.10 : 0.06);
            p.fillRect(rect(), hover);
        }
        const QColor ink = _danger ? c.error : c.onSurface;
        const int cy = height() / 2;
        // The icon is centred on the row: at a height of 52, cy is 26 and the icon runs from 14 to
        // 38.
        p.drawPixmap(QRect(24, cy - 12, 24, 24),
                     MirtIcons::pixmap(_icon, 24, _danger ? c.error : c.onSurfaceVariant, devicePixelRatioF()));
        p.setFont(theme.font(AppTextStyle::bodyLarge));
        p.setPen(ink);
        // 24 of margin, 24 of icon and 16 of gap. A row 320 wide leaves 320 - 64 - 24 = 232 pixels
        // for the title.
        const int left = 64;
        p.drawText(QRect(left, 0, width() - left - 24, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString _icon;
    bool _danger;
};

// A member with a picture: the picture and the name; the whole row chooses.
class RoomAvatarMemberRow final : public QAbstractButton {
public:
    RoomAvatarMemberRow(const MirtMemberView& member, QWidget* parent) : QAbstractButton(parent) {
        setObjectName(u"avatarMember-"_s + QString::number(member.id));
        // The text is set on the button but not painted by it; the label further down shows the
        // name.
        setText(member.name);
        setAccessibleName(member.name);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        const auto& theme = AppTheme::of(parent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 6, 24, 6);
        row->setSpacing(16);
        auto* avatar = new MirtAvatar(member.name, member.avatar, 20, this);
        // Without this the picture would be the widget under the pointer, and the press is meant
        // to land on the row. The name label below gets the same treatment.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(avatar);
        auto* name = new QLabel(member.name, this);
        // A name is chosen by a user. Plain text shows characters such as "<b>" as typed, where
        // QLabel would otherwise guess at rich text.
        name->setTextFormat(Qt::PlainText);
        name->setFont(theme.font(AppTextStyle::bodyLarge));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(name, 1);
    }
    QSize sizeHint() const override { return {320, 56}; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The picture and name are child widgets that paint themselves, so the row has work here
        // just for the highlight behind them.
        if (!underMouse() && !hasFocus()) return;
        QPainter p(this);
        QColor hover = AppTheme::of(this).colors.onSurface;
        hover.setAlphaF(hasFocus() ? 0.10 : 0.06);
        p.fillRect(rect(), hover);
    }
};

// Makes the empty column that both sheets fill. Callers add their rows through content->layout(),
// so the layout has to be installed before this returns.
QWidget* roomAvatarSheetColumn(const QString& key, QWidget* parent) {
    auto* content = new QWidget(parent);
    content->setObjectName(key);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    return content;
}

}  // namespace

RoomEditableAvatar::RoomEditableAvatar(const MirtRoomView& room, bool uploading, QWidget* parent)
    : QAbstractButton(parent), _uploading(uploading) {
    setObjectName(u"roomAvatarButton"_s);
    setAccessibleName(u"更換群組頭像"_s);
    setToolTip(u"更換群組頭像"_s);
    setCursor(Qt::PointingHandCursor);
    const int side = 2 * kRoomAvatarRadius;
    setFixedSize(side, side);
    _avatar = new MirtAvatar(room.name, room.avatar, kRoomAvatarRadius, this);
    _avatar->setObjectName(u"roomInfoAvatar"_s);
    _avatar->setIcon(u"group"_s);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setGeometry(0, 0, side, side);
    // Siblings stack in the order they are created: the picture, then this ring, then the camera
    // mark on top. Creating them in another order would let the ring cover the mark or the picture
    // cover the ring.
    _overlay = new RoomAvatarUploadRing(this);
    _overlay->setGeometry(0, 0, side, side);
    // The upload state is fixed here. Showing another state takes a new button, which is what
    // editableAvatar builds on each call.
    _overlay->setVisible(uploading);
    auto* mark = new RoomAvatarCameraMark(this);
    mark->move(side - kRoomAvatarMark, side - kRoomAvatarMark);
}

QSize RoomEditableAvatar::sizeHint() const { return {2 * kRoomAvatarRadius, 2 * kRoomAvatarRadius}; }

void RoomEditableAvatar::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    // Keyboard focus shows as a ring just inside the circle.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AppTheme::of(this).colors.primary, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

QCoro::Task<std::optional<RoomAvatarAction>> askRoomAvatarAction(QWidget* context, bool withMembers,
                                                                 bool withRemove) {
    if (!context) co_return std::nullopt;
    // The sheet hangs on the top-level window rather than on the context. After the wait below
    // nothing touches the context, so it may be gone by then.
    QWidget* window = context->window();
    auto* content = roomAvatarSheetColumn(u"avatarSheet"_s, window);
    MirtBottomSheetSpec spec;
    spec.key = u"avatarBottomSheet"_s;
    auto* sheet = new MirtBottomSheet(window, content, spec);
    auto add = [&](const QString& key, const QString& icon, const QString& title, RoomAvatarAction action,
                   bool danger) {
        auto* row = new RoomAvatarSheetRow(key, icon, title, danger, content);
        // The sheet is the connection's context object, so the raw pointer in the lambda cannot be
        // used once the sheet is destroyed. The action travels as an int inside the QVariant and
        // is cast back after the wait.
        QObject::connect(row, &QAbstractButton::clicked, sheet, [sheet, action] { sheet->finish(QVariant(int(action))); });
        content->layout()->addWidget(row);
    };
    add(u"avatarFromGallery"_s, u"image_outlined"_s, u"選擇圖片檔"_s, RoomAvatarAction::gallery, false);
    if (withMembers) add(u"avatarFromMember"_s, u"account_circle"_s, u"使用成員頭像"_s, RoomAvatarAction::member, false);
    if (withRemove) add(u"avatarRemove"_s, u"delete_outline"_s, u"移除頭像"_s, RoomAvatarAction::remove, true);
    auto waiting = sheet->open();
    const auto picked = co_await std::move(waiting);
    // An empty result means the sheet closed without a row being chosen.
    if (!picked) co_return std::nullopt;
    co_return static_cast<RoomAvatarAction>(picked->toInt());
}

// Works as askRoomAvatarAction does, but the rows report an index. The candidates are taken by
// value, so the coroutine holds its own list while the sheet is open and the index still fits it
// afterwards, even if the room's members change meanwhile.
QCoro::Task<std::optional<MirtMemberView>> askRoomAvatarMember(QWidget* context, QList<MirtMemberView> candidates) {
    if (!context || candidates.isEmpty()) co_return std::nullopt;
    QWidget* window = context->window();
    auto* content = roomAvatarSheetColumn(u"avatarMemberSheet"_s, window);
    MirtBottomSheetSpec spec;
    spec.key = u"avatarMemberBottomSheet"_s;
    // Multiplies before dividing, as 6 / 10 alone is 0 in integers. A window 800 high gives 480.
    spec.maxHeight = window->height() * 6 / 10;
    auto* sheet = new MirtBottomSheet(window, content, spec);
    for (int i = 0; i < candidates.size(); ++i) {
        auto* row = new RoomAvatarMemberRow(candidates[i], content);
        QObject::connect(row, &QAbstractButton::clicked, sheet, [sheet, i] { sheet->finish(QVariant(i)); });
        content->layout()->addWidget(row);
    }
    auto waiting = sheet->open();
    const auto picked = co_await std::move(waiting);
    if (!picked) co_return std::nullopt;
    const int index = picked->toInt();
    // The index comes back through a QVariant, so its range is checked before it reaches the list.
    if (index < 0 || index >= candidates.size()) co_return std::nullopt;
    co_return candidates[index];
}

// ---- The screen's flow ----

QWidget* RoomInfoScreen::editableAvatar(const View& view) {
    // The room is dereferenced without a check, so the caller must have one in the view. The
    // button is created without a parent, and the caller has to place it in a layout or otherwise
    // take ownership.
    auto* avatar = new RoomEditableAvatar(*view.room, view.avatarUploading);
    // No action while another runs.
    avatar->setEnabled(!view.busy);
    connect(avatar, &QAbstractButton::clicked, this, &RoomInfoScreen::changeAvatar);
    return avatar;
}

// The click handler returns at once and the flow runs on as a spawned task. It gets a guarded
// pointer, since the screen can be closed while a sheet or the picker is open.
void RoomInfoScreen::changeAvatar() { mirtSpawn(changeAvatarFlow(this)); }

// Asks for an action, then takes one of three ways: clear the picture, copy a member's, or pick
// and check a file. The generation recorded at the start is compared through current() after each
// sheet and after the picker, before the screen is touched again.
QCoro::Task<void> RoomInfoScreen::changeAvatarFlow(QPointer<RoomInfoScreen> self) {
    if (!self || self->_busy || !self->_shown || !self->_shown->room) co_return;
    const int generation = self->_generation;
    auto* container = self->_container.get();
    if (!container) co_return;
    // Read before the first wait, while the container is known to exist. A null picker matters
    // just for the gallery choice and is tested there, so the other two choices still work without
    // one.
    const auto picker = container->read(roomAvatarPickerProvider);
    // The later requests capture this copy instead of reading the screen, so they go to the room
    // that was shown at the click.
    const qint64 roomId = self->_roomId;
    // A missing address and an empty one both count as having no picture, and the removal row is
    // then left out. The members below are filtered by the same rule.
    const bool hasPicture = !self->_shown->room->avatar.value_or(QString()).isEmpty();
    QList<MirtMemberView> candidates;
    for (const auto& m : self->_shown->members) {
        if (!m.avatar.value_or(QString()).isEmpty()) candidates.append(m);
    }
    auto asking = askRoomAvatarAction(self, !candidates.isEmpty(), hasPicture);
    const auto action = co_await std::move(asking);
    if (!action || !current(self, generation)) co_return;

    if (*action == RoomAvatarAction::remove) {
        // Removal goes straight to run() and not through uploadAvatar, so the page is busy without
        // the upload ring.
        auto running = run(self, u"移除頭像"_s, [roomId](std::shared_ptr<MirtChatRepository> repo) {
            // The inner lambda captures nothing and receives everything as parameters. Parameters
            // are copied into the coroutine's frame, while captures live in the lambda object,
            // which may be destroyed before the coroutine ends. The two requests further down are
            // built the same way for the same reason.
            return [](std::shared_ptr<MirtChatRepository> r, qint64 id) -> QCoro::Task<void> {
                MirtUpdateRoomBody body;
                // The field is set to null explicitly; the rest of the body keeps its defaults.
                body.avatar = nullptr;
                auto updating = r->updateRoom(id, std::move(body));
                co_await std::move(updating);
            }(std::move(repo), roomId);
        });
        co_await std::move(running);
        co_return;
    }

    if (*action == RoomAvatarAction::member) {
        auto choosing = askRoomAvatarMember(self, candidates);
        const auto member = co_await std::move(choosing);
        if (!member || !current(self, generation)) co_return;
        const qint64 userId = member->id;
        // No bytes leave this device here, yet the request uses uploadAvatar so that the ring
        // shows as it does for a file.
        auto sending = uploadAvatar(self, [roomId, userId](std::shared_ptr<MirtChatRepository> repo) {
            return [](std::shared_ptr<MirtChatRepository> r, qint64 id, qint64 user) -> QCoro::Task<void> {
                auto setting = r->setRoomAvatarFromMember(id, user);
                co_await std::move(setting);
            }(std::move(repo), roomId, userId);
        });
        co_await std::move(sending);
        co_return;
    }

    if (!picker) co_return;
    std::optional<RoomAvatarImage> image;
    // The outcome is stored and shown after the try block. That way one current() check covers
    // success, refusal and failure, and no message appears on a screen that has moved on.
    std::exception_ptr failure;
    std::optional<QString> refusal;
    try {
        auto picking = picker->pick(self);
        image = co_await std::move(picking);
    } catch (const MirtUploadRejected& rejected) {
        // A rejection brings its own text for the user, so it is shown as it is. Other exceptions
        // go through showMirtError with the name of the step.
        refusal = rejected.message();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!current(self, generation)) co_return;
    if (refusal) {
        showMirtMessage(self, *refusal);
        co_return;
    }
    if (failure) {
        showMirtError(self, u"選擇圖片"_s, failure);
        co_return;
    }
    // Neither a picture nor an error: the flow ends quietly.
    if (!image) co_return;
    // The type is worked out from the content and not from a file name, so a renamed file is
    // judged by what it holds. This runs before the size check, so a large file of the wrong type
    // gets the message about the type.
    const auto mime = roomAvatarMimeOf(image->bytes);
    if (!mime) {
        showMirtMessage(self, u"頭像只支援 JPEG、PNG、WebP 圖片"_s);
        co_return;
    }
    // The limit itself is allowed; one byte more is refused.
    if (image->bytes.size() > kRoomAvatarMaxBytes) {
        showMirtMessage(self, roomAvatarTooLargeText());
        co_return;
    }
    // QByteArray shares its data, so this copy and the ones captured below do not duplicate the
    // picture in memory.
    const QByteArray bytes = image->bytes;
    const QString type = *mime;
    auto sending = uploadAvatar(self, [roomId, bytes, type](std::shared_ptr<MirtChatRepository> repo) {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 id, QByteArray b, QString t) -> QCoro::Task<void> {
            auto uploading = r->uploadRoomAvatar(id, std::move(b), std::move(t));
            co_await std::move(uploading);
        }(std::move(repo), roomId, bytes, type);
    });
    co_await std::move(sending);
}

// Wraps run() with the flag that puts the ring over the picture. Both ways of setting a picture
// use it, and each passes its request as the action.
QCoro::Task<void> RoomInfoScreen::uploadAvatar(QPointer<RoomInfoScreen> self, Action action) {
    if (!self) co_return;
    const int generation = self->_generation;
    // Set before the runner draws the page busy, so that one redraw shows both.
    self->_avatarUploading = true;
    auto running = run(self, u"更換頭像"_s, std::move(action));
    co_await std::move(running);
    // The screen may have been closed or moved on during the request. In that case it is not
    // touched any more.
    if (!current(self, generation)) co_return;
    self->_avatarUploading = false;
    // The flag changed after run() finished, so a further redraw is needed to build the button
    // without its ring.
    self->render();
}
