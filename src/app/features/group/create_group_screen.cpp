/*
 * Collects a name, temporary-room settings and members, creates the group through the chat
 * repository and navigates to the new room. The screen's own fields hold the form state: callbacks
 * from the child widgets change them and, where the look depends on it, call render(), which
 * writes the state back to the widgets. create() starts run(), which validates, asks about outside
 * people, sends the request and navigates, in that order. _confirming covers the wait for the
 * answer and _busy the wait for the server, so runs do not overlap there. Both coroutines take a
 * QPointer and test it after each wait.
 */
#include "features/group/create_group_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/group/add_members_page.h"
#include "features/group/member_picker.h"
#include "features/group/temporary_room_fields.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

CreateGroupScreen::CreateGroupScreen(ProviderContainer& container, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _clock(clock.handle()) {
    setObjectName(u"createGroupScreen"_s);
    const auto& theme = AppTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = mirtPageBar(container, u"建立群組"_s);
    bar->setParent(this);
    auto* barLayout = mirtPageBarLayout(bar);
    _createButton = new QPushButton(u"建立"_s, bar);
    _createButton->setObjectName(u"createGroupButton"_s);
    mirtStyleButton(_createButton, MirtButtonStyle::text);
    connect(_createButton, &QPushButton::clicked, this, &CreateGroupScreen::create);
    barLayout->addWidget(_createButton);
    auto* spinner = new MirtSpinner(20, 2.5, bar);
    spinner->setObjectName(u"createGroupBusy"_s);
    _spinner = spinner;
    _spinner->hide();
    barLayout->addWidget(_spinner);
    barLayout->addSpacing(8);
    layout->addWidget(bar);

    _body = new QWidget(this);
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    _upper = new QScrollArea(_body);
    _upper->setObjectName(u"createGroupForm"_s);
    _upper->setFrameShape(QFrame::NoFrame);
    _upper->setWidgetResizable(true);
    _upper->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_upper);
    auto* form = new QWidget;
    form->setAutoFillBackground(false);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 4, 16, 4);
    formLayout->setSpacing(4);
    auto* nameLabel = new QLabel(u"群組名稱"_s, form);
    nameLabel->setObjectName(u"groupNameLabel"_s);
    nameLabel->setFont(theme.font(AppTextStyle::labelLarge));
    nameLabel->setStyleSheet(u"color: %1;"_s.arg(theme.colors.primary.name()));
    formLayout->addWidget(nameLabel);
    _name = new QLineEdit;
    _name->setObjectName(u"groupNameField"_s);
    _name->setAccessibleName(u"群組名稱"_s);
    mirtStyleInput(_name);
    // Typing removes a name error at once, but the name is checked again only by the next run().
    // Without an error there is nothing to redraw, so the handler returns early.
    connect(_name, &QLineEdit::textEdited, this, [this] {
        if (!_nameError) return;
        _nameError.reset();
        render();
    });
    formLayout->addWidget(mirtLimitedField(_name, 100));
    _nameErrorLabel = new QLabel(form);
    _nameErrorLabel->setObjectName(u"groupNameError"_s);
    _nameErrorLabel->setFont(theme.font(AppTextStyle::bodySmall));
    _nameErrorLabel->setStyleSheet(u"color: %1;"_s.arg(theme.colors.error.name()));
    formLayout->addWidget(_nameErrorLabel);
    const QPointer<CreateGroupScreen> self(this);
    _fields = new TemporaryRoomFields(
        {.onTemporaryChanged = [self](bool on) { if (self) self->setTemporary(on); },
         .onAutoArchiveChanged = [self](bool on) { if (self) self->setAutoArchive(on); },
         .onPickArchiveAt = [self] { if (self) mirtSpawn(pickArchiveAt(self)); }},
        true, form);
    formLayout->addWidget(_fields);
    _upper->setWidget(form);
    // Installed after setWidget(), because eventFilter() recognises the form by comparing it with
    // _upper->widget().
    form->installEventFilter(this);
    _upper->viewport()->setAutoFillBackground(false);
    body->addWidget(_upper);

    auto* heading = new QWidget(_body);
    auto* headingLayout = new QHBoxLayout(heading);
    headingLayout->setContentsMargins(16, 12, 16, 0);
    headingLayout->setSpacing(12);
    auto* headingText = new QLabel(u"選擇成員"_s, heading);
    headingText->setObjectName(u"createGroupMembersHeading"_s);
    headingText->setFont(theme.font(AppTextStyle::titleSmall));
    headingLayout->addWidget(headingText);
    _memberErrorLabel = new QLabel(heading);
    _memberErrorLabel->setObjectName(u"memberError"_s);
    _memberErrorLabel->setFont(theme.font(AppTextStyle::bodySmall));
    _memberErrorLabel->setStyleSheet(u"color: %1;"_s.arg(theme.colors.error.name()));
    headingLayout->addWidget(_memberErrorLabel);
    headingLayout->addStretch();
    body->addWidget(heading);

    MemberPickerParams params;
    params.maxCount = kMaxMembers;
    // The selection is stored here and then given back to the picker, which drops its local copy
    // in setSelected(). Choosing someone clears the member error; emptying the selection again
    // brings no error until the next run().
    params.onChanged = [self](const QList<MirtUserView>& selection) {
        if (!self) return;
        self->_selection = selection;
        if (!selection.isEmpty()) self->_memberError.reset();
        self->_picker->setSelected(selection);
        self->render();
    };
    // Kept for run(), which asks its question only when this list has entries. It needs no
    // render(), as nothing on the screen shows it.
    params.onExternalChanged = [self](const QList<MirtUserView>& outside) {
        if (self) self->_outside = outside;
    };
    _picker = new MemberPicker(container, clock, std::move(params), _body);
    // The stretch gives the picker all the height that the form and the heading leave over.
    body->addWidget(_picker, 1);
    layout->addWidget(_body, 1);
    // Comes last because render() touches the button, the spinner, the labels and the fields,
    // which must exist by then. It also hides the two error labels, which have no text yet.
    render();
}

