/*
 * Shows a searchable list of people with the chosen ones as chips above it, and reports each
 * change to its owner. Search text passes through _query, whose callback runs watchQuery(); that
 * opens a fresh WatchScope, and render() watches the candidates through it and builds the rows. A
 * tap on a row or a chip's remove button goes through toggle() to emitSelection(), which keeps the
 * new selection in _local, redraws and calls the owner, who makes it final with setSelected().
 * render() also fills _outside, from which emitSelection() works out the outside people.
 */
#include "features/group/member_picker.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/fields/mirt_settled_query.h"
#include "core/widgets/lists/mirt_list_state.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/friends/friend_providers.h"
#include "features/group/picker_candidates.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A row's key is this prefix and the user id, and the tap handler reads the id back from it:
// "memberPickTile_42" gives 42.
const QString kPickTilePrefix = u"memberPickTile_"_s;

// Returns the text as stored; the chip's label and the row's title pass it through
// mirtSafeDisplayText() before showing it.
QString pickerDisplayName(const MirtUserView& user) {
    return user.name.isEmpty() ? user.email : user.name;
}

// A chosen person: avatar, name and a remove control, on a rounded tonal pill.
class MemberChip final : public QWidget {
public:
    MemberChip(const MirtUserView& user, std::function<void()> remove, QWidget* parent = nullptr)
        : QWidget(parent) {
        setObjectName(u"selectedMemberChip_"_s + QString::number(user.id));
        const auto& theme = AppTheme::of(this);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(6);
        const QString name = pickerDisplayName(user);
        layout->addWidget(new MirtAvatar(name, user.avatar, 12, this));
        auto* label = new QLabel(this);
        label->setFont(theme.font(AppTextStyle::labelLarge));
        // The text is cut to 160 pixels as measured in the label's font, so the font has to be set
        // before this line.
        label->setText(label->fontMetrics().elidedText(mirtSafeDisplayText(name), Qt::ElideRight, 160));
        layout->addWidget(label);
        auto* close = new QToolButton(this);
        close->setObjectName(u"selectedMemberChipRemove_"_s + QString::number(user.id));
        close->setIcon(MirtIcons::icon(u"close"_s));
        close->setIconSize(QSize(16, 16));
        close->setFixedSize(22, 22);
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        close->setAccessibleName(u"移除"_s);
        mirtSetTooltip(close, u"移除"_s);
        connect(close, &QToolButton::clicked, this, std::move(remove));
        layout->addWidget(close);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A theme may come without a secondary container colour; the surface variant then fills
        // the pill.
        p.setBrush(c.secondaryContainer.isValid() ? c.secondaryContainer : c.surfaceVariant);
        // A radius of half the height makes the ends round: 15 for a chip 30 high. The half-pixel
        // inset keeps the smoothed edge inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
};

// The chips' area: as tall as its chips up to a limit, then it scrolls.
class MemberChipsArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        // Wrapped chips have no fixed height, so it is asked for at the viewport's present width.
        // heightForWidth() can answer -1, which the lower bound on the next line turns into 0.
        const int inner = widget() ? widget()->heightForWidth(viewport()->width()) : 0;
        return {QScrollArea::sizeHint().width(), std::min(MemberPicker::kChipsMaxHeight, std::max(0, inner))};
    }
    // The minimum height equals the wanted one, so the layout cannot squeeze the chips when space
    // is short; the zero width lets the picker become narrow.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // The chips wrap anew at another width, and so does the height wanted.
    void resizeEvent(QResizeEvent* event) override {
        const bool widthChanged = event->size().width() != event->oldSize().width();
        QScrollArea::resizeEvent(event);
        // A change of height alone leaves the hint as it was, so a new layout is requested only
        // when the width differs.
        if (widthChanged) updateGeometry();
    }
};

}  // namespace

