/*
 * Draws a problem report from a chat message as a short summary that unfolds into the full report,
 * fetched when it is opened. setInput and toggle change the input or the expanded flag, load
 * starts a fetch, and run stores the outcome before rebuildDetail draws it. Widgets are not
 * updated in place: the old ones are thrown away and new ones built from _input, _expanded,
 * _error, _detail and _parts. Every load and every collapse raises _generation, and a reply
 * carrying an older number is dropped.
 */
#include "features/chat/views/bug_report_card.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_error.h"
#include "features/chat/views/mirt_bug_status_badge.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// The alpha argument replaces the colour's own alpha, so a half-transparent colour passed without
// one comes out opaque. White at 0.75 gives 255, 255, 255 and about 0.75.
QString bugCardCss(QColor color, qreal alpha = 1.0) {
    color.setAlphaF(static_cast<float>(alpha));
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// Made without a parent: the layout it is added to gives it one, and with that an owner. The key
// becomes the object name.
QPushButton* bugCardButton(const QString& text, const QString& key, const QColor& color) {
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(32);
    button->setStyleSheet(u"QPushButton { border: none; background: transparent; color: %1; font-size: 12px; "
                          "font-weight: 500; padding: 0 6px; text-align: left; }"_s.arg(bugCardCss(color)));
    return button;
}

}  // namespace

// Joins the fields whose change makes an open detail out of date; setInput compares the old and
// new strings. Version 3, status 7 labelled Open, title Crash, no project and reporter Ann give
// "3|7|Open|Crash||Ann|false", and a missing status id leaves its place empty. Text colour and the
// done flag are left out, so a change of those redraws the card without a fetch.
QString MirtBugReportCardInput::syncKey() const {
    return QStringList{QString::number(todoVersion),
                       card.statusId ? QString::number(*card.statusId) : QString(),
                       card.statusLabel,
                       card.title,
                       card.project,
                       card.reporterName,
                       card.withdrawn ? u"true"_s : u"false"_s}
        .join(u'|');
}

// A missing time and one that cannot be parsed both give an empty string. The result is in the
// machine's time zone: 02:30 UTC reads 10:30 at UTC+8.
QString mirtBugReportTime(const std::optional<QString>& iso) {
    if (!iso) return {};
    const auto time = mirtParseTime(*iso);
    if (!time) return {};
    return time->toLocalTime().toString(u"yyyy/MM/dd HH:mm"_s);
}

// The second number appears only when some comments were left out: 12 in total with 5 received
// gives "留言（12）・顯示最新 5 則", while 5 of 5 gives "留言（5）".
QString mirtBugCommentsHeading(qint64 total, qsizetype received) {
    if (received >= total) return u"留言（%1）"_s.arg(total);
    return u"留言（%1）・顯示最新 %2 則"_s.arg(total).arg(received);
}

// The layout has to exist before rebuildSummary, which puts the summary into it. An empty loader
// or opener is accepted: load then shows an error, and open does nothing.
MirtBugReportCardView::MirtBugReportCardView(MirtBugReportCardInput input, MirtBugDetailLoader loader,
                                             MirtUrlOpenerFn openUrl, QWidget* parent)
    : QFrame(parent), _input(std::move(input)), _loader(std::move(loader)), _openUrl(std::move(openUrl)) {
    setObjectName(u"bugReportCard"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(6);
    rebuildSummary();
}

// Plain text format makes markup in a title, name or comment show as typed instead of being
// rendered. The label has no parent until a layout takes it.
QLabel* MirtBugReportCardView::smallLabel(const QString& text, bool muted, const QString& key) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    label->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(bugCardCss(_input.textColor, muted ? 0.75 : 1.0)));
    return label;
}

void MirtBugReportCardView::open(const QUrl& url) {
    if (_openUrl) mirtSpawn(_openUrl(url), u"bug report link"_s);
}

// The old key must be taken before the new input overwrites it. A withdrawn report folds up and
// its running load is dropped; another change of the key refreshes an open detail in the
// background, so what is shown stays until the reply comes. A folded card fetches nothing.
void MirtBugReportCardView::setInput(MirtBugReportCardInput input) {
    const QString oldKey = _input.syncKey();
    _input = std::move(input);
    if (_expanded && _input.card.withdrawn) {
        _expanded = false;
        ++_generation;
    } else if (_expanded && oldKey != _input.syncKey()) {
        load(true);
    }
    rebuildSummary();
}