CreateGroupScreen::~CreateGroupScreen() = default;

void CreateGroupScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both limits depend on the screen's size: the width decides how the rows wrap, the height how
    // much of the page the form may take.
    fitUpper();
}

// The form as tall as its rows at the width it has (a wrapped note is taller than its hint),
// at most half the page; past that it scrolls.
void CreateGroupScreen::fitUpper() {
    auto* form = _upper->widget();
    if (!form) return;
    // maximumViewportSize() is the viewport as it would be without scroll bars, so a bar that
    // appears or goes does not change the width measured here and set off another round of
    // fitting.
    const int width = _upper->maximumViewportSize().width();
    // Before the first layout the width can be zero, which says nothing about wrapping; the size
    // hint stands in until a real width is known.
    const int wanted = form->hasHeightForWidth() && width > 0 ? form->heightForWidth(width) : form->sizeHint().height();
    // On a screen 700 high, a form wanting 420 gets 350 and scrolls, while one wanting 200 gets
    // just 200. The fixed height keeps the layout from stretching or squeezing it.
    _upper->setFixedHeight(std::min(wanted, std::max(0, height() / 2)));
}

// Rows that appear or go change the form's height after render() ran: fit again once its
// layout asks.
bool CreateGroupScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _upper->widget() && event->type() == QEvent::LayoutRequest) fitUpper();
    // The event is passed on rather than consumed, so the form's own layout still handles it.
    return QWidget::eventFilter(watched, event);
}

void CreateGroupScreen::render() {
    _createButton->setVisible(!_busy);
    _spinner->setVisible(_busy);
    // During the request the form ignores the mouse, children included, yet keeps its normal look,
    // which disabling it would change.
    _body->setAttribute(Qt::WA_TransparentForMouseEvents, _busy);
    _nameErrorLabel->setText(_nameError.value_or(QString()));
    _nameErrorLabel->setVisible(_nameError.has_value());
    _memberErrorLabel->setText(_memberError.value_or(QString()));
    _memberErrorLabel->setVisible(_memberError.has_value());
    // _archiveAt also stands for the automatic archiving switch: there is no separate flag, and a
    // time that is set means on.
    _fields->setValues(_temporary, _archiveAt);
    fitUpper();
}

void CreateGroupScreen::setTemporary(bool on) {
    _temporary = on;
    // Dropping the time here means that a room made temporary again starts without an archive time
    // instead of with the earlier one.
    if (!on) _archiveAt.reset();
    render();
}

