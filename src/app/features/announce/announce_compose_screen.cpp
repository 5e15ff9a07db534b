/*
 * Shows the form for writing an announcement, lets the user pick its sender, rooms and users, and
 * submits it for review or publishes it at once. The form's state lives in members, and render()
 * is the one place that turns it into button, counter, summaries and error line; handlers change a
 * member and then call it. submit() validates, takes a copy of the input, awaits the API and then
 * either leaves the page or gives the form back for another try. The pick coroutines open a page
 * with the current selection and store what it returns. The screen can disappear during any await,
 * so the coroutines hold it by QPointer.
 */
#include "features/announce/announce_compose_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_switch.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/announce/announce_pick_pages.h"
#include "features/announce/data/mirt_announce_api.h"
#include "features/announce/models/mirt_announce.h"
#include "features/announce/models/mirt_announce_meta.h"
#include "features/announce/state/announce_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {

// Texts are shown as PlainText, so room and user names that contain markup appear literally.
QLabel* composeLabel(QWidget* parent, const QString& key, const QString& text, AppTextStyle style, QColor colour) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AppTheme::of(parent).font(style));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

void composeColour(QLabel* label, QColor colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

// A tappable row: icon, title over a summary of at most two lines, a count at the end.
class ComposePickRow final : public QWidget {
public:
    // Builds the row and hands its summary and count labels back through the two out pointers. The
    // row owns the labels as their parent; the caller keeps the pointers to fill them in later.
    ComposePickRow(const QString& key, const QString& icon, const QString& title, QLabel** summary, QLabel** count,
                   std::function<void()> tap, QWidget* parent)
        : QWidget(parent), _tap(std::move(tap)) {
        setObjectName(key);
        setCursor(Qt::PointingHandCursor);
        // Makes the widget repaint when the pointer enters or leaves, which paintEvent needs to
        // switch its fill by underMouse().
        setAttribute(Qt::WA_Hover);
        setAccessibleName(title);
        const auto& theme = AppTheme::of(parent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(14);
        auto* glyph = new QLabel(this);
        glyph->setPixmap(MirtIcons::icon(icon).pixmap(24, 24));
        row->addWidget(glyph, 0, Qt::AlignTop);
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        col->addWidget(composeLabel(this, key + u"Title"_s, title, AppTextStyle::bodyLarge, theme.colors.onSurface));
        *summary = composeLabel(this, key + u"Summary"_s, {}, AppTextStyle::bodySmall, theme.colors.onSurfaceVariant);
        col->addWidget(*summary);
        row->addLayout(col, 1);
        *count = composeLabel(this, key + u"Count"_s, {}, AppTextStyle::titleSmall, theme.colors.primary);
        (*count)->setWordWrap(false);
        row->addWidget(*count);
        auto* chevron = new QLabel(this);
        chevron->setPixmap(MirtIcons::icon(u"chevron_right"_s).pixmap(20, 20));
        row->addWidget(chevron);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release inside the row, so pressing and then dragging off it cancels.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _tap) _tap();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& c = AppTheme::of(this).colors;
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(underMouse() ? c.surfaceContainer : c.surfaceContainerLow);
        // Moved in by half a pixel so that the one pixel outline lies on whole pixels and is not
        // clipped at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    std::function<void()> _tap;
};

// At most two lines of the names, the second cut with "…".
QString composeTwoLines(const QLabel* label, const QString& text) {
    const QFontMetrics fm(label->font());
    // Before the first layout the label has no meaningful width, so at least 120 pixels are
    // assumed.
    const int w = std::max(120, label->width());
    const QRect bound = fm.boundingRect(QRect(0, 0, w, 10000), Qt::TextWordWrap, text);
    // Two pixels of tolerance for rounding: with a line spacing of 20 the limit is 42, so two
    // lines (40) pass and three (60) do not.
    if (bound.height() <= fm.lineSpacing() * 2 + 2) return text;
    QString cut = text;
    // Measured with the "…" already added, so that the mark itself cannot push the text onto a
    // third line. At least one character is kept.
    while (cut.size() > 1 && fm.boundingRect(QRect(0, 0, w, 10000), Qt::TextWordWrap, cut + u"…"_s).height() >
                                 fm.lineSpacing() * 2 + 2) {
        cut.chop(1);
    }
    return cut + u"…"_s;
}

}  // namespace

// Builds the widgets first and the watch last. Signals that fire in between reach render(), which
// returns while _watch is still null.
AnnounceComposeScreen::AnnounceComposeScreen(ProviderContainer& container, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _clock(clock.handle()) {
    setObjectName(u"AnnounceComposeScreen"_s);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = mirtPageBar(container, u"發佈公告"_s);
    _action = new QPushButton(bar);
    _action->setObjectName(u"announceSubmitButton"_s);
    mirtStyleButton(_action, MirtButtonStyle::filled);
    _action->setCursor(Qt::PointingHandCursor);
    // Keeps the button wide enough for the spinner when render() empties its text during sending.
    _action->setMinimumWidth(72);
    // A child of the button outside any layout, so render() has to place it.
    _spinner = new MirtSpinner(18, 2, _action);
    _spinner->hide();
    connect(_action, &QPushButton::clicked, this, [this] { mirtSpawn(submit(this), u"announce submit"_s); });
    mirtPageBarLayout(bar)->addWidget(_action);
    mirtPageBarLayout(bar)->addSpacing(8);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(scroll);
    auto* form = new QWidget;
    form->setObjectName(u"announceComposeForm"_s);
    // The form stops growing at 720 pixels and the outer widget's layout centres it: a view 1000
    // wide leaves 140 on each side.
    form->setMaximumWidth(720);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(form);
    auto* col = new QVBoxLayout(form);
    col->setContentsMargins(20, 16, 20, 24);
    col->setSpacing(10);

    col->addWidget(composeLabel(form, u"announceOrgHeading"_s, u"發佈名義"_s, AppTextStyle::titleSmall, c.onSurface));
    // The group is exclusive, so checking one organisation clears the other radios.
    auto* orgs = new QButtonGroup(this);
    auto* orgRow = new QHBoxLayout;
    orgRow->setSpacing(20);
    for (const auto& org : mirtAnnounceOrgs()) {
        auto* radio = new QRadioButton(org.displayName, form);
        radio->setObjectName(u"announceOrg_"_s + org.key);
        radio->setFont(theme.font(AppTextStyle::bodyLarge));
        radio->setCursor(Qt::PointingHandCursor);
        orgs->addButton(radio);
        const QString key = org.key;
        // toggled also fires for the radio being cleared; only the one switched on may write _org.
        // No render() is needed, as nothing drawn there depends on _org.
        connect(radio, &QRadioButton::toggled, this, [this, key](bool on) {
            if (on) _org = key;
        });
        orgRow->addWidget(radio);
        _orgButtons.append(radio);
    }
    orgRow->addStretch(1);
    col->addLayout(orgRow);
    col->addSpacing(6);

    col->addWidget(composeLabel(form, u"announceTextLabel"_s, u"公告內容"_s, AppTextStyle::titleSmall, c.onSurface));
    _text = new QPlainTextEdit(form);
    _text->setObjectName(u"announceTextField"_s);
    _text->setAccessibleName(u"公告內容"_s);
    _text->setFont(theme.font(AppTextStyle::bodyLarge));
    _text->setTabChangesFocus(true);
    const int line = QFontMetrics(_text->font()).lineSpacing();
    // The field grows between five and twelve lines: a line spacing of 20 gives 124 to 264 pixels.
    _text->setMinimumHeight(line * 5 + 24);
    _text->setMaximumHeight(line * 12 + 24);
    // Border and padding add up to 9 pixels with and without focus (1 + 8 and 2 + 7), so the text
    // stays in place.
    _text->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; border-radius: 10px; padding: 8px 10px;"
                         " background: transparent; color: %2; }"
                         "QPlainTextEdit:focus { border: 2px solid %3; padding: 7px 9px; }"_s
                             .arg(c.outline.name(), c.onSurface.name(), c.primary.name()));
    connect(_text, &QPlainTextEdit::textChanged, this, [this] { render(); });
    col->addWidget(_text);
    _counter = composeLabel(form, u"announceTextCounter"_s, {}, AppTextStyle::bodySmall, c.onSurfaceVariant);
    _counter->setAlignment(Qt::AlignRight);
    col->addWidget(_counter);

    // The row callbacks hold the screen weakly and pass the pointer on to the coroutines they
    // start.
    const QPointer<AnnounceComposeScreen> self(this);
    col->addWidget(new ComposePickRow(u"announceGroupsRow"_s, u"groups"_s, u"發到群組"_s, &_roomsSummary, &_roomsCount,
                                      [self] {
                                          if (self) mirtSpawn(pickRooms(self), u"announce rooms"_s);
                                      },
                                      form));
    col->addWidget(new ComposePickRow(u"announceUsersRow"_s, u"person"_s, u"私訊對象"_s, &_usersSummary, &_usersCount,
                                      [self] {
                                          if (self) mirtSpawn(pickUsers(self), u"announce users"_s);
                                      },
                                      form));

    _publishRow = new QWidget(form);
    _publishRow->setObjectName(u"announcePublishRow"_s);
    auto* publish = new QHBoxLayout(_publishRow);
    publish->setContentsMargins(12, 6, 4, 6);
    auto* publishText = new QVBoxLayout;
    publishText->setSpacing(2);
    publishText->addWidget(composeLabel(_publishRow, u"announcePublishTitle"_s, u"直接發佈"_s, AppTextStyle::bodyLarge, c.onSurface));
    publishText->addWidget(composeLabel(_publishRow, u"announcePublishHint"_s, u"不經審核，立即以機構名義發出"_s,
                                        AppTextStyle::bodySmall, c.onSurfaceVariant));
    publish->addLayout(publishText, 1);
    _publishSwitch = new MirtSwitch(u"announcePublishNowSwitch"_s, _publishRow);
    // _publishNow is the real state and the switch only mirrors it. clicked comes from the user's
    // action and not from setChecked, so render() can write the state back without flipping it
    // again.
    connect(_publishSwitch, &QAbstractButton::clicked, this, [this] {
        _publishNow = !_publishNow;
        render();
    });
    publish->addWidget(_publishSwitch);
    col->addWidget(_publishRow);

    _errorLine = composeLabel(form, u"announceErrorLine"_s, {}, AppTextStyle::bodyMedium, c.error);
    col->addWidget(_errorLine);
    _note = composeLabel(form, u"announceNote"_s, {}, AppTextStyle::bodySmall, c.onSurfaceVariant);
    col->addWidget(_note);
    col->addStretch(1);
    scroll->setWidget(outer);
    column->addWidget(scroll, 1);
    // Needs all widgets in place, since its callback is render(), which touches every one of them.
    _watch = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here, where WatchScope is a complete type for the unique_ptr member.
AnnounceComposeScreen::~AnnounceComposeScreen() = default;

// Replaces the whole selection and does not add to it; an empty list clears it.
void AnnounceComposeScreen::setRooms(QList<MirtRoomView> rooms) {
    _rooms = std::move(rooms);
    render();
}

void AnnounceComposeScreen::setUsers(QList<MirtUserView> users) {
    _users = std::move(users);
    render();
}

void AnnounceComposeScreen::render() {
    if (!_watch || !_container.get()) return;
    const auto& c = AppTheme::of(this).colors;
    const bool admin = _watch->watch(mirtAnnounceIsAdminProvider);
    // The switch alone is not enough: when the admin flag goes away, the wording falls back to
    // review although _publishNow stays set.
    const bool publishing = admin && _publishNow;
    _action->setText(_sending ? QString() : (publishing ? u"發佈"_s : u"送審"_s));
    // _done keeps the button off after a success, so the same form cannot be sent twice.
    _action->setEnabled(!_sending && !_done);
    _spinner->setVisible(_sending);
    // Centres the 18 pixel spinner by hand: in a button 72 wide it starts at 27.
    _spinner->move((_action->width() - 18) / 2, (_action->height() - 18) / 2);

    const int length = mirtAnnounceTextLength(_text->toPlainText());
    _counter->setText(QString::number(length) + u" / 5000"_s);
    // Too long a text is only coloured here, not cut; exactly the maximum still has the normal
    // colour. The figure in the counter is a separate literal, so a new limit has to change both.
    composeColour(_counter, length > kMirtAnnounceMaxText ? c.error : c.onSurfaceVariant);

    QStringList roomNames;
    for (const auto& r : _rooms) roomNames << r.name;
    _roomsSummary->setText(_rooms.isEmpty() ? u"未選擇"_s : composeTwoLines(_roomsSummary, roomNames.join(u"、"_s)));
    _roomsCount->setText(_rooms.isEmpty() ? QString() : QString::number(_rooms.size()));
    QStringList userNames;
    // A user without a name is listed by email.
    for (const auto& u : _users) userNames << (u.name.isEmpty() ? u.email : u.name);
    _usersSummary->setText(_users.isEmpty() ? u"未選擇（以機構名義私訊每一位）"_s
                                            : composeTwoLines(_usersSummary, userNames.join(u"、"_s)));
    _usersCount->setText(_users.isEmpty() ? QString() : QString::number(_users.size()));

    _publishRow->setVisible(admin);
    _publishSwitch->setChecked(_publishNow);
    _errorLine->setVisible(_error.has_value());
    _errorLine->setText(_error.value_or(QString()));
    _note->setText(publishing ? u"發出後，收到的人會把這則公告列為待辦。"_s
                              : u"送出後需經管理員核准才會發出；收到的人會把這則公告列為待辦。"_s);
}

QCoro::Task<void> AnnounceComposeScreen::submit(QPointer<AnnounceComposeScreen> self) {
    if (!self || self->_sending || self->_done) co_return;
    // Taken once, so the text that is validated is the text that is sent.
    const QString text = self->_text->toPlainText();
    // The assignment also clears the error of an earlier attempt when the input now passes.
    self->_error = mirtAnnounceValidate(self->_org, int(self->_rooms.size()), text, int(self->_users.size()));
    if (self->_error) {
        self->render();
        co_return;
    }
    auto* container = self->_container.get();
    if (!container) co_return;
    // Asked again now: the flag may have changed since the switch was drawn.
    const bool publishNow = container->read(mirtAnnounceIsAdminProvider) && self->_publishNow;
    // Set before the first await, so a second click meanwhile ends at the check at the top.
    self->_sending = true;
    self->render();
    MirtAnnounceCreateReq req;
    // The dereference relies on the validation having reported an error when no organisation is
    // chosen.
    req.org = *self->_org;
    req.text = text;
    for (const auto& r : self->_rooms) req.roomIds.append(r.id);
    for (const auto& u : self->_users) req.userIds.append(u.id);
    req.publishNow = publishNow;
    // A copy in the coroutine's frame, with which the lists can be invalidated even if the screen
    // is gone by then.
    const ProviderContainerHandle handle = self->_container;
    const auto api = container->read(mirtAnnounceApiProvider);
    std::optional<MirtAnnounceView> created;
    std::exception_ptr failure;
    try {
        auto task = api->create(std::move(req));
        created = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (created) {
        // Done before the screen is tested: the announcement exists on the server whether or not
        // the user stayed on the page.
        if (auto* c = handle.get()) {
            c->invalidate(mirtMyAnnouncementsProvider);
            c->invalidate(mirtAnnounceReviewProvider);
        }
        if (!self) co_return;
        // Stays set for good, which matters when the page cannot be popped and remains visible.
        self->_done = true;
        self->_sending = false;
        self->render();
        showMirtMessage(self, mirtAnnounceResultText(*created).value_or(u"已送審，核准後會發出"_s));
        if (auto* c = handle.get()) {
            const auto nav = c->read(mirtPageNavigatorProvider);
            // Each callback of the navigator may be unset, so both are checked before they are
            // called.
            if (nav && nav->canPop && nav->canPop() && nav->pop) nav->pop();
        }
        co_return;
    }
    if (!self) co_return;
    // After a failure only _sending is reset. Text and selections stay as they were and _done is
    // still false, so the user can try again.
    showMirtError(self, u"送出公告"_s, failure);
    self->_sending = false;
    self->render();
}

QCoro::Task<void> AnnounceComposeScreen::pickRooms(QPointer<AnnounceComposeScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // The container pointer is used before the await only; the current rooms go along so that the
    // page can start from them.
    auto picking = AnnounceGroupPickPage::open(self, *container, self->_rooms);
    auto picked = co_await std::move(picking);
    // No result leaves the selection as it was, while an empty list is a result and clears it.
    if (!self || !picked) co_return;
    self->setRooms(std::move(*picked));
}

QCoro::Task<void> AnnounceComposeScreen::pickUsers(QPointer<AnnounceComposeScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // Works like pickRooms, with a clock in addition, for which mirtClockOrSystem supplies one
    // from the stored handle.
    auto picking = AnnounceUserPickPage::open(self, *container, mirtClockOrSystem(self->_clock), self->_users);
    auto picked = co_await std::move(picking);
    if (!self || !picked) co_return;
    self->setUsers(std::move(*picked));
}
