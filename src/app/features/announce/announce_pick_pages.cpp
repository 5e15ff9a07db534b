/*
 * Two full-page pickers, one for rooms and one for users, that edit their own copy of a selection
 * and hand it back only when the user confirms. Each open() puts a picker into a MirtFullPage,
 * waits for that page to finish and returns the new selection or nothing. The room picker builds
 * its own rows from the watched rooms, while the user picker leaves the list to MemberPicker and
 * mirrors its selection. In both, _chosen is the state behind the title and the result.
 */
#include "features/announce/announce_pick_pages.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/mirt_list_state.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/announce/models/mirt_announce.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/group/member_picker.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One room: check box, avatar, name and member count; a click anywhere toggles it.
class AnnounceGroupRow final : public QWidget {
public:
    AnnounceGroupRow(const MirtRoomView& room, bool checked, std::function<void()> toggle, QWidget* parent)
        : QWidget(parent), _toggle(std::move(toggle)) {
        setObjectName(u"announceGroupRow_"_s + QString::number(room.id));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves it, which paintEvent() relies
        // on because it reads underMouse().
        setAttribute(Qt::WA_Hover);
        const auto& theme = AppTheme::of(parent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(12);
        auto* box = new QCheckBox(this);
        box->setObjectName(u"announceGroupCheck_"_s + QString::number(room.id));
        box->setChecked(checked);
        // The box only displays the choice. Mouse events pass through it to the row, and without
        // focus the keyboard cannot flip it, so it cannot drift away from the page's _chosen.
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->setFocusPolicy(Qt::NoFocus);
        row->addWidget(box);
        auto* avatar = new MirtAvatar(room.name, room.avatar, 20, this);
        avatar->setIcon(u"groups"_s);
        row->addWidget(avatar);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* name = new QLabel(this);
        name->setTextFormat(Qt::PlainText);
        name->setFont(theme.font(AppTextStyle::bodyLarge));
        // Shortened once to a fixed 360 pixels, so a long name cannot force the row, and with it
        // the scrolled content, to grow wider.
        name->setText(QFontMetrics(name->font()).elidedText(room.name, Qt::ElideRight, 360));
        text->addWidget(name);
        auto* count = new QLabel(QString::number(room.memberCount) + u" 位成員"_s, this);
        count->setFont(theme.font(AppTextStyle::bodySmall));
        QPalette pal = count->palette();
        pal.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
        count->setPalette(pal);
        text->addWidget(count);
        row->addLayout(text, 1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the row cancels the click. The callback can replace all rows, this one
        // included, so nothing may be done with the row's state after it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _toggle) _toggle();
    }
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter p(this);
        QColor hover = AppTheme::of(this).colors.onSurface;
        hover.setAlphaF(0.05);
        p.fillRect(rect(), hover);
    }

private:
    std::function<void()> _toggle;
};

QPushButton* announceDoneButton(QWidget* bar, const QString& key) {
    auto* done = new QPushButton(u"完成"_s, bar);
    done->setObjectName(key);
    mirtStyleButton(done, MirtButtonStyle::text);
    mirtPageBarLayout(bar)->addWidget(done);
    return done;
}

// The title label mirtPageBar made.
QLabel* announceBarTitle(QWidget* bar) {
    // Takes the first label that has text, so the bar needs its title set before this call. Gives
    // null when there is none, which the callers check before using it.
    for (auto* label : bar->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) return label;
    }
    return nullptr;
}

}  // namespace

