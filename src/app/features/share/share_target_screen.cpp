/*
 * Builds the page once, then keeps it current through render(), which reads the pending share and
 * the room list and runs again on a watched change, on typing in the search field and when sending
 * starts. A press on a tile goes through pick() to ask(), which waits for the confirm dialog, and
 * on to send(), which posts the attachments group by group. _sending ties these together: once
 * set, pick() and close() do nothing and the tiles are disabled. Both coroutines are static and
 * hold the page by QPointer, because it can be destroyed while they wait.
 */
#include "features/share/share_target_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/pages/mirt_back_guard.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "core/widgets/pages/mirt_route_visibility.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/files/mirt_attachment_rules.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/share/share_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// One room to send to: its avatar and name; a press picks it.
class ShareRoomTile final : public QAbstractButton {
public:
    ShareRoomTile(const MirtRoomView& room, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName(u"shareRoomTile_"_s + QString::number(room.id));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(room.name);
        setMinimumHeight(60);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 8, 16, 8);
        layout->setSpacing(14);
        auto* avatar = new MirtAvatar(room.name, room.avatar, 20, this);
        if (room.type != MirtRoomType::direct) avatar->setIcon(u"group"_s);
        // Avatar and label let the mouse through, so that hover and press reach the button under
        // them.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(avatar);
        auto* name = new QLabel(this);
        name->setFont(AppTheme::of(this).font(AppTextStyle::bodyLarge));
        // A label inside a button takes the button's text colour otherwise.
        name->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(this).colors.onSurface.name()));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setMinimumWidth(0);
        // With the Ignored policy a long name cannot force the row wider than the list; elide()
        // cuts it to the width the layout gives.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _name = name;
        _text = room.name;
        layout->addWidget(name, 1);
        // The label has not been laid out yet, so this is a first cut; resizeEvent() repeats it
        // with the real width.
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Qt gives a resize to the widget's layout before this handler, so elide() already sees
        // the label's new width.
        QAbstractButton::resizeEvent(event);
        elide();
    }
    void paintEvent(QPaintEvent*) override {
        // Only the hover and press highlight is painted here, as the avatar and name are child
        // widgets. A disabled tile shows none, even with the pointer over it.
        if (!isEnabled() || !(underMouse() || isDown())) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor hover = AppTheme::of(this).colors.onSurface;
        hover.setAlphaF(isDown() ? 0.12F : 0.06F);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(rect().adjusted(8, 2, -8, -2), 12, 12);
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        // The highlight depends on underMouse(), so entering and leaving must each ask for a
        // repaint.
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    void elide() {
        // Never cuts for less than 40 pixels, which keeps some of the name while the label is
        // still very narrow.
        const int width = std::max(40, _name->width());
        // Cuts from the full name in _text, not from the label's own text, so a tile that grows
        // gets the lost letters back.
        _name->setText(_name->fontMetrics().elidedText(_text, Qt::ElideRight, width));
    }

    QLabel* _name;
    QString _text;
};

// The context widget only supplies the theme. The label has no parent yet, and the caller must put
// it in a layout that gives it one.
QLabel* shareLabel(const QString& key, AppTextStyle style, const QColor& colour, QWidget* context) {
    auto* label = new QLabel;
    label->setObjectName(key);
    label->setFont(AppTheme::of(context).font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The summary on at most two lines, the rest cut with an ellipsis.
QString shareTwoLines(const QString& text, const QFontMetrics& metrics, int width) {
    // Text that fits stays on one line. A width of zero or less leaves it uncut, since there is
    // nothing to measure against.
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) return text;
    QString first;
    qsizetype i = 0;
    while (i < text.size() && metrics.horizontalAdvance(first + text.at(i)) <= width) first += text.at(i++);
    // The first line is filled character by character, without regard to words. With a width of
    // 100 and 10 pixels a character, 25 characters give 10 on the first line, and the other 15 are
    // cut to fit 100 with the ellipsis.
    return first + u'\n' + metrics.elidedText(text.mid(i), Qt::ElideRight, width);
}

// Archived and official rooms are dropped before sorting and searching, so no search text can
// bring them up.
QList<MirtRoomView> shareCandidates(const QList<MirtRoomView>& rooms, const QString& search) {
    QList<MirtRoomView> open;
    for (const auto& room : rooms) {
        if (!room.archivedAt && !room.official) open.append(room);
    }
    return filterMirtRooms(sortMirtRooms(open), search);
}

}  // namespace