// Each opening fetches afresh, since load(false) clears the detail left from the last one. The
// summary is rebuilt in both directions because the toggle button's text depends on _expanded.
void MirtBugReportCardView::toggle() {
    _expanded = !_expanded;
    if (_expanded) {
        load(false);
    } else {
        // A load still running is dropped.
        ++_generation;
    }
    rebuildSummary();
}

void MirtBugReportCardView::load(bool background) {
    // Raised before anything else, so that a reply to an earlier load is outdated even when this
    // one ends at the missing loader.
    const quint64 generation = ++_generation;
    if (!_loader) {
        // A background refresh leaves a detail that is already on show alone.
        if (!background || !_detail) _error = u"讀取詳細資訊失敗"_s;
        rebuildDetail();
        return;
    }
    // Clearing all three fields makes rebuildDetail draw the loading line. A background load skips
    // this and leaves the present view up while it runs.
    if (!background) {
        _error.reset();
        _detail.reset();
        _parts.reset();
        rebuildDetail();
    }
    mirtSpawn(run(QPointer<MirtBugReportCardView>(this), _loader, _input.messageId, generation, background),
              u"bug report detail"_s);
}

// The card may be deleted while the fetch runs, so the coroutine is static, owns copies of its
// arguments and reaches the card only through the QPointer.
QCoro::Task<void> MirtBugReportCardView::run(QPointer<MirtBugReportCardView> self, MirtBugDetailLoader loader,
                                             QString messageId, quint64 generation, bool background) {
    std::optional<MirtBugReportDetail> detail;
    std::optional<int> status;
    try {
        auto loading = loader(messageId);
        detail = co_await loading;
    } catch (const ApiError& error) {
        // The HTTP client has reported it already.
        status = error.statusCode();
    } catch (...) {
        mirtReportCaught(std::current_exception(), {}, u"讀取問題回報詳細資訊失敗"_s);
    }
    // Opening, folding and reopening makes generations 1, 2 and 3; a late reply to load 1 then
    // finds 3 and is dropped. The pointer has to be tested first, as the card may be gone.
    if (!self || self->_generation != generation) co_return;
    if (detail) {
        self->_error.reset();
        // The description is read before the next line moves the detail away.
        self->_parts = mirtSplitBugReportDescription(detail->description);
        self->_detail = std::move(detail);
    } else {
        // An exception other than ApiError leaves the status empty. That equals neither number, so
        // it counts as an ordinary failure.
        const bool gone = status == 404 || status == 410;
        // A failed refresh keeps the detail already shown, unless the report is gone.
        if (background && self->_detail && !gone) co_return;
        // The old detail may still be stored here, but rebuildDetail looks at _error first and
        // shows only the message.
        self->_error = status == 410   ? u"這筆回報已撤回，無法查看詳細資訊"_s
                       : status == 404 ? u"找不到這筆回報"_s
                                       : u"讀取詳細資訊失敗"_s;
    }
    self->rebuildDetail();
}

