/*
 * Lets the user rewrite a sent message and passes the result to the repository if something
 * changed. The controller holds the text; its valueChanged signal drives onChanged, which looks
 * for an "@" query at the caret and fills the candidate list, and a pick writes the label back
 * through the controller. Saving encodes the text, filters the picked mentions against it and
 * awaits onSave, which mirtEditMessage binds to saveEdit. The dialog can be destroyed during that
 * wait, so save checks for it before touching a member again.
 */
#include "features/chats/conversation/menus/mirt_edit_message_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_input.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_sheet_rows.h"
#include "foundation/async/spawn.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QtMath>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMenuMaxHeight = 200;
constexpr int kFieldMaxLines = 8;

QList<MirtInlineEmojiInput> inputsOf(const QList<MirtInlineEmojiRef>& emojis) {
    QList<MirtInlineEmojiInput> out;
    for (const auto& e : emojis) out.append({e.start, e.sticker.id});
    return out;
}

// The message's inline emoji as it shows them, in text order.
QList<MirtInlineEmojiInput> uneditedEmojis(const MirtMessageView& message) {
    // Going through the splitter instead of the raw inlineEmojis() list leaves out references that
    // yield no segment: two listed emojis of which one gets a segment give one input. A leftover
    // reference therefore does not look like an edit.
    QList<MirtInlineEmojiInput> out;
    for (const auto& segment : mirtSplitInlineEmojis(message.text, message.inlineEmojis())) {
        if (const auto* e = std::get_if<MirtInlineEmojiSegment<MirtInlineEmojiRef>>(&segment))
            out.append({e->emoji.start, e->emoji.sticker.id});
    }
    return out;
}

// Takes its arguments by value, because a coroutine keeps its parameters in its own frame and they
// must last until the request is done.
QCoro::Task<void> saveEdit(std::shared_ptr<MirtChatRepository> repository, MirtMessageView message,
                           QList<MirtInlineEmojiRef> emojis, QList<MirtMention> mentions, QString text) {
    const auto inputs = inputsOf(emojis);
    // The old mentions go through the same filter that save applied to the new ones, so a stored
    // mention that the filter drops does not count as a change. Returning here is a success for
    // the caller: the dialog closes without a request.
    if (text == message.text && inputs == uneditedEmojis(message) &&
        mentions == keepListedMentions(message.text, message.mentions))
        co_return;
    auto editing = repository->edit(message.id, text, inputs, mirtKeepZavoRefs(text, message.zavoRefs), mentions);
    co_await std::move(editing);
}

}  // namespace