MemberPicker::MemberPicker(ProviderContainer& container, MirtClock& clock, MemberPickerParams params,
                           QWidget* parent)
    : QWidget(parent), _container(container.handle()), _params(std::move(params)),
      _query(clock, kDebounceMs, [this] { watchQuery(); }) {
    setObjectName(u"memberPicker"_s);
    const auto& theme = AppTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _chipsArea = new MemberChipsArea(this);
    _chipsArea->setObjectName(u"selectedMembers"_s);
    _chipsArea->setFrameShape(QFrame::NoFrame);
    _chipsArea->setWidgetResizable(true);
    _chipsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_chipsArea);
    _chips = new QWidget;
    _chipsLayout = new MirtWrapLayout(_chips, 6, 6);
    _chipsLayout->setContentsMargins(16, 8, 16, 0);
    _chipsArea->setWidget(_chips);
    // QScrollArea::setWidget() turns background filling on for the widget it receives, so filling
    // is switched off after that call, not before.
    _chipsArea->viewport()->setAutoFillBackground(false);
    _chips->setAutoFillBackground(false);
    layout->addWidget(_chipsArea);

    auto* fieldBox = new QWidget(this);
    auto* fieldLayout = new QVBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(16, 8, 16, 4);
    fieldLayout->setSpacing(4);
    _field = new QLineEdit(fieldBox);
    _field->setObjectName(u"memberSearchField"_s);
    mirtStyleInput(_field);
    _field->setPlaceholderText(u"搜尋成員"_s);
    _field->addAction(MirtIcons::icon(u"search"_s), QLineEdit::LeadingPosition);
    // textChanged also reports text set by code, not just typing, so the query follows the field
    // in either case.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) { _query.edited(text); });
    fieldLayout->addWidget(_field);
    _count = new QLabel(fieldBox);
    _count->setObjectName(u"memberPickerCount"_s);
    _count->setFont(theme.font(AppTextStyle::bodySmall));
    _count->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    fieldLayout->addWidget(_count);
    layout->addWidget(fieldBox);

    // The notice sits outside the stack, so it can be shown together with a usable list when only
    // the friends failed to load.
    _friendsError = new QWidget(this);
    _friendsError->setObjectName(u"pickerFriendsError"_s);
    auto* noticeLayout = new QHBoxLayout(_friendsError);
    noticeLayout->setContentsMargins(16, 2, 8, 2);
    auto* noticeText = new QLabel(u"好友名單載入失敗，目前只列出通訊錄"_s, _friendsError);
    noticeText->setObjectName(u"pickerFriendsErrorText"_s);
    noticeText->setWordWrap(true);
    noticeText->setFont(theme.font(AppTextStyle::bodySmall));
    noticeText->setStyleSheet(u"color: %1;"_s.arg(theme.colors.error.name()));
    noticeLayout->addWidget(noticeText, 1);
    auto* noticeRetry = new QPushButton(u"重試"_s, _friendsError);
    noticeRetry->setObjectName(u"pickerFriendsRetry"_s);
    mirtStyleButton(noticeRetry, MirtButtonStyle::text);
    connect(noticeRetry, &QPushButton::clicked, this, [this] {
        // Only the friends are invalidated here; the retry of the list state below invalidates the
        // candidates as well.
        if (auto* c = _container.get()) c->invalidate(friendsProvider);
    });
    noticeLayout->addWidget(noticeRetry);
    _friendsError->hide();
    layout->addWidget(_friendsError);

    _stack = new QStackedWidget(this);
    _state = new MirtListState(u"memberPicker"_s, [this] {
        auto* c = _container.get();
        if (!c) return;
        c->invalidate(friendsProvider);
        // The query is read when retry is pressed, so it is the current search that is reloaded,
        // not the one at construction.
        c->invalidate(mirtPickerCandidatesProvider(_query.query()));
    }, this);
    // This text and the button after it belong to one state only, that of a user without friends;
    // showState() in render() shows or hides them together.
    _noFriends = new QLabel(u"你還沒有好友，先加好友才能邀請"_s, _state);
    _noFriends->setObjectName(u"pickerNoFriends"_s);
    _noFriends->setAlignment(Qt::AlignCenter);
    _noFriends->setWordWrap(true);
    _noFriends->setFont(theme.font(AppTextStyle::bodyLarge));
    _noFriends->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    _state->addBelow(_noFriends);
    _goFriends = new QPushButton(u"加好友"_s, _state);
    _goFriends->setObjectName(u"pickerGoFriends"_s);
    _goFriends->setIcon(MirtIcons::icon(u"person_add"_s));
    mirtStyleButton(_goFriends, MirtButtonStyle::filled);
    connect(_goFriends, &QPushButton::clicked, this, [this] {
        auto* c = _container.get();
        const auto nav = c ? c->read(mirtPageNavigatorProvider) : nullptr;
        if (nav && nav->push) nav->push(u"/friends/add"_s);
    });
    _state->addBelow(_goFriends, Qt::AlignHCenter);
    _list = new MirtPeopleListView(u"memberPickerList"_s);
    mirtUseThinScrollBars(_list);
    connect(_list, &MirtPeopleListView::tapped, this, [this](const QString& row, const QString& part, QPoint) {
        // A tap on a named part of a row, or on a row with another kind of key, is not a choice.
        if (!part.isEmpty() || !row.startsWith(kPickTilePrefix)) return;
        // Looking the id up in _shown limits choices to people whom render() has listed; an
        // unknown id is ignored.
        const auto it = _shown.constFind(row.mid(kPickTilePrefix.size()).toLongLong());
        if (it != _shown.constEnd()) toggle(*it);
    });
    _stack->addWidget(_state);
    _stack->addWidget(_list);
    layout->addWidget(_stack, 1);

    renderSelection();
    // Creates the first scope and draws the list; until then render() would return at once for
    // lack of a scope.
    watchQuery();
}

