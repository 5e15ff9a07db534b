/*
 * Draws one announcement as a card and carries out the actions its status allows. The constructor
 * builds all labels and buttons once from the announcement it is given; afterwards only the
 * enabled state of the buttons changes, through renderBusy(). A click starts a static coroutine
 * that asks for confirmation or a reason and then hands a call on the API to run(). run() claims
 * the announcement's id in the shared busy set, awaits the call, reports the outcome, releases the
 * id and invalidates both lists. The card can be destroyed during any await, so the coroutines
 * hold it by QPointer and test it again after resuming.
 */
#include "features/announce/announce_card.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/fields/mirt_character_limit.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/announce/data/mirt_announce_api.h"
#include "features/announce/state/announce_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QDateTime>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Counted by MirtCharacterLimit on the text as typed, before reason() trims it.
constexpr int kRejectMaxCharacters = 500;

// The chip's colours by status group.
std::pair<QColor, QColor> announceChipColours(const AppColorScheme& c, MirtAnnounceStatus status) {
    switch (status) {
        case MirtAnnounceStatus::sent: return {c.primaryContainer, c.onPrimaryContainer};
        case MirtAnnounceStatus::rejected:
        case MirtAnnounceStatus::failed: return {c.errorContainer, c.onErrorContainer};
        case MirtAnnounceStatus::pending: return {c.tertiaryContainer, c.onTertiaryContainer};
        default: return {c.surfaceContainerHighest, c.onSurfaceVariant};
    }
}

// A label that paints its own rounded background, so the fill follows the status without a style
// sheet.
class AnnounceStatusChip final : public QLabel {
public:
    AnnounceStatusChip(MirtAnnounceStatus status, QWidget* parent) : QLabel(mirtAnnounceStatusLabel(status), parent) {
        const auto& theme = AppTheme::of(parent);
        // The ink goes into the palette, where QLabel picks it up for the text; the fill has to be
        // kept for paintEvent.
        const auto [fill, ink] = announceChipColours(theme.colors, status);
        _fill = fill;
        QFont f = theme.font(AppTextStyle::labelSmall);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        setContentsMargins(8, 2, 8, 2);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, ink);
        setPalette(pal);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_fill);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        // Ended by hand because the base class opens its own painter on this widget, and only one
        // may be active on it at a time. The fill comes first so that the text lies on top.
        p.end();
        QLabel::paintEvent(event);
    }

private:
    QColor _fill;
};

// Makes a wrapped, themed label with a fixed object name. PlainText keeps names and reasons that
// contain markup from being rendered as rich text.
QLabel* announceLine(QWidget* parent, const QString& key, const QString& text, AppTextStyle style, QColor colour) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setFont(AppTheme::of(parent).font(style));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

// The text's first six lines as laid out at the label's width, the last one cut with "…".
class AnnounceTextLabel final : public QLabel {
public:
    // The label starts empty: text() only ever holds the cut version, which is set on the first
    // resize or show, while _full keeps the whole text for cutting again at another width.
    AnnounceTextLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    const QString& fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QString shown = elided(width());
        // Setting the text updates the label's geometry and can lead to another resize, so an
        // unchanged result is not set again.
        if (shown != text()) setText(shown);
    }
    // Cuts again here because the font may have been set after the last resize, and the line
    // breaks depend on it.
    void showEvent(QShowEvent* event) override {
        QLabel::showEvent(event);
        setText(elided(width()));
    }

private:
    // Breaks the text by measured width, at character positions and not at words. A paragraph of
    // 25 characters of which 10 fit on a line becomes lines of 10, 10 and 5. Without a positive
    // width there is nothing to measure against, so the whole text is returned.
    QString elided(int w) const {
        if (w <= 0) return _full;
        const QFontMetrics fm(font());
        QStringList lines;
        const QStringList paragraphs = _full.split(u'\n');
        for (const auto& para : paragraphs) {
            QString rest = para;
            // An empty paragraph still takes a line: "a", a blank line and "b" count as three of
            // the six.
            if (rest.isEmpty()) lines.append(QString());
            while (!rest.isEmpty()) {
                // Starts from the whole rest and shrinks until it fits, but not below one
                // character, so that the loop advances even when a single character is wider than
                // the label.
                int n = rest.size();
                while (n > 1 && fm.horizontalAdvance(rest.left(n)) > w) --n;
                lines.append(rest.left(n));
                rest = rest.mid(n);
            }
            // A seventh line is enough to know that the text must be cut. The test comes after a
            // whole paragraph, so one long paragraph is still split to its end.
            if (lines.size() > 6) break;
        }
        if (lines.size() <= 6) return lines.join(u'\n');
        lines = lines.mid(0, 6);
        // The added marks show that text is missing even when the sixth line is short. elidedText
        // cuts only when the line together with the marks is wider than w.
        lines[5] = fm.elidedText(lines[5] + u"………"_s, Qt::ElideRight, w);
        return lines.join(u'\n');
    }
    QString _full;
};

