/*
 * Looks a person up by friend code and offers what fits the relation: send a request, accept
 * theirs, or a line of text. Input goes from the field through lookup() to runLookup(), whose
 * answer lands in _result or _error, and render() draws the page from those fields. _sequence ties
 * a lookup to the text it was started for, so that late answers are dropped. Sending and accepting
 * share _busy, refresh the friend providers on success and clear the field, which takes the page
 * back to its start.
 */
#include "features/friends/friend_add_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/fields/mirt_character_limit.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_page_widgets.h"
#include "features/friends/friend_providers.h"
#include "features/friends/mirt_friend_code.h"
#include "features/friends/mirt_friend_errors.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/text/text.h"

#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kFriendCodeFormatError = u"好友碼格式不正確（8 碼英數字）"_s;

QLabel* friendAddLabel(const QString& text, AppTextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(AppTheme::of(parent).font(style));
    return label;
}

void friendAddMuted(QLabel* label, const QColor& colour) {
    // Works on a copy of the label's own palette, so the other colour roles stay as they are.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

FriendAddScreen::FriendAddScreen(ProviderContainer& container, std::optional<QString> code, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _code(std::move(code)) {
    setObjectName(u"friendAddScreen"_s);
    const auto& theme = AppTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mirtPageBar(container, u"加好友"_s));

    // Filled in by friendPageScroll() on the next line; the widgets of the page go into this
    // column.
    QVBoxLayout* column = nullptr;
    layout->addWidget(friendPageScroll(&column), 1);

    auto* heading = friendAddLabel(u"對方的好友碼"_s, AppTextStyle::titleSmall, this);
    heading->setObjectName(u"friendCodeLabel"_s);
    column->addWidget(heading);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(12);
    _field = new QLineEdit;
    _field->setObjectName(u"friendCodeInput"_s);
    _field->setPlaceholderText(u"輸入 8 碼好友碼"_s);
    _field->setAccessibleName(u"對方的好友碼"_s);
    _field->setFont(theme.font(AppTextStyle::bodyLarge));
    heading->setBuddy(_field);
    mirtStyleInput(_field);
    // The same limit object feeds the counter under the field, so the two can't disagree about the
    // length.
    auto* limit = MirtCharacterLimit::attach(_field, kCodeLimit);
    fieldRow->addWidget(_field, 1);

    _lookupButton = new QPushButton(u"查詢"_s);
    _lookupButton->setObjectName(u"friendLookupButton"_s);
    mirtStyleButton(_lookupButton, MirtButtonStyle::filled);
    // The text is taken away while a lookup runs, and this minimum keeps the button from shrinking
    // below 96 then.
    _lookupButton->setMinimumWidth(96);
    // A child of the button outside any layout, so render() has to place it by hand.
    _lookupSpinner = new MirtSpinner(18, 2, _lookupButton);
    _lookupSpinner->setObjectName(u"friendLookupSpinner"_s);
    _lookupSpinner->hide();
    fieldRow->addWidget(_lookupButton, 0, Qt::AlignVCenter);
    column->addLayout(fieldRow);

    auto* under = new QHBoxLayout;
    // The right margin is the button's minimum width 96, the row spacing 12 and an inset of 4,
    // together 112. That keeps the error and the counter under the field and clear of the button.
    under->setContentsMargins(4, 0, 96 + 12 + 4, 0);
    _errorLabel = friendAddLabel(QString(), AppTextStyle::bodySmall, this);
    _errorLabel->setObjectName(u"friendCodeError"_s);
    _errorLabel->setWordWrap(true);
    friendAddMuted(_errorLabel, theme.colors.error);
    under->addWidget(_errorLabel, 1);
    auto* counter = new MirtCharacterCounter(limit);
    counter->setObjectName(u"friendCodeInputCounter"_s);
    under->addWidget(counter, 0, Qt::AlignTop);
    column->addLayout(under);

    _preview = new FriendCard;
    _preview->setObjectName(u"friendPreview"_s);
    auto* previewRow = new QHBoxLayout(_preview);
    previewRow->setContentsMargins(16, 12, 16, 12);
    previewRow->setSpacing(12);
    _name = new FriendElidedLabel;
    _name->setObjectName(u"friendPreviewName"_s);
    _name->setFont(theme.font(AppTextStyle::titleMedium));
    previewRow->addWidget(_name, 1);
    // Holds three alternatives at the same place in the card; renderPreview() picks one by the
    // relation.
    _relation = new QStackedWidget;
    _sendButton = new QPushButton(u"送出好友邀請"_s);
    _sendButton->setObjectName(u"friendSendButton"_s);
    mirtStyleButton(_sendButton, MirtButtonStyle::filled);
    _acceptButton = new QPushButton(u"接受邀請"_s);
    _acceptButton->setObjectName(u"friendAcceptPreview"_s);
    mirtStyleButton(_acceptButton, MirtButtonStyle::filled);
    _relationText = friendAddLabel(QString(), AppTextStyle::labelLarge, this);
    _relationText->setObjectName(u"friendPreviewStatus"_s);
    friendAddMuted(_relationText, theme.colors.onSurfaceVariant);
    _relationText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _relation->addWidget(_sendButton);
    _relation->addWidget(_acceptButton);
    _relation->addWidget(_relationText);
    previewRow->addWidget(_relation, 0, Qt::AlignVCenter);
    _preview->setMinimumHeight(72);
    column->addSpacing(4);
    column->addWidget(_preview);

    column->addSpacing(12);
    auto* myCode = new FriendEntryRow(u"friendMyCodeEntry"_s, u"qr_code"_s, u"我的好友碼"_s,
                                      u"顯示我的 QR Code，讓朋友掃描加好友"_s);
    column->addWidget(myCode);
    column->addStretch(1);

    // Connected before a given code is filled in below, so that text passes through edited() just
    // like typed text.
    connect(_field, &QLineEdit::textChanged, this, [this] { edited(); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { lookup(); });
    connect(_lookupButton, &QPushButton::clicked, this, [this] { lookup(); });
    connect(_sendButton, &QPushButton::clicked, this, [this] { send(); });
    connect(_acceptButton, &QPushButton::clicked, this, [this] { accept(); });
    connect(myCode, &FriendEntryRow::clicked, this, [this] {
        auto* container = _container.get();
        const auto nav = container ? container->read(mirtPageNavigatorProvider) : nullptr;
        if (nav && nav->push) nav->push(u"/friends/code"_s);
    });

    // A code of nothing but spaces counts as none, and the page then opens without a lookup.
    const QString given = _code.value_or(QString()).trimmed();
    if (!given.isEmpty()) {
        _field->setText(given);
        // Once the page has been drawn, and only while it is still open.
        QTimer::singleShot(0, this, [this] { lookup(); });
    }
    // Brings the widgets in line with the empty state: no error, no preview and no spinner.
    render();
    // Focus given to the page goes to the field.
    setFocusProxy(_field);
}

FriendAddScreen::~FriendAddScreen() = default;

void FriendAddScreen::edited() {
    // Every edit outdates what is shown and any lookup still running.
    ++_sequence;
    // The preview must not outlive the text it was found for, since send() takes the code from the
    // field.
    _result.reset();
    _error.reset();
    // Cleared here because the outdated run returns early and won't do it; otherwise the button
    // would stay disabled. _busy is left alone, so a running send or accept keeps its buttons
    // disabled.
    _looking = false;
    render();
}

void FriendAddScreen::lookup() {
    // The button is disabled during a lookup, but the return key in the field still gets here.
    if (_looking) return;
    const auto code = mirtNormalizeFriendCode(_field->text());
    // A code that can't be normalised is answered on the page, without a request.
    if (!code) {
        _error = kFriendCodeFormatError;
        render();
        return;
    }
    // Each run gets its own number. If this one is 5 and the user then types, edited() makes it 6
    // and the answer to 5 is ignored.
    const int sequence = ++_sequence;
    _looking = true;
    _error.reset();
    _result.reset();
    // The state is set and drawn before the coroutine starts, since one that finishes without
    // suspending would otherwise have its result overwritten.
    render();
    mirtSpawn(runLookup(this, *code, sequence));
}

// Static with a QPointer, as the page can be closed during the request. The code is a copy, so
// later edits don't change what is asked.
QCoro::Task<void> FriendAddScreen::runLookup(QPointer<FriendAddScreen> self, QString code, int sequence) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto api = container->read(mirtFriendsApiProvider);
    std::optional<MirtFriendLookupRes> found;
    // The failure is kept and handled after the try block, so success and error pass the same test
    // for being outdated.
    std::exception_ptr failure;
    try {
        auto asking = api->lookup(code);
        found = co_await std::move(asking);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Returns without touching _looking: whoever raised _sequence has already set it, to false
    // after an edit or to true for a newer lookup.
    if (!self || self->_sequence != sequence) co_return;
    if (failure) {
        self->_error = mirtFriendLookupErrorText(failure);
    } else {
        self->_result = found;
    }
    self->_looking = false;
    self->render();
}

void FriendAddScreen::send() {
    // Read again from the field. Any edit drops the preview, so while the send button shows, the
    // field still holds the code that was looked up.
    const auto code = mirtNormalizeFriendCode(_field->text());
    if (!code || _busy) return;
    // Set before the spawn to stop a second click from sending twice; accept() honours the same
    // flag.
    _busy = true;
    render();
    mirtSpawn(runSend(this, *code));
}

QCoro::Task<void> FriendAddScreen::runSend(QPointer<FriendAddScreen> self, QString code) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto api = container->read(mirtFriendsApiProvider);
    std::optional<MirtFriendRequestResult> sent;
    std::exception_ptr failure;
    try {
        auto sending = api->sendRequest(code);
        sent = co_await std::move(sending);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Fetched again because page and container may both have gone during the wait. Unlike a lookup
    // there is no sequence test: the request has taken effect on the server, so its outcome is
    // reported even after an edit.
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    if (failure) {
        // A failure is shown as a message and leaves the field and the preview in place, so the
        // user can try again.
        showFriendError(self, mirtFriendLookupErrorText(failure));
    } else {
        container->invalidate(friendRequestsProvider);
        // The friends are refreshed too, because the answer can say that the two are friends
        // already, not just that a request is pending.
        container->invalidate(friendsProvider);
        // Without a failure sent has a value. The relation in the answer decides the text, not the
        // one in the preview.
        showMirtMessage(self, sent->relation == MirtFriendRelation::friend_ ? u"你們已經是好友"_s : u"邀請已送出"_s);
        // Clearing emits textChanged, and edited() then drops the preview. That render still sees
        // _busy set, so the one below is what enables the buttons again.
        self->_field->clear();
    }
    self->_busy = false;
    self->render();
}

void FriendAddScreen::accept() {
    // Accepting needs the id of the request, which comes with the lookup and may be absent even
    // when a person was found.
    if (!_result || !_result->requestId || _busy) return;
    _busy = true;
    render();
    // The id is passed by value because an edit during the request resets _result.
    mirtSpawn(runAccept(this, *_result->requestId));
}

QCoro::Task<void> FriendAddScreen::runAccept(QPointer<FriendAddScreen> self, qint64 requestId) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto api = container->read(mirtFriendsApiProvider);
    std::exception_ptr failure;
    try {
        auto accepting = api->acceptRequest(requestId);
        co_await std::move(accepting);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    if (failure) {
        showFriendError(self, mirtFriendErrorText(failure, u"這筆邀請已失效"_s));
    } else {
        // Accepting turns a pending request into a friend, so both lists are out of date.
        container->invalidate(friendRequestsProvider);
        container->invalidate(friendsProvider);
        showMirtMessage(self, u"你們已成為好友"_s);
        self->_field->clear();
    }
    self->_busy = false;
    self->render();
}

// Draws from the fields alone and can be called after any change, in any state; the methods above
// set their fields first and then call it.
void FriendAddScreen::render() {
    const bool hasError = _error.has_value();
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(hasError);
    // A changed dynamic property doesn't restyle a widget by itself, so the style is taken off and
    // put on again. This runs just when the value flips; an unset property reads as false, so the
    // first render without an error does nothing here.
    if (_field->property("mirtError").toBool() != hasError) {
        _field->setProperty("mirtError", hasError);
        _field->style()->unpolish(_field);
        _field->style()->polish(_field);
    }
    _lookupButton->setEnabled(!_looking);
    _lookupButton->setText(_looking ? QString() : u"查詢"_s);
    _lookupSpinner->setVisible(_looking);
    if (_looking) {
        // Centres the spinner in the button's current size: with a button 96 wide and a hint 18
        // wide, x is (96 - 18) / 2 = 39.
        const QSize s = _lookupSpinner->sizeHint();
        _lookupSpinner->setGeometry(QRect(QPoint((_lookupButton->width() - s.width()) / 2,
                                                 (_lookupButton->height() - s.height()) / 2),
                                          s));
    }
    // Both follow the one flag, whichever of the two actions is running.
    _sendButton->setEnabled(!_busy);
    _acceptButton->setEnabled(!_busy);
    renderPreview();
}

void FriendAddScreen::renderPreview() {
    _preview->setVisible(_result.has_value());
    // The card is filled again just for a result that differs from the one last drawn.
    // _shownResult is kept while the card is hidden, so finding the same person again shows the
    // existing widgets, and the avatar isn't remade at each render.
    if (!_result || _result == _shownResult) return;
    _shownResult = _result;
    // The cleaned name serves both the avatar and the label, so the initial matches the text
    // beside it.
    const QString name = mirtCleanDisplayText(_result->name);
    // Made again for each person: the avatar draws its initial from the name it was made with.
    delete _avatar;
    _avatar = new MirtAvatar(name, _result->avatar, 24, _preview);
    _avatar->setObjectName(u"friendPreviewAvatar"_s);
    // Deleting the old avatar also took it out of the layout, so index 0 puts the new one before
    // the name again. The cast relies on the row layout that the constructor gave the card.
    static_cast<QHBoxLayout*>(_preview->layout())->insertWidget(0, _avatar);
    _name->setText(name);
    // The two buttons need no text change; the other relations share one label, whose text is set
    // before it is shown.
    switch (_result->relation) {
    case MirtFriendRelation::none: _relation->setCurrentWidget(_sendButton); break;
    case MirtFriendRelation::incoming: _relation->setCurrentWidget(_acceptButton); break;
    case MirtFriendRelation::friend_:
        _relationText->setText(u"你們已經是好友"_s);
        _relation->setCurrentWidget(_relationText);
        break;
    case MirtFriendRelation::outgoing:
        _relationText->setText(u"邀請已送出"_s);
        _relation->setCurrentWidget(_relationText);
        break;
    }
}