MirtEditMessageDialog::MirtEditMessageDialog(QWidget* parent, MirtEditMessageParams params)
    : MirtDialog(parent, u"editMessageDialog"_s, u"編輯訊息"_s), _params(std::move(params)) {
    const auto& theme = AppTheme::of(parent);
    _ctrl = new MirtEmojiTextEditingController({}, MirtComposerEmojiRegistry::instance(), this);
    _ctrl->setMessage(_params.message.text, _params.message.inlineEmojis());
    // Puts the caret behind the last character. This runs before valueChanged is connected, so
    // loading the message does not reach onChanged.
    _ctrl->setValue(MirtTextValue::collapsed(_ctrl->text(), _ctrl->text().size()));
    // Taken from the controller and not from the message, because onChanged compares it with the
    // controller's own text.
    _initialText = _ctrl->text();
    // Starts with the mentions the message already has; without them an edit elsewhere in the text
    // would drop them on saving.
    _picked = _params.message.mentions;

    _field = new MirtEmojiTextEdit(*_ctrl, _params.images, this);
    _field->setObjectName(u"editInput"_s);
    _field->setAccessibleName(u"訊息內容"_s);
    _field->setFont(theme.font(AppTextStyle::bodyLarge));
    _field->setTabChangesFocus(true);
    const int line = qCeil(mirtComposerStrut(_field->font()));
    const int frame = 2 * (_field->frameWidth() + int(_field->document()->documentMargin()));
    _field->setMinimumHeight(line + frame);
    _field->setMaximumHeight(line * kFieldMaxLines + frame);
    // Grows the field with its text up to kFieldMaxLines. With a line of 24 and a frame of 10, a
    // document 60 high gives ceil(2.5) = 3 lines and a height of 82, while a very long one stops
    // at 8 lines and 202.
    const auto fit = [this, line, frame] {
        const int lines = std::clamp(int(std::ceil(_field->document()->size().height() / line)), 1, kFieldMaxLines);
        _field->setFixedHeight(lines * line + frame);
    };
    connect(_field->document(), &QTextDocument::contentsChanged, this, fit);
    _field->installEventFilter(this);
    body()->addWidget(_field);

    _menu = new QScrollArea(this);
    _menu->setObjectName(u"editMentionMenu"_s);
    _menu->setWidgetResizable(true);
    _menu->setFrameShape(QFrame::NoFrame);
    _menu->setMaximumHeight(kMenuMaxHeight);
    // Needs no parent here, as the scroll area takes ownership in setWidget.
    _menuBody = new QWidget;
    _menuRows = new QVBoxLayout(_menuBody);
    _menuRows->setContentsMargins(0, 0, 0, 0);
    _menuRows->setSpacing(0);
    _menu->setWidget(_menuBody);
    _menu->hide();
    body()->addWidget(_menu);

    _error = new QLabel(this);
    _error->setObjectName(u"editError"_s);
    _error->setWordWrap(true);
    _error->setFont(theme.font(AppTextStyle::bodySmall));
    _error->setStyleSheet(u"color: %1;"_s.arg(theme.colors.error.name()));
    _error->setAccessibleDescription(u"錯誤"_s);
    _error->hide();
    body()->addWidget(_error);

    auto* cancel = addButton(u"editCancel"_s, u"取消"_s, false, false);
    auto* saveButton = addButton(u"editSave"_s, u"儲存"_s, true, false);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (!isBusy()) finish(MirtDialogResult::no);
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { mirtSpawn(save(), u"edit message save"_s); });
    connect(_ctrl, &MirtEmojiTextEditingController::valueChanged, this, &MirtEditMessageDialog::onChanged);
    // Sizes the field once by hand, since the connection above reacts to later changes only.
    fit();
    // After the heights above, which count the bare frame, as the field has always been sized.
    mirtStyleInput(_field);
    _field->setFocus();
}

MirtEditMessageDialog::~MirtEditMessageDialog() {
    // Cut first, so that tearing down the field cannot call onChanged on a dialog that is already
    // being destroyed.
    disconnect(_ctrl, nullptr, this, nullptr);
    // The field holds the controller by reference: it goes first.
    delete _field;
}

void MirtEditMessageDialog::onChanged() {
    const MirtTextValue& value = _ctrl->value();
    // Stays set once the text has differed, even if the user types it back to the original.
    if (!_touched && value.text != _initialText) _touched = true;
    // A negative selection end means there is no caret, and the end of the text stands in for it.
    // With a range selected, its start counts.
    const qsizetype caret =
        value.selectionStart < 0 || value.selectionEnd < 0 ? value.text.size() : value.selectionStart;
    // An "@" already in the message opens nothing until the text is really changed.
    setQuery(_touched ? mentionQueryAt(value.text, caret) : std::nullopt);
}

void MirtEditMessageDialog::setQuery(std::optional<MentionQuery> query) {
    // Caret moves that leave the query equal stop here, so the rows are not rebuilt for them.
    if (query == _query) return;
    const bool wasEmpty = _candidates.isEmpty();
    _query = std::move(query);
    _candidates = _query ? mirtMentionCandidates(_params.members, _query->query, _params.offerEveryone)
                         : QList<MirtMentionCandidate>{};
    renderCandidates();
    if (wasEmpty && !_candidates.isEmpty()) {
        // Scrolls to the top when the list first appears, not while typing narrows it. The zero
        // timer waits for the event loop, after the new rows have been added.
        QPointer<QScrollArea> menu(_menu);
        QTimer::singleShot(0, this, [menu] {
            if (menu) menu->ensureVisible(0, 0);
        });
    }
}

void MirtEditMessageDialog::renderCandidates() {
    // takeAt hands over the layout item but not its widget, so both are deleted.
    while (auto* item = _menuRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& c : _candidates) {
        const QString key = u"editMention_"_s + (c.member ? QString::number(c.member->id) : u"all"_s);
        auto* row = c.member ? new MirtSheetActionRow(key, u"alternate_email"_s, c.label, c.member->email, _menuBody)
                             : new MirtSheetActionRow(key, u"campaign"_s, c.label, {}, _menuBody);
        // Keeps the keyboard focus in the text field when a row is clicked.
        row->setFocusPolicy(Qt::NoFocus);
        connect(row, &QAbstractButton::clicked, this, [this, c] { pick(c); });
        _menuRows->addWidget(row);
    }
    _menu->setVisible(!_candidates.isEmpty());
    adjustSize();
}