// "退回公告": an optional reason, up to three lines and 500 characters.
class AnnounceRejectDialog final : public MirtDialog {
public:
    explicit AnnounceRejectDialog(QWidget* parent) : MirtDialog(parent, u"announceRejectDialog"_s, u"退回公告"_s) {
        const auto& theme = AppTheme::of(parent);
        _field = new QPlainTextEdit;
        _field->setObjectName(u"announceRejectField"_s);
        _field->setPlaceholderText(u"退回原因（選填，送審人看得到）"_s);
        _field->setAccessibleName(u"退回原因"_s);
        _field->setFont(theme.font(AppTextStyle::bodyLarge));
        // Tab moves on to the buttons instead of entering a tab character.
        _field->setTabChangesFocus(true);
        const int line = QFontMetrics(_field->font()).lineSpacing();
        // Room for three lines plus 24 pixels for the frame and padding: a line spacing of 20
        // gives 84.
        _field->setFixedHeight(line * 3 + 24);
        // The focused border is one pixel thicker and the padding one pixel smaller, so the text
        // does not move on focus: 1 + 6 and 2 + 5 both make 7.
        _field->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 6px 8px;"
                              " background: transparent; color: %2; }"
                              "QPlainTextEdit:focus { border: 2px solid %3; padding: 5px 7px; }"_s
                                  .arg(theme.colors.outline.name(), theme.colors.onSurface.name(),
                                       theme.colors.primary.name()));
        MirtCharacterLimit::attach(_field, kRejectMaxCharacters);
        body()->addWidget(_field);
        auto* cancel = addButton(u"announceRejectCancel"_s, u"取消"_s, false, false);
        auto* action = addButton(u"announceRejectConfirm"_s, u"退回"_s, true, true);
        connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
        connect(action, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
        setFocusProxy(_field);
        _field->setFocus();
    }
    // A reason of spaces only comes out empty, the same as one left blank.
    QString reason() const { return _field->toPlainText().trimmed(); }

private:
    QPlainTextEdit* _field;
};

// A target without a name is shown by its id, such as "#42"; no target at all gives an empty
// string.
QString announceServerName(const std::optional<MirtAnnounceTarget>& t) {
    if (!t) return {};
    return t->name.isEmpty() ? u"#"_s + QString::number(t->id) : t->name;
}

}  // namespace

QCoro::Task<std::optional<QString>> askMirtAnnounceRejectReason(QWidget* context) {
    auto* dialog = new AnnounceRejectDialog(context);
    // The dialog may also be destroyed while the answer is awaited, for example together with its
    // parent; the guard is then null and the result counts as cancelled.
    const QPointer<AnnounceRejectDialog> guard(dialog);
    auto asking = dialog->ask();
    const MirtDialogResult result = co_await std::move(asking);
    // The dialog deletes itself after it finished, on a later turn: its text is still there.
    if (result != MirtDialogResult::yes || !guard) co_return std::nullopt;
    co_return guard->reason();
}