MemberPicker::~MemberPicker() = default;

// Does not call onChanged, so an owner can call it from inside that callback without starting a
// loop.
void MemberPicker::setSelected(QList<MirtUserView> selected) {
    _params.selected = std::move(selected);
    _local.reset();
    renderSelection();
    render();
}

void MemberPicker::toggle(const MirtUserView& user) {
    QList<MirtUserView> next = current();
    const auto sameId = [&user](const MirtUserView& u) { return u.id == user.id; };
    // A person already chosen is removed before the limit is looked at, so removing still works
    // when the selection is full.
    if (std::any_of(next.begin(), next.end(), sameId)) {
        next.removeIf(sameId);
    } else if (next.size() >= _params.maxCount) {
        // With a limit of 499 and 499 chosen, one more person brings this message, and the
        // selection and the owner's copy stay as they were.
        showMirtMessage(this, u"最多只能選擇 "_s + QString::number(_params.maxCount) + u" 位成員"_s);
        return;
    } else {
        next.append(user);
    }
    // The person passed in may be a reference into _shown, which render() clears during this call,
    // so it must not be used afterwards.
    emitSelection(std::move(next));
}

void MemberPicker::emitSelection(QList<MirtUserView> selection) {
    // Stored and drawn before the owner is told, so the tap shows at once and the picker is
    // already consistent if the owner calls back into it.
    _local = selection;
    renderSelection();
    render();
    // The owner's callback may destroy the picker, for example by closing its page. Guarding it
    // here lets the next step stop before it touches a member.
    const QPointer<MemberPicker> self(this);
    if (_params.onChanged) _params.onChanged(selection);
    if (!self || !_params.onExternalChanged) return;
    QList<MirtUserView> outside;
    for (const auto& u : selection) {
        // _outside keeps what earlier searches taught it, so a person chosen under one query is
        // still recognised after the list has moved on to another. An id with no entry is not
        // reported as outside.
        if (_outside.value(u.id, false)) outside.append(u);
    }
    _params.onExternalChanged(outside);
}

// A new scope for each query, so the candidates of the query left behind are released.
void MemberPicker::watchQuery() {
    auto* container = _container.get();
    if (!container) return;
    _scope = std::make_unique<WatchScope>(this, *container, [this] { render(); });
    // A fresh scope watches nothing yet; render() makes its watches, and without this call no
    // later change would reach the picker.
    render();
}

// The chips in selection order, made once per person; the count under the field.
void MemberPicker::renderSelection() {
    const auto& selection = current();
    // Three people chosen with a limit of 499 read "已選 3／499 位".
    _count->setText(u"已選 "_s + QString::number(selection.size()) + u"／"_s +
                    QString::number(_params.maxCount) + u" 位"_s);
    while (_chipsLayout->count() > 0) delete _chipsLayout->takeAt(0);
    // The loop above deleted layout items, not widgets: the chips live on in _chipOf and can be
    // placed again in the new order.
    QHash<qint64, QWidget*> kept;
    for (const auto& user : selection) {
        if (kept.contains(user.id)) continue;
        // Taking a chip out of _chipOf leaves there only the ones no longer needed. With chips 1,
        // 2, 3 and a selection of 3, 1, 4, chips 3 and 1 are reused, 4 is made, and 2 remains to
        // be removed below.
        QWidget* chip = _chipOf.take(user.id);
        if (!chip) {
            const QPointer<MemberPicker> self(this);
            chip = new MemberChip(user, [self, user] {
                if (self) self->toggle(user);
            }, _chips);
        }
        kept.insert(user.id, chip);
        _chipsLayout->addWidget(chip);
        // A child created after its parent became visible stays hidden until it is shown.
        chip->show();
    }
    for (QWidget* gone : std::as_const(_chipOf)) {
        gone->hide();
        // Removal often starts in the click handler of this very chip, so deletion waits for the
        // event loop; deleting it directly would destroy the button while its signal is still
        // being delivered.
        gone->deleteLater();
    }
    _chipOf = std::move(kept);
    _chipsArea->setVisible(!selection.isEmpty());
    // The area's size hint depends on its chips, so the layout has to be told that the old answer
    // no longer holds.
    _chipsArea->updateGeometry();
}