void MirtEditMessageDialog::pick(const MirtMentionCandidate& candidate) {
    if (!_query) return;
    const MirtTextValue& value = _ctrl->value();
    // Everything needed from candidate is read before setValue below. That call can run onChanged,
    // which may replace _candidates, and the Enter key passes a reference into that very list.
    const auto applied = applyMention(value.text, *_query, candidate.label);
    _ctrl->prepareInsertPlain(candidate.label);
    // The list only grows here. A label the user deletes again is dealt with in save, where
    // keepListedMentions gets the final text.
    if (candidate.member) _picked.append(memberToMention(*candidate.member));
    else _picked.append(MirtMentionAll{candidate.label});
    _ctrl->setValue(MirtTextValue::collapsed(applied.text, applied.caret));
    setQuery(std::nullopt);
    _field->setFocus();
}

bool MirtEditMessageDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _field || event->type() != QEvent::KeyPress) return MirtDialog::eventFilter(watched, event);
    // With no open list the keys go to the field as usual, Escape and Enter included.
    if (!_query || _candidates.isEmpty()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
        // Closes the list and swallows the key, so this Escape does not reach the field.
        setQuery(std::nullopt);
        return true;
    }
    if (!_params.desktop) return false;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Enter during input method composition belongs to the composition, and Shift+Enter stays
        // with the field.
        if (_ctrl->value().isComposing() || key->modifiers().testFlag(Qt::ShiftModifier)) return false;
        pick(_candidates.first());
        return true;
    }
    return false;
}

void MirtEditMessageDialog::setError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

QCoro::Task<void> MirtEditMessageDialog::save() {
    // Set before the first wait, so a second click during a save returns at once.
    if (_saving) co_return;
    QPointer<MirtEditMessageDialog> self(this);
    _saving = true;
    setBusy(true);
    setError({});
    const auto encoded = _ctrl->encode();
    // Filters against the encoded text, the same string that is sent.
    const auto mentions = keepListedMentions(encoded.text, _picked);
    std::exception_ptr failure;
    try {
        // Without a callback the save counts as successful and the dialog closes.
        if (_params.onSave) {
            auto saving = _params.onSave(encoded.emojis, mentions, encoded.text);
            co_await std::move(saving);
        }
    } catch (...) {
        // Kept for later, because the check that the dialog still exists has to come first for
        // success and failure alike.
        failure = std::current_exception();
    }
    if (!self) co_return;
    _saving = false;
    setBusy(false);
    if (!failure) {
        finish(MirtDialogResult::yes);
        co_return;
    }
    reportChatError(failure, {}, u"編輯訊息失敗"_s);
    setError(mirtErrorText(failure));
}

QCoro::Task<void> mirtEditMessage(QWidget* hostWidget, ProviderContainerHandle container, MirtMessageView message,
                                  MirtRoomView room) {
    const QPointer<QWidget> host(hostWidget);
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository || !host) co_return;

    MirtEditMessageParams params;
    // If the room detail has not loaded, the dialog opens all the same, without members to
    // mention.
    const auto detail = c->read(mirtRoomDetailProvider(room.id)).valueOrNull();
    if (detail) params.members = mirtOtherMemberOptions(detail->members, repository->myId());
    params.offerEveryone = room.type != MirtRoomType::direct;
    params.desktop = true;
    params.images = c->read(mirtImageProviderFactory);
    params.message = message;
    // The lambda is no coroutine itself: it copies its captures into saveEdit's parameters, so the
    // running save does not depend on the dialog keeping onSave alive.
    params.onSave = [repository, message](QList<MirtInlineEmojiRef> emojis, QList<MirtMention> mentions,
                                          QString text) {
        return saveEdit(repository, message, std::move(emojis), std::move(mentions), std::move(text));
    };
    auto* dialog = new MirtEditMessageDialog(host, std::move(params));
    auto asking = dialog->ask();
    co_await std::move(asking);
}