void MirtBugReportCardView::rebuildSummary() {
    // The pressed button may be in the old summary: it goes after its signal has returned.
    if (_summary) {
        _layout->removeWidget(_summary);
        _summary->hide();
        _summary->deleteLater();
    }
    // The detail area is a child of the old summary and goes with it. Forgetting it here makes
    // rebuildDetail build a new one in the new summary.
    _detailArea = nullptr;
    _summary = new QWidget(this);
    auto* column = new QVBoxLayout(_summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Refers into _input, so it must not be kept beyond this call: setInput replaces the whole
    // input. The button handlers below therefore capture copies.
    const auto& card = _input.card;

    auto* header = smallLabel(card.project.isEmpty() ? u"問題回報"_s : u"問題回報・"_s + card.project, true);
    header->setWordWrap(false);
    column->addWidget(header);

    auto* title = new QLabel(card.title);
    title->setObjectName(u"bugReportTitle"_s);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = AppTheme::of(this).font(AppTextStyle::bodyLarge);
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setStrikeOut(_input.todoDone || card.withdrawn);
    title->setFont(titleFont);
    // Sets only the colour, leaving size, weight and strike-out to the font above.
    title->setStyleSheet(u"color: %1;"_s.arg(bugCardCss(_input.textColor)));
    column->addWidget(title);

    auto* reporter = new QHBoxLayout;
    reporter->setSpacing(8);
    reporter->addWidget(smallLabel(u"回報人："_s + (card.reporterName.isEmpty() ? u"訪客"_s : card.reporterName), true));
    reporter->addWidget(new MirtBugStatusBadge(card, AppTheme::of(this)));
    reporter->addStretch();
    column->addLayout(reporter);

    // A withdrawn report offers neither the link nor the toggle, so it cannot be unfolded from
    // here.
    if (!card.withdrawn) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(4);
        if (const auto link = mirtBugReportLink(card, _input.mayOpenBoard, _input.myUserId)) {
            auto* button = bugCardButton(u"↗ "_s + link->label, u"bugReportLink"_s, _input.textColor);
            QFont underlined = button->font();
            underlined.setUnderline(true);
            button->setFont(underlined);
            const QUrl uri = link->uri;
            connect(button, &QPushButton::clicked, this, [this, uri] { open(uri); });
            actions->addWidget(button);
        }
        auto* toggleButton = bugCardButton(_expanded ? u"收合詳細資訊 ▴"_s : u"詳細資訊 ▾"_s, u"bugReportToggle"_s,
                                           _input.textColor);
        connect(toggleButton, &QPushButton::clicked, this, &MirtBugReportCardView::toggle);
        actions->addWidget(toggleButton);
        actions->addStretch();
        column->addLayout(actions);
    }
    _layout->addWidget(_summary);
    // Has to come last: it appends the detail to the column of the summary just built.
    rebuildDetail();
}