AnnounceCard::AnnounceCard(ProviderContainer& container, MirtAnnounceView announcement, bool review, QWidget* parent)
    : QFrame(parent), _container(container.handle()), _announcement(std::move(announcement)), _review(review) {
    const QString id = QString::number(_announcement.id);
    // The id is part of the object names here and below, which tells the widgets of several cards
    // in one list apart.
    setObjectName(u"announceCard_"_s + id);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    setAttribute(Qt::WA_StyledBackground, true);
    // The selector names the class, so the border and background apply to the card and not to the
    // labels inside it.
    setStyleSheet(u"AnnounceCard { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
        c.surfaceContainerLow.name(), c.outlineVariant.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);

    // Chip, organisation, time.
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* chip = new AnnounceStatusChip(_announcement.status, this);
    chip->setObjectName(u"announceStatus_"_s + id);
    head->addWidget(chip);
    auto* org = announceLine(this, u"announceOrg_"_s + id, QString(), AppTextStyle::titleSmall, c.onSurface);
    org->setWordWrap(false);
    // With the Ignored policy a long name does not widen the card; the stretch below gives the
    // label whatever the chip and the time leave over.
    org->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The cut is at a fixed 240 pixels, not at the label's width, and the tooltip carries the full
    // name.
    org->setText(QFontMetrics(org->font()).elidedText(_announcement.orgName, Qt::ElideRight, 240));
    org->setToolTip(_announcement.orgName);
    head->addWidget(org, 1);
    const auto repository = container.read(mirtChatRepositoryProvider);
    // The server's clock is preferred, since createdAt is compared with it; without a repository
    // the local clock in UTC stands in.
    const QDateTime now = repository ? repository->serverNow() : QDateTime::currentDateTimeUtc();
    auto* time = announceLine(this, u"announceTime_"_s + id,
                              mirtListTime(_announcement.createdAt.isEmpty() ? std::nullopt
                                                                              : std::optional<QString>(_announcement.createdAt),
                                           now),
                              AppTextStyle::bodySmall, c.onSurfaceVariant);
    time->setWordWrap(false);
    head->addWidget(time);
    column->addLayout(head);

    auto* text = new AnnounceTextLabel(_announcement.text, this);
    text->setObjectName(u"announceText_"_s + id);
    text->setFont(theme.font(AppTextStyle::bodyMedium));
    QPalette tp = text->palette();
    tp.setColor(QPalette::WindowText, c.onSurface);
    text->setPalette(tp);
    column->addWidget(text);

    column->addWidget(announceLine(this, u"announceTargets_"_s + id, mirtAnnounceTargetsText(_announcement),
                                   AppTextStyle::bodySmall, c.onSurfaceVariant));
    // The submitter is named only in the review list.
    if (_review && _announcement.submitter) {
        column->addWidget(announceLine(this, u"announceSubmitter_"_s + id,
                                       u"送審："_s + announceServerName(_announcement.submitter),
                                       AppTextStyle::bodySmall, c.onSurfaceVariant));
    }
    // A pending announcement shows no reviewer, even if the data holds one.
    if (_announcement.reviewer && _announcement.status != MirtAnnounceStatus::pending) {
        column->addWidget(announceLine(this, u"announceReviewer_"_s + id,
                                       u"審核："_s + announceServerName(_announcement.reviewer),
                                       AppTextStyle::bodySmall, c.onSurfaceVariant));
    }
    const QString reason = _announcement.reason.value_or(QString()).trimmed();
    // A reason is shown for these two statuses only; one that comes with another status, or is
    // blank after trimming, stays hidden.
    const bool showsReason = !reason.isEmpty() && (_announcement.status == MirtAnnounceStatus::rejected ||
                                                   _announcement.status == MirtAnnounceStatus::failed);
    if (showsReason) {
        const QString label = _announcement.status == MirtAnnounceStatus::rejected ? u"退回原因："_s : u"失敗原因："_s;
        column->addWidget(announceLine(this, u"announceReason_"_s + id, label + reason, AppTextStyle::bodySmall, c.error));
    }

    // The actions of this list and status.
    const QPointer<AnnounceCard> self(this);
    // fn is one of the static coroutines below. It takes the QPointer by value, so the coroutine's
    // frame holds its own copy and notices when the card goes away.
    const auto addAction = [&](const QString& key, const QString& label, MirtButtonStyle style, auto fn) {
        auto* button = new QPushButton(label, this);
        button->setObjectName(key + id);
        mirtStyleButton(button, style);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [self, fn] {
            if (self) mirtSpawn(fn(self), u"announce action"_s);
        });
        _actions.append(button);
    };
    const auto status = _announcement.status;
    if (!_review && status == MirtAnnounceStatus::pending) {
        const auto userId = container.read(mirtAnnounceUserIdProvider);
        // Withdrawing is offered to the submitter alone. If the user's id is unknown or the
        // announcement has no submitter, there is no button.
        if (userId && _announcement.submitter && _announcement.submitter->id == *userId) {
            addAction(u"announceCancel_"_s, u"撤回"_s, MirtButtonStyle::text, &AnnounceCard::cancel);
        }
    }
    if (_review && status == MirtAnnounceStatus::pending) {
        addAction(u"announceReject_"_s, u"退回"_s, MirtButtonStyle::text, &AnnounceCard::reject);
        addAction(u"announceApprove_"_s, u"核准"_s, MirtButtonStyle::tonal, &AnnounceCard::approve);
    }
    if (_review && status == MirtAnnounceStatus::failed) {
        // Resending uses the approve coroutine too, which words its dialog by the failed status.
        addAction(u"announceResend_"_s, u"重試發送"_s, MirtButtonStyle::tonal, &AnnounceCard::approve);
    }
    if (_actions.isEmpty()) {
        column->addSpacing(2);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        for (auto* b : std::as_const(_actions)) row->addWidget(b);
        column->addLayout(row);
    }
    // Created once _actions is complete, because renderBusy() walks that list. The direct call
    // after it sets the first state and registers the watch.
    _scope = std::make_unique<WatchScope>(this, container, [this] { renderBusy(); });
    renderBusy();
}

// Defined here because WatchScope is only forward declared in the header, and unique_ptr needs the
// complete type to delete it.
AnnounceCard::~AnnounceCard() = default;