ShareTargetScreen::ShareTargetScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"shareTargetScreen"_s);
    const auto& c = AppTheme::of(this).colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = mirtPageBar(u"傳送到…"_s, [this] { close(); });
    // The bar's button is found by its object name, so this has to come before the rename on the
    // next line.
    _close = bar->findChild<QToolButton*>(u"pageBackButton"_s);
    _close->setObjectName(u"shareClose"_s);
    _close->setIcon(MirtIcons::icon(u"close"_s));
    _close->setAccessibleName(u"取消"_s);
    mirtSetTooltip(_close, u"取消"_s);
    layout->addWidget(bar);

    auto* items = new QWidget;
    auto* itemsLayout = new QHBoxLayout(items);
    itemsLayout->setContentsMargins(20, 4, 20, 4);
    itemsLayout->setSpacing(10);
    auto* clip = new QLabel;
    clip->setPixmap(MirtIcons::pixmap(u"attach_file"_s, 20, c.primary, devicePixelRatioF()));
    itemsLayout->addWidget(clip, 0, Qt::AlignTop);
    _summary = shareLabel(u"shareSummary"_s, AppTextStyle::bodyLarge, c.onSurface, this);
    _summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    itemsLayout->addWidget(_summary, 1);
    layout->addWidget(items);

    _skipped = shareLabel(u"shareSkipped"_s, AppTextStyle::bodySmall, c.error, this);
    // The left margin lines this text up with the summary above: 20 for the margin, 20 for the
    // clip icon and 10 for the gap make 50.
    _skipped->setContentsMargins(50, 0, 20, 4);
    _skipped->setWordWrap(true);
    layout->addWidget(_skipped);

    auto* fieldBox = new QWidget;
    auto* fieldLayout = new QVBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(16, 8, 16, 8);
    _field = new QLineEdit;
    _field->setObjectName(u"shareRoomSearch"_s);
    mirtStyleInput(_field);
    _field->setPlaceholderText(u"搜尋聊天室"_s);
    _field->addAction(MirtIcons::icon(u"search"_s), QLineEdit::LeadingPosition);
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        _search = text;
        render();
    });
    fieldLayout->addWidget(_field);
    layout->addWidget(fieldBox);

    _progress = new QProgressBar;
    _progress->setObjectName(u"shareSending"_s);
    // An equal minimum and maximum of 0 make Qt show a busy bar without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _progress->hide();
    layout->addWidget(_progress);

    _stack = new QStackedWidget;
    _loading = new QWidget;
    _loading->setObjectName(u"shareRoomsLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new MirtSpinner(32, 3, _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);
    _note = shareLabel(u"shareRoomNote"_s, AppTextStyle::bodyLarge, c.onSurfaceVariant, this);
    _note->setAlignment(Qt::AlignCenter);
    _note->setWordWrap(true);
    _note->setContentsMargins(32, 32, 32, 32);
    _stack->addWidget(_note);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"shareRoomList"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(scroll);
    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    _rows = new QVBoxLayout(canvas);
    _rows->setContentsMargins(0, 4, 0, 12);
    _rows->setSpacing(0);
    // This stretch keeps a short list at the top and must stay the last item: renderRooms()
    // inserts the tiles before it and never removes it.
    _rows->addStretch(1);
    scroll->setWidget(canvas);
    _listPage = scroll;
    _stack->addWidget(_listPage);
    layout->addWidget(_stack, 1);

    // While the items go to the outbox, the back action stays here.
    new MirtRoutePageBackTaker(this, [this] { return _sending; });

    // Comes after all the widgets, because render() fills them, and before the first render(),
    // which reads through _scope.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

ShareTargetScreen::~ShareTargetScreen() = default;

void ShareTargetScreen::render() {
    const MirtPendingShare pending = _scope->watch(mirtPendingShareProvider);
    _summaryText = mirtShareSummary(pending.attachments);
    showSummary();
    _skipped->setVisible(pending.skipped >= 1);
    _skipped->setText(u"另有 "_s + QString::number(pending.skipped) + u" 個項目無法讀取或超過限制，已略過"_s);
    _progress->setVisible(_sending);
    _close->setEnabled(!_sending);

    const auto rooms = _scope->watch(mirtRoomsProvider);
    // A list is looked for before an error, so a state that holds both shows the rooms.
    if (const auto list = rooms.valueOrNull()) {
        const auto shown = shareCandidates(*list, _search);
        if (shown.isEmpty()) {
            // An empty result has two meanings: without search text there is no room to offer,
            // with it nothing matched.
            _note->setText(_search.isEmpty() ? u"還沒有聊天室"_s : u"找不到符合「"_s + _search + u"」的聊天室"_s);
            _stack->setCurrentWidget(_note);
        } else {
            renderRooms(shown);
            _stack->setCurrentWidget(_listPage);
        }
    } else if (rooms.hasError()) {
        _note->setText(u"載入聊天室失敗："_s + mirtErrorText(rooms.error()));
        _stack->setCurrentWidget(_note);
    } else {
        _stack->setCurrentWidget(_loading);
    }
    // Done on each render and after renderRooms(), which returns early for an unchanged list.
    // Tiles built while sending are disabled here too.
    for (auto* tile : _listPage->findChildren<ShareRoomTile*>()) tile->setEnabled(!_sending);
}

void ShareTargetScreen::showSummary() {
    // Margins, icon and gap take 20 + 20 + 10 + 20 = 70 pixels, and 90 leaves some slack: a page
    // 400 wide gives the text 310. _summaryText stays whole, so each resize cuts afresh.
    _summary->setText(shareTwoLines(_summaryText, _summary->fontMetrics(), std::max(0, width() - 90)));
}

void ShareTargetScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showSummary();
}