// Draws one of four states: nothing when folded or withdrawn, then the error, the loading line or
// the full detail, tested in that order. It can run without rebuildSummary, as load and run do,
// and then replaces just the lower part.
void MirtBugReportCardView::rebuildDetail() {
    if (_detailArea) {
        // Hidden at once but deleted later, because the retry button that led here may sit inside
        // it and its signal has not returned yet.
        _detailArea->hide();
        _detailArea->deleteLater();
    }
    _detailArea = nullptr;
    if (!_expanded || _input.card.withdrawn || !_summary) return;
    _detailArea = new QWidget(_summary);
    _detailArea->setObjectName(u"bugReportDetail"_s);
    _detailArea->setStyleSheet(u"#bugReportDetail { border-top: 1px solid %1; }"_s.arg(bugCardCss(_input.textColor, 0.2)));
    auto* column = new QVBoxLayout(_detailArea);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    // The cast holds because rebuildSummary gives every summary a QVBoxLayout.
    static_cast<QVBoxLayout*>(_summary->layout())->addWidget(_detailArea);

    if (_error) {
        column->addWidget(smallLabel(*_error, false, u"bugReportError"_s));
        // The area is new, so item 0 is the error label; this swaps its text colour for the
        // theme's error colour.
        column->itemAt(0)->widget()->setStyleSheet(
            u"color: %1; font-size: 12px;"_s.arg(AppTheme::of(this).colors.error.name()));
        auto* retry = new QPushButton(u"重試"_s);
        retry->setObjectName(u"bugReportRetry"_s);
        connect(retry, &QPushButton::clicked, this, [this] { load(false); });
        column->addWidget(retry, 0, Qt::AlignLeft);
        return;
    }
    if (!_detail || !_parts) {
        auto* spinner = smallLabel(u"讀取中…"_s, true, u"bugReportLoading"_s);
        column->addWidget(spinner);
        return;
    }
    const auto& d = *_detail;
    // Adds one row of a fixed-width name and a wrapping value. It returns the value label so that
    // the page address below can be turned into a link.
    const auto field = [&](const QString& label, const QString& value, const QString& key = {}) {
        auto* row = new QHBoxLayout;
        auto* name = smallLabel(label, true);
        name->setFixedWidth(60);
        row->addWidget(name, 0, Qt::AlignTop);
        auto* text = smallLabel(value, false, key);
        row->addWidget(text, 1);
        column->addLayout(row);
        return text;
    };
    field(u"狀態"_s, d.statusLabel);
    if (d.priorityLabel) field(u"優先級"_s, *d.priorityLabel);
    field(u"負責人"_s, d.assignees.isEmpty() ? u"未指派"_s : d.assignees.join(u"、"_s));
    field(u"到期日"_s, d.dueDate.value_or(u"未設定"_s));
    field(u"回報人"_s, d.reporterName);
    field(u"回報時間"_s, mirtBugReportTime(d.createdAt));
    if (d.pageUrl) {
        auto* page = field(u"回報頁面"_s, *d.pageUrl, u"bugReportPageUrl"_s);
        // Without an http or https prefix, in either letter case, or when mirtBugSafeUri refuses
        // it, the address stays plain text.
        const auto safe = d.pageUrl->startsWith(u"http://"_s, Qt::CaseInsensitive) ||
                                  d.pageUrl->startsWith(u"https://"_s, Qt::CaseInsensitive)
                              ? mirtBugSafeUri(*d.pageUrl)
                              : std::nullopt;
        if (safe) {
            page->setCursor(Qt::PointingHandCursor);
            QFont underlined = page->font();
            underlined.setUnderline(true);
            page->setFont(underlined);
            page->setProperty("mirtLink", safe->toString());
            connect(page, &QLabel::linkActivated, this, [this, url = *safe](const QString&) { open(url); });
            page->setTextFormat(Qt::RichText);
            page->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
            // The href is a dummy that only makes the label emit linkActivated; the handler opens
            // the captured address. Both values go in through one arg call, so a "%20" in the
            // address is not taken for a placeholder. The address is escaped because the label now
            // renders markup.
            page->setText(u"<a href=\"#\" style=\"color: %1;\">%2</a>"_s.arg(_input.textColor.name(),
                                                                          d.pageUrl->toHtmlEscaped()));
        }
    }

    const auto body = mirtBugRichText(_parts->body);
    // The placeholder is only for a description with neither text nor pictures.
    if (body.text.isEmpty() && body.images.isEmpty()) {
        column->addWidget(smallLabel(u"（沒有填寫描述）"_s, true));
    } else if (!body.text.isEmpty()) {
        auto* text = smallLabel(body.text, false, u"bugReportBody"_s);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    }

    // Only addresses the service may hand out are shown; the keys count the accepted ones.
    int shot = 0;
    int attachment = 0;
    QList<QWidget*> files;
    // Buttons are collected first, so that the heading below appears only if at least one address
    // was accepted. With the second of three refused, the keys are bugReportShot_0 and
    // bugReportShot_1.
    for (const auto& screenshot : _parts->screenshots) {
        const auto safe = mirtBugSafeUri(screenshot.url);
        if (!safe) continue;
        auto* button = bugCardButton(u"🖼 "_s + screenshot.label, u"bugReportShot_%1"_s.arg(shot++), _input.textColor);
        connect(button, &QPushButton::clicked, this, [this, url = *safe] { open(url); });
        files.append(button);
    }
    for (const auto& file : d.attachments) {
        const auto safe = mirtBugSafeUri(file.url);
        if (!safe) continue;
        auto* button = bugCardButton(u"📎 "_s + file.name, u"bugReportAttachment_%1"_s.arg(attachment++), _input.textColor);
        connect(button, &QPushButton::clicked, this, [this, url = *safe] { open(url); });
        files.append(button);
    }
    if (!files.isEmpty()) {
        column->addWidget(smallLabel(u"截圖與附件"_s, true));
        for (auto* w : files) column->addWidget(w, 0, Qt::AlignLeft);
    }

    column->addWidget(smallLabel(mirtBugCommentsHeading(d.commentTotal, d.comments.size()), true,
                                 u"bugReportCommentsHeading"_s));
    if (d.comments.isEmpty()) column->addWidget(smallLabel(u"尚無留言"_s, true));
    for (qsizetype i = 0; i < d.comments.size(); ++i) {
        const auto& comment = d.comments[i];
        auto* box = new QFrame;
        box->setObjectName(u"bugReportComment_%1"_s.arg(i));
        // The selector names this box by its object name, so the tint is not applied again to the
        // labels inside it.
        box->setStyleSheet(u"#%1 { background: %2; border-radius: 8px; }"_s.arg(box->objectName(),
                                                                                 bugCardCss(_input.textColor, 0.06)));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(8, 6, 8, 6);
        inner->addWidget(smallLabel(comment.authorName + u"  "_s + mirtBugReportTime(comment.createdAt), true));
        inner->addWidget(smallLabel(mirtBugRichText(comment.content, true).text, false));
        column->addWidget(box);
    }
}