void AnnounceCard::renderBusy() {
    if (!_scope || !_container.get()) return;
    const qint64 id = _announcement.id;
    // The selector reduces the shared set to one flag for this card: with 7 and 9 in the set, card
    // 7 is busy and card 8 is not.
    const bool busy = _scope->watch(mirtAnnounceBusyProvider, [id](const QSet<qint64>& ids) { return ids.contains(id); });
    for (auto* b : std::as_const(_actions)) b->setEnabled(!busy);
}

QCoro::Task<void> AnnounceCard::approve(QPointer<AnnounceCard> self) {
    if (!self) co_return;
    // Read before the dialog opens, so the title, the button and a later error all use the same
    // wording.
    const bool resend = self->_announcement.status == MirtAnnounceStatus::failed;
    MirtConfirmSpec spec;
    spec.title = resend ? u"重新發送公告"_s : u"核准公告"_s;
    spec.message = u"將以「"_s + self->_announcement.orgName + u"」名義發出到 "_s +
                   mirtAnnounceTargetsText(self->_announcement) + u"，確定嗎？"_s;
    spec.actionLabel = resend ? u"重新發送"_s : u"核准並發出"_s;
    spec.key = u"announceApproveDialog"_s;
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const MirtDialogResult result = co_await std::move(asking);
    // The card may have been destroyed while the dialog was open, so it is tested before its id is
    // read.
    if (!self || result != MirtDialogResult::yes) co_return;
    const qint64 id = self->_announcement.id;
    // The lambda captures the id and not the card, so the request does not depend on the card's
    // lifetime.
    auto running = run(self, resend ? u"重新發送"_s : u"核准"_s,
                       [id](std::shared_ptr<MirtAnnounceApi> api) { return api->approve(id); }, u"公告已發出"_s);
    co_await std::move(running);
}

QCoro::Task<void> AnnounceCard::reject(QPointer<AnnounceCard> self) {
    if (!self) co_return;
    auto asking = askMirtAnnounceRejectReason(self);
    const std::optional<QString> reason = co_await std::move(asking);
    // Only a missing reason stops here. An empty one is a valid answer and is sent as an empty
    // string.
    if (!self || !reason) co_return;
    const qint64 id = self->_announcement.id;
    const QString text = *reason;
    auto running = run(self, u"退回"_s, [id, text](std::shared_ptr<MirtAnnounceApi> api) { return api->reject(id, text); },
                       u"已退回"_s);
    co_await std::move(running);
}

QCoro::Task<void> AnnounceCard::cancel(QPointer<AnnounceCard> self) {
    if (!self) co_return;
    MirtConfirmSpec spec;
    spec.title = u"撤回公告"_s;
    spec.message = u"撤回後這則公告不會發出，確定要撤回嗎？"_s;
    spec.actionLabel = u"撤回"_s;
    spec.destructive = true;
    spec.key = u"announceCancelDialog"_s;
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const MirtDialogResult result = co_await std::move(asking);
    if (!self || result != MirtDialogResult::yes) co_return;
    const qint64 id = self->_announcement.id;
    auto running = run(self, u"撤回"_s, [id](std::shared_ptr<MirtAnnounceApi> api) { return api->cancel(id); },
                       u"已撤回"_s);
    co_await std::move(running);
}

// Shared path of all actions. Parameters are taken by value so that the pointer, the texts and the
// callable stay in the coroutine's frame across the await.
QCoro::Task<void> AnnounceCard::run(QPointer<AnnounceCard> self, QString title, Action action, QString success) {
    if (!self) co_return;
    // The holders outlive the card: the busy set is freed and the lists reload even when the
    // card went away meanwhile.
    const ProviderContainerHandle handle = self->_container;
    auto* container = handle.get();
    if (!container) co_return;
    const qint64 id = self->_announcement.id;
    const auto busy = container->notifier(mirtAnnounceBusyProvider);
    // When the id is already claimed, nothing is sent and finish() is not called, which leaves the
    // claim with the action that holds it.
    if (!busy->start(id)) co_return;
    const auto api = container->read(mirtAnnounceApiProvider);
    // The exception is stored so that the steps after the call, above all finish(), run on failure
    // as well as on success.
    std::exception_ptr failure;
    std::optional<MirtAnnounceView> done;
    try {
        auto task = action(api);
        done = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // Messages need the card as their context and are dropped without it. done holds a value
    // whenever failure is null, so it can be dereferenced in the else branch.
    if (self) {
        if (failure) {
            showMirtError(self, title, failure);
        } else {
            showMirtMessage(self, mirtAnnounceResultText(*done).value_or(success));
        }
    }
    busy->finish(id);
    // The container is asked for again because it may have gone away during the await; the pointer
    // taken before must not be used here.
    if (auto* c = handle.get()) {
        c->invalidate(mirtMyAnnouncementsProvider);
        c->invalidate(mirtAnnounceReviewProvider);
    }
}