// Turning it on asks for the time; it shows on only once a time is chosen.
void CreateGroupScreen::setAutoArchive(bool on) {
    if (on) {
        mirtSpawn(pickArchiveAt(this));
        return;
    }
    _archiveAt.reset();
    render();
}

// Returns as soon as run() reaches its first real wait; the outcome shows on the screen, not to
// the caller.
void CreateGroupScreen::create() { mirtSpawn(run(this)); }

QCoro::Task<void> CreateGroupScreen::pickArchiveAt(QPointer<CreateGroupScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    auto* clock = self ? self->_clock.get() : nullptr;
    // The container and the clock are reached through handles that can come back null, so both are
    // checked before the dialog is prepared.
    if (!container || !clock) co_return;
    const auto repository = container->read(mirtChatRepositoryProvider);
    // The repository's server time is preferred as "now" for the choice; the local clock serves
    // only when there is no repository.
    const QDateTime now = repository ? repository->serverNow() : clock->now();
    const auto adapters = container->read(mirtPlatformAdaptersProvider);
    auto choosing = chooseMirtArchiveAt(self, self->_archiveAt, now, adapters ? adapters->dateTimePicker : nullptr,
                                        *clock);
    const std::optional<QDateTime> picked = co_await std::move(choosing);
    // A cancelled choice changes nothing: a time of 18:00 set earlier stays 18:00, and with no
    // earlier time the switch stays off.
    if (!picked || !self) co_return;
    self->_archiveAt = picked;
    self->render();
}

QCoro::Task<void> CreateGroupScreen::run(QPointer<CreateGroupScreen> self) {
    if (!self || self->_busy) co_return;
    // Both checks run before the method gives up, so a missing name and a missing member are
    // reported together. Each result overwrites the earlier one, which also clears errors since
    // put right.
    self->_nameError = validateGroupName(self->_name->text());
    self->_memberError = self->_selection.isEmpty() ? std::optional(u"請至少選擇一位成員"_s) : std::nullopt;
    self->render();
    if (self->_nameError || self->_memberError) co_return;
    auto* container = self->_container.get();
    auto repository = container ? container->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
    if (container->read(mirtIsStaffProvider) && !self->_outside.isEmpty()) {
        // The question is already on the screen from an earlier run, which will carry on when it
        // is answered.
        if (self->_confirming) co_return;
        self->_confirming = true;
        auto asking = confirmAddExternal(self, self->_outside);
        const bool yes = co_await std::move(asking);
        if (!self) co_return;
        self->_confirming = false;
        // _busy was tested before the dialog opened and can have changed during the wait, so it is
        // tested again before a request is sent.
        if (!yes || self->_busy) co_return;
    }
    self->_busy = true;
    self->render();
    // The request is filled after the question and before the next wait, so it holds the form as
    // it stands now, and later changes do not reach it.
    MirtCreateGroupRoom body;
    // Spaces around the name are not sent: "  Team " is created as "Team".
    body.name = self->_name->text().trimmed();
    for (const auto& u : self->_selection) body.memberIds.append(u.id);
    if (self->_temporary) {
        body.temporary = true;
        // An archive time goes out only for a temporary room, and a temporary room without one is
        // sent with the flag alone.
        if (self->_archiveAt) body.archiveAt = mirtArchiveAtWire(*self->_archiveAt);
    }
    try {
        auto creating = repository->createRoom(MirtCreateRoomBody(std::move(body)));
        const MirtRoomView room = co_await std::move(creating);
        // The room has been created by now; if the screen was closed during the wait, the user is
        // simply not taken there.
        if (!self) co_return;
        // The handle is asked again because the container pointer taken before the wait may no
        // longer be valid.
        auto* c = self->_container.get();
        const auto nav = c ? c->read(mirtPageNavigatorProvider) : nullptr;
        // A room with id 42 opens "/chats/42".
        if (nav && nav->go) nav->go(u"/chats/"_s + QString::number(room.id));
    } catch (const std::exception&) {
        if (self) showMirtError(self, u"建立群組"_s, std::current_exception());
    }
    // Success and failure meet here. Navigation may have destroyed the screen, so the pointer is
    // tested once more before the fields are touched.
    if (!self) co_return;
    self->_busy = false;
    self->render();
}