void MemberPicker::render() {
    auto* container = _container.get();
    if (!container || !_scope) return;
    // All watches are made before the returns further down, so a change in any of them leads back
    // here even while an error or the spinner is showing.
    const auto result = _scope->watch(mirtPickerCandidatesProvider(_query.query()));
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    const bool staff = _scope->watch(mirtIsStaffProvider);
    // Only whether loading the friends failed matters here, so the watch selects that flag rather
    // than the list.
    const bool friendsFailed =
        _scope->watch(friendsProvider, [](const AsyncValue<QList<MirtFriendView>>& v) { return v.hasError(); });
    const auto me = _scope->watch(authProvider, [](const AsyncValue<AuthState>& s) { return mirtSelectedUserId(s); });
    _friendsError->setVisible(staff && friendsFailed);

    if (const auto candidates = result.valueOrNull()) {
        QList<MirtUserView> users;
        users.reserve(candidates->size());
        for (const auto& c : *candidates) {
            users.append(c.user);
            // Recorded for every candidate, including those left out of the rows below, since
            // emitSelection() may need the answer for any chosen person.
            _outside.insert(c.user.id, !c.isStaff);
        }
        if (users != _seeded) {
            // Stored before seed() is called: seeding can change the presence map watched above
            // and bring render() back here, and the comparison then finds the same people and does
            // not seed again.
            _seeded = users;
            container->notifier(mirtPresenceMapProvider)->seed(users);
        }
    }
    const auto showState = [this](bool spinning, const QString& text, bool retry, bool noFriends) {
        _state->setState(spinning, text, retry);
        _noFriends->setVisible(noFriends);
        _goFriends->setVisible(noFriends);
        _stack->setCurrentWidget(_state);
    };
    // An error takes over the view only when there is nothing to show. If a reload fails while
    // earlier candidates are still held, the list stays.
    if (result.hasError() && !result.hasValue()) {
        showState(false, u"載入成員失敗："_s + mirtErrorText(result.error()), true, false);
        return;
    }
    const auto candidates = result.valueOrNull();
    // Neither a value nor an error means the first load is still running, so the spinner is shown.
    if (!candidates) {
        showState(true, {}, false, false);
        return;
    }
    // A set makes the test for the check mark quick for each row, however many people are chosen.
    QSet<qint64> chosen;
    for (const auto& u : current()) chosen.insert(u.id);
    QList<MirtPeopleRow> rows;
    rows.reserve(candidates->size());
    // Rebuilt along with the rows, so a tap is matched against the people of this list and not
    // those of an earlier search.
    _shown.clear();
    for (const auto& c : *candidates) {
        const auto& user = c.user;
        // The user and the excluded people are never offered. While the user's own id is unknown,
        // only the exclusions apply.
        if ((me && user.id == *me) || _params.excludeIds.contains(user.id)) continue;
        _shown.insert(user.id, user);
        const auto status = mirtStatusOf(user, statuses);
        rows.append({.kind = MirtPeopleRow::Kind::person,
                     .key = kPickTilePrefix + QString::number(user.id),
                     .title = mirtSafeDisplayText(pickerDisplayName(user)),
                     .subtitle = user.email.isEmpty() ? QString() : mirtSafeDisplayText(user.email),
                     .avatar = user.avatar,
                     .presence = status.presence(),
                     .checked = chosen.contains(user.id),
                     .tag = c.isStaff ? QString() : u"外部"_s});
    }
    if (rows.isEmpty()) {
        const auto& query = _query.query();
        // The hint to add friends needs a non-staff user, no search and no candidates even before
        // filtering. A user whose two friends are both in excludeIds has two candidates and no
        // rows, and so gets "沒有可加入的成員" instead.
        if (!staff && candidates->isEmpty() && !query) {
            showState(false, {}, false, true);
        } else {
            // A search for "amy" without a match reads "找不到符合「amy」的人". Neither text offers a
            // retry, as loading itself succeeded.
            showState(false, query ? u"找不到符合「"_s + *query + u"」的人"_s : u"沒有可加入的成員"_s, false, false);
        }
        return;
    }
    _list->setRows(std::move(rows));
    // Set on each successful pass, because an earlier one may have left the spinner, an error or
    // an empty text in front.
    _stack->setCurrentWidget(_list);
}