AnnounceGroupPickPage::AnnounceGroupPickPage(ProviderContainer& container, QList<MirtRoomView> chosen, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _chosen(std::move(chosen)) {
    setObjectName(u"announceGroupPickPage"_s);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = mirtPageBar(u"選擇群組"_s, [this] { Q_EMIT backRequested(); });
    bar->setParent(this);
    _title = announceBarTitle(bar);
    if (_title) _title->setObjectName(u"announceGroupPickTitle"_s);
    connect(announceDoneButton(bar, u"announceGroupPickDone"_s), &QPushButton::clicked, this, [this] { Q_EMIT done(); });
    layout->addWidget(bar);
    _search = new QLineEdit(this);
    _search->setObjectName(u"announceGroupSearch"_s);
    _search->setPlaceholderText(u"搜尋群組"_s);
    mirtStyleInput(_search);
    auto* searchBox = new QWidget(this);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(16, 8, 16, 8);
    searchRow->addWidget(_search);
    layout->addWidget(searchBox);
    connect(_search, &QLineEdit::textChanged, this, [this] { render(); });

    _stack = new QStackedWidget(this);
    // The callback invalidates the rooms provider, so a retry after a failure asks for the rooms
    // again.
    _state = new MirtListState(u"announceGroupPick"_s, [this] {
        if (auto* c = _container.get()) c->invalidate(mirtRoomsProvider);
    });
    _scroll = new QScrollArea;
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    mirtUseThinScrollBars(_scroll);
    _rows = new QWidget;
    _rowColumn = new QVBoxLayout(_rows);
    _rowColumn->setContentsMargins(0, 0, 0, 8);
    _rowColumn->setSpacing(0);
    // The stretch stays the last item and pushes the rows to the top; render() inserts the rows in
    // front of it.
    _rowColumn->addStretch(1);
    _scroll->setWidget(_rows);
    _stack->addWidget(_state);
    _stack->addWidget(_scroll);
    layout->addWidget(_stack, 1);
    // Created after all the widgets, because render() uses them. Until _watch is set, render()
    // returns at once, and the explicit call below then does the first read.
    _watch = std::make_unique<WatchScope>(this, container, [this] { render(); });
    renderTitle();
    render();
}

AnnounceGroupPickPage::~AnnounceGroupPickPage() = default;

void AnnounceGroupPickPage::renderTitle() {
    if (_title) _title->setText(u"選擇群組（"_s + QString::number(_chosen.size()) + u"）"_s);
}

// Rooms are matched by id, so a room that was renamed since it was chosen is still found and
// removed instead of being added twice. Clearing _shownKey makes the following render() rebuild
// the rows, which is how the check box gets its new state.
void AnnounceGroupPickPage::toggle(const MirtRoomView& room) {
    for (qsizetype i = 0; i < _chosen.size(); ++i) {
        if (_chosen[i].id == room.id) {
            _chosen.removeAt(i);
            renderTitle();
            _shownKey.clear();
            render();
            return;
        }
    }
    // The limit only stops additions, since a removal has already returned above. With the list
    // full, clicking a chosen room still removes it, while clicking another one shows the message
    // and leaves its box unchecked.
    if (_chosen.size() >= kMirtAnnounceMaxRooms) {
        showMirtMessage(this, u"群組最多只能選 50 個"_s);
        return;
    }
    _chosen.append(room);
    renderTitle();
    _shownKey.clear();
    render();
}

// Before the first successful load there is nothing to compare with, so the choice is returned as
// it came in. Afterwards the eligible list drives the loop, which gives its order and its current
// room data and drops chosen rooms that are no longer eligible. With 7, 3, 9 chosen and 3, 5, 7
// eligible, the result is 3, 7.
QList<MirtRoomView> AnnounceGroupPickPage::result() const {
    if (!_eligible) return _chosen;
    QList<MirtRoomView> out;
    for (const auto& room : *_eligible) {
        for (const auto& c : _chosen) {
            if (c.id == room.id) {
                out.append(room);
                break;
            }
        }
    }
    return out;
}

void AnnounceGroupPickPage::render() {
    if (!_watch || !_container.get()) return;
    const auto rooms = _watch->watch(mirtRoomsProvider);
    // Only a value replaces _eligible. While there is none, the previous list stays in use, so the
    // spinner and the failure below appear only if no rooms were ever received.
    if (const auto list = rooms.valueOrNull()) _eligible = mirtAnnounceEligibleRooms(sortMirtRooms(*list));
    if (!_eligible) {
        if (rooms.hasError()) {
            _state->setState(false, u"載入失敗："_s + mirtErrorText(rooms.error()), true);
        } else {
            _state->setState(true, {}, false);
        }
        _stack->setCurrentWidget(_state);
        return;
    }
    const QString query = _search->text().trimmed();
    const QList<MirtRoomView> shown = query.isEmpty() ? *_eligible : filterMirtRooms(*_eligible, query);
    // Reached both when no room is eligible and when the search matches none. Dropping the key
    // forces the rows to be rebuilt once there is something to show again.
    if (shown.isEmpty()) {
        _state->setState(false, u"沒有可以發公告的群組"_s, false);
        _stack->setCurrentWidget(_state);
        _shownKey.clear();
        return;
    }
    _stack->setCurrentWidget(_scroll);
    // Rebuilt only when the rooms or the choice changed.
    QStringList keyParts;
    // A room 7 named "Ops" with 12 members that is also chosen gives "7:Ops:12,c7". The "c" keeps
    // chosen ids apart from the room entries. Since render() runs on each keystroke in the search
    // box, an equal key saves rebuilding the same rows.
    for (const auto& r : shown) keyParts << QString::number(r.id) + u':' + r.name + u':' + QString::number(r.memberCount);
    for (const auto& c : _chosen) keyParts << u"c"_s + QString::number(c.id);
    const QString key = keyParts.join(u',');
    if (key == _shownKey) return;
    _shownKey = key;
    // The old rows vanish at once but are deleted later, because this can run inside the mouse
    // handler of one of them, whose callback also owns the room that toggle() was given. Their
    // object names are cleared so that a lookup by name finds only the new rows.
    for (auto* row : _rows->findChildren<AnnounceGroupRow*>(Qt::FindDirectChildrenOnly)) {
        row->hide();
        for (auto* w : row->findChildren<QWidget*>()) w->setObjectName(QString());
        row->setObjectName(QString());
        row->deleteLater();
    }
    const QPointer<AnnounceGroupPickPage> self(this);
    for (const auto& room : shown) {
        bool checked = false;
        for (const auto& c : _chosen) checked = checked || c.id == room.id;
        // The row's callback holds its own copy of the room, since the shown list ends with this
        // call.
        auto* row = new AnnounceGroupRow(room, checked, [self, room] {
            if (self) self->toggle(room);
        }, _rows);
        _rowColumn->insertWidget(_rowColumn->count() - 1, row);
    }
}

// The picker is created without a parent and handed to the full page. The two signals end the page
// in different ways, and the co_await below resumes with whatever finish() was given.
QCoro::Task<std::optional<QList<MirtRoomView>>> AnnounceGroupPickPage::open(QWidget* context, ProviderContainer& container,
                                                                            QList<MirtRoomView> chosen) {
    auto* content = new AnnounceGroupPickPage(container, std::move(chosen));
    // Shared by the signal handler and the coroutine. The selection is copied into it before the
    // page is finished, so the code after co_await need not touch widgets that may be gone by
    // then.
    auto result = std::make_shared<QList<MirtRoomView>>();
    auto* page = new MirtFullPage(context, content, MirtFullPageSpec{u"announceGroupPickFullPage"_s});
    const QPointer<MirtFullPage> pagePtr(page);
    const QPointer<AnnounceGroupPickPage> contentPtr(content);
    connect(content, &AnnounceGroupPickPage::done, page, [pagePtr, contentPtr, result] {
        if (!pagePtr || !contentPtr) return;
        *result = contentPtr->result();
        pagePtr->finish(QVariant(true));
    });
    connect(content, &AnnounceGroupPickPage::backRequested, page, [pagePtr] {
        if (pagePtr) pagePtr->finish(std::nullopt);
    });
    auto shown = page->open();
    // The value itself is only a marker for a confirmed choice; the rooms travel in result. No
    // value means the page was left without confirming, and the caller gets nullopt, which differs
    // from an empty list that was confirmed.
    const std::optional<QVariant> value = co_await std::move(shown);
    if (!value) co_return std::nullopt;
    co_return QList<MirtRoomView>(*result);
}

AnnounceUserPickPage::AnnounceUserPickPage(ProviderContainer& container, MirtClock& clock, QList<MirtUserView> chosen,
                                           QWidget* parent)
    : QWidget(parent), _chosen(std::move(chosen)) {
    setObjectName(u"announceUserPickPage"_s);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = mirtPageBar(u"選擇私訊對象"_s, [this] { Q_EMIT backRequested(); });
    bar->setParent(this);
    _title = announceBarTitle(bar);
    if (_title) _title->setObjectName(u"announceUserPickTitle"_s);
    connect(announceDoneButton(bar, u"announceUserPickDone"_s), &QPushButton::clicked, this, [this] { Q_EMIT done(); });
    layout->addWidget(bar);
    const QPointer<AnnounceUserPickPage> self(this);
    MemberPickerParams params;
    params.selected = _chosen;
    params.maxCount = kMirtAnnounceMaxUsers;
    // The page keeps the selection and passes it back to the picker, so that both hold the same
    // users. _picker is read when the callback runs, so this relies on changes arriving only after
    // the constructor has stored the pointer.
    params.onChanged = [self](const QList<MirtUserView>& selection) {
        if (!self) return;
        self->_chosen = selection;
        self->_picker->setSelected(selection);
        self->renderTitle();
    };
    _picker = new MemberPicker(container, clock, std::move(params), this);
    layout->addWidget(_picker, 1);
    renderTitle();
}

AnnounceUserPickPage::~AnnounceUserPickPage() = default;

void AnnounceUserPickPage::renderTitle() {
    if (_title) _title->setText(u"選擇私訊對象（"_s + QString::number(_chosen.size()) + u"）"_s);
}

// Works like the room picker's open(), but hands back the selection unfiltered, in the order the
// member picker reported it. If the user confirms without a change, that is the list passed in.
QCoro::Task<std::optional<QList<MirtUserView>>> AnnounceUserPickPage::open(QWidget* context, ProviderContainer& container,
                                                                           MirtClock& clock, QList<MirtUserView> chosen) {
    auto* content = new AnnounceUserPickPage(container, clock, std::move(chosen));
    auto result = std::make_shared<QList<MirtUserView>>();
    auto* page = new MirtFullPage(context, content, MirtFullPageSpec{u"announceUserPickFullPage"_s});
    const QPointer<MirtFullPage> pagePtr(page);
    const QPointer<AnnounceUserPickPage> contentPtr(content);
    connect(content, &AnnounceUserPickPage::done, page, [pagePtr, contentPtr, result] {
        if (!pagePtr || !contentPtr) return;
        *result = contentPtr->result();
        pagePtr->finish(QVariant(true));
    });
    connect(content, &AnnounceUserPickPage::backRequested, page, [pagePtr] {
        if (pagePtr) pagePtr->finish(std::nullopt);
    });
    auto shown = page->open();
    const std::optional<QVariant> value = co_await std::move(shown);
    if (!value) co_return std::nullopt;
    co_return QList<MirtUserView>(*result);
}