void ShareTargetScreen::renderRooms(const QList<MirtRoomView>& rooms) {
    // Keeps the tiles when the list is the same, for example when only _sending changed.
    // _shownOnce tells "nothing drawn yet" from an empty _shown.
    if (_shownOnce && rooms == _shown) return;
    _shownOnce = true;
    _shown = rooms;
    while (_rows->count() > 1) {
        // takeAt() hands over the layout item but does not delete its widget, so both are deleted
        // here.
        auto* item = _rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (const auto& room : rooms) {
        auto* tile = new ShareRoomTile(room);
        // The room is captured by value, so the handler does not depend on _shown, which the next
        // list replaces.
        connect(tile, &QAbstractButton::clicked, this, [this, room] { pick(room); });
        _rows->insertWidget(_rows->count() - 1, tile);
    }
}

void ShareTargetScreen::close() {
    if (_sending) return;
    auto* container = _container.get();
    if (!container || container->isDisposed()) return;
    // Discards the pending share before navigating, while the container is known to be there.
    container->notifier(mirtPendingShareProvider)->discard();
    mirtPopOrChats(*container);
}

void ShareTargetScreen::pick(const MirtRoomView& room) {
    if (_sending) return;
    // ask() takes the room by value: pick() returns at the first wait, and a reference could then
    // outlive its room.
    mirtSpawn(ask(QPointer<ShareTargetScreen>(this), room), u"share pick"_s);
}

QCoro::Task<void> ShareTargetScreen::ask(QPointer<ShareTargetScreen> self, MirtRoomView room) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container || container->isDisposed()) co_return;
    const QString summary = mirtShareSummary(container->read(mirtPendingShareProvider).attachments);
    MirtConfirmSpec spec;
    spec.title = u"傳送到「"_s + room.name + u"」？"_s;
    spec.message = summary;
    spec.actionLabel = u"傳送"_s;
    spec.key = u"shareConfirm"_s;
    spec.actionKey = u"shareConfirmSend"_s;
    auto asking = MirtConfirmDialog::confirm(self, spec);
    const MirtDialogResult answer = co_await std::move(asking);
    // The page may have gone or begun another send while the dialog was open, so self is tested
    // again before _sending is read through it.
    if (answer != MirtDialogResult::yes || !self || self->_sending) co_return;
    auto sending = send(self, room);
    co_await std::move(sending);
}

QCoro::Task<void> ShareTargetScreen::send(QPointer<ShareTargetScreen> self, MirtRoomView room) {
    // A copy of the handle, so that the container can still be checked after the page is gone.
    const ProviderContainerHandle handle = self ? self->_container : ProviderContainerHandle();
    auto* container = handle.get();
    if (!container || container->isDisposed()) co_return;
    auto repository = container->read(mirtChatRepositoryProvider);
    // Leaving here, before _sending is set, keeps the page usable.
    if (!repository) co_return;
    // Set for good: the page is left at the end.
    self->_sending = true;
    self->render();
    // What the end of the send needs is fetched before the first wait; from here on the page
    // itself is not touched again.
    const QPointer<MirtSnackBarHost> snackHost(MirtSnackBarHost::nearest(self));
    const auto router = container->read(mirtShareRouterProvider);
    const auto pending = container->notifier(mirtPendingShareProvider);
    // A copy of the list, taken before handOff() and used for the grouping below.
    const QList<ChatLocalAttachment> attachments = pending->state().attachments;
    pending->handOff(attachments);

    QStringList errors;
    QList<ChatLocalAttachment> failed;
    const auto groups = mirtAttachmentBatches(attachments);
    // Groups go out one at a time and in order, and an ordinary failure does not stop the rest. If
    // the second of three throws, the first and third are still sent and only the second lands in
    // failed. If it throws MirtChatDisposed, the second and third both land there, without an
    // error text.
    for (qsizetype i = 0; i < groups.size(); ++i) {
        try {
            MirtSendRequest request;
            request.attachments = groups[i];
            auto sent = repository->send(room.id, std::move(request));
            co_await std::move(sent);
        } catch (const MirtChatDisposed&) {
            // Signed out meanwhile: nothing more goes out, and nothing is left to tell.
            for (qsizetype j = i; j < groups.size(); ++j) failed += groups[j];
            break;
        } catch (...) {
            const auto error = std::current_exception();
            errors.append(mirtErrorText(error));
            failed += groups[i];
            reportChatError(error, {}, u"送出分享內容失敗"_s);
        }
    }
    // Covers only the groups that did not go through; files of the sent groups are left alone.
    pending->deleteFiles(failed);
    // The container may have been disposed during the waits, and then there is no room to open and
    // no message to show.
    if (auto* now = handle.get(); !now || now->isDisposed()) co_return;
    // The room opens even when some or all groups failed; the errors follow as a snack bar.
    if (router && router->openRoom) router->openRoom(room.id);
    // Three groups failing with the same text give one line, not three.
    errors.removeDuplicates();
    if (!errors.isEmpty() && snackHost) snackHost->show(MirtSnackBarSpec(errors.join(u'\n'), true));
}
