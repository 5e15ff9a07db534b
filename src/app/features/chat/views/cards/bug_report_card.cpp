/*
 * Draws a problem report from a chat message as a summary that unfolds into a fetched detail with
 * picture thumbnails, copy buttons or selectable text. Input changes and the toggle lead through
 * load to run, which stores the reply that rebuildDetail then draws; both rebuild methods replace
 * widgets instead of updating them. _generation ties a reply to the latest load, so folding the
 * card or loading again makes earlier replies void. When _input.selectable is set, the labels take
 * mouse selection and route long presses and context menus to requestMenu; otherwise longer texts
 * get a copy button.
 */
#include "features/chat/views/cards/bug_report_card.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_error.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "features/chat/views/cards/mirt_bug_status_badge.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_long_press.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// The alpha given replaces the colour's own, unlike bugCardAlpha, which multiplies the two. Left
// out, it makes the colour opaque.
QString bugCardCss(QColor color, qreal alpha = 1.0) {
    color.setAlphaF(static_cast<float>(alpha));
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alphaF());
}

// Scales the alpha already there: a colour at 0.5 with a factor of 0.7 ends at 0.35.
QColor bugCardAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// Has no parent yet; the layout that receives it supplies one. The key is the object name under
// which the button can be found.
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

// The box on screen, in layout units.
constexpr QSize kBugThumbSize{120, 80};
// Twice the box each way. A larger picture is shrunk to fit inside this before it is kept, which
// bounds the memory a thumbnail holds while leaving spare pixels for dense screens.
constexpr QSize kBugThumbDecode{240, 160};

// One picture of a report, cropped to fill its box; a picture that cannot be had shows the
// broken-image mark. A tap opens the picture's address.
class BugCardThumb final : public QAbstractButton {
public:
    // Without an image factory the thumbnail starts out failed and shows the mark at once.
    // Otherwise the fetch gets a QPointer, since a rebuild of the card can delete this widget
    // before the picture arrives.
    BugCardThumb(const QUrl& url, const QString& label, std::shared_ptr<MirtImageFactory> images, QWidget* parent)
        : QAbstractButton(parent) {
        setFixedSize(kBugThumbSize);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        mirtSetTooltip(this, label);
        if (!images) {
            _failed = true;
            return;
        }
        mirtSpawn(fetch(QPointer<BugCardThumb>(this), std::move(images), url), u"bug report picture"_s);
    }

    bool failed() const { return _failed; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(clip);
        // Painted first in every state; while the picture is still on its way this plain tile is
        // all there is.
        p.fillRect(rect(), c.surfaceContainerHighest);
        if (!_picture.isNull()) {
            // Scales until both sides are covered and centres the result, so the surplus falls
            // outside the clip. A stored picture of 240 by 80 keeps that size in the 120 by 80 box
            // and is drawn from x = -60, losing 60 at either side.
            const QSizeF cover = QSizeF(_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(QPointF((width() - cover.width()) / 2, (height() - cover.height()) / 2), cover),
                        _picture);
        } else if (_failed) {
            const QPixmap mark = MirtIcons::pixmap(u"broken_image"_s, 28, c.outline);
            p.drawPixmap((width() - 28) / 2, (height() - 28) / 2, mark);
        }
    }

private:
    // Owns its share of the factory and a copy of the address, so both last through the wait
    // whatever happens to the widget. A thrown error and a null picture end the same way, in the
    // failed mark.
    static QCoro::Task<void> fetch(QPointer<BugCardThumb> self, std::shared_ptr<MirtImageFactory> images, QUrl url) {
        QImage picture;
        try {
            auto loading = images->load(url, QString());
            picture = co_await loading;
        } catch (const std::exception&) {
            // The placeholder says it; a report's picture is no fault of the app.
        }
        if (!self) co_return;
        if (picture.isNull()) {
            self->_failed = true;
        } else {
            // Only shrinks, never enlarges: 1200 by 400 is kept as 240 by 80, while 100 by 50 is
            // kept as it came.
            self->_picture = picture.width() > kBugThumbDecode.width() || picture.height() > kBugThumbDecode.height()
                                 ? picture.scaled(kBugThumbDecode, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 : picture;
        }
        self->update();
    }

    QImage _picture;
    bool _failed = false;
};

}  // namespace

// A fingerprint of the fields that call for a new fetch when they change under an open detail.
// Version 3, status 7 labelled Open, title Crash, no project and reporter Ann give
// "3|7|Open|Crash||Ann|false". Colour, the done flag and selectable are not part of it, so
// changing those only redraws.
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

// Gives an empty string for a missing or unreadable time, which leaves the row's value blank. The
// time is converted to the local zone, so 02:30 UTC shows as 10:30 at UTC+8.
QString mirtBugReportTime(const std::optional<QString>& iso) {
    if (!iso) return {};
    const auto time = mirtParseTime(*iso);
    if (!time) return {};
    return time->toLocalTime().toString(u"yyyy/MM/dd HH:mm"_s);
}

// With 12 comments in total and 5 received it says "留言（12）・顯示最新 5 則"; when nothing was left out,
// the total stands alone.
QString mirtBugCommentsHeading(qint64 total, qsizetype received) {
    if (received >= total) return u"留言（%1）"_s.arg(total);
    return u"留言（%1）・顯示最新 %2 則"_s.arg(total).arg(received);
}

// rebuildSummary adds to _layout and so has to come last. The loader and the opener may be empty,
// which load and open check for.
MirtBugReportCardView::MirtBugReportCardView(MirtBugReportCardInput input, MirtBugDetailLoader loader,
                                             MirtUrlOpenerFn openUrl, QWidget* parent)
    : QFrame(parent), _input(std::move(input)), _loader(std::move(loader)), _openUrl(std::move(openUrl)) {
    setObjectName(u"bugReportCard"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(6);
    rebuildSummary();
}

// Text from the report is shown literally, as the format is plain; callers that want markup switch
// the format and escape the text themselves. Muted means 0.75 of full opacity.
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

// In selectable mode the label comes back as it is, since its text can be marked with the mouse.
// Otherwise the result is a new box that owns both the label and the copy button, so the caller
// must add the returned widget and not the label.
QWidget* MirtBugReportCardView::withCopy(QLabel* text, const QString& key) {
    if (_input.selectable) return text;
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(text, 1);
    auto* copy = new QToolButton;
    copy->setObjectName(key);
    copy->setAutoRaise(true);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setIcon(MirtIcons::icon(u"content_copy"_s, bugCardAlpha(_input.textColor, 0.7)));
    copy->setIconSize(QSize(16, 16));
    copy->setAccessibleName(u"複製"_s);
    mirtSetTooltip(copy, u"複製"_s);
    // Taken now and captured by value, so the label must already carry its final text when it is
    // passed in.
    const QString value = text->text();
    connect(copy, &QToolButton::clicked, this, [this, value] {
        QGuiApplication::clipboard()->setText(value);
        // The text is copied in any case; the notice is left out when the card is no longer on
        // screen.
        if (isVisible()) showMirtMessage(this, u"已複製"_s);
    });
    row->addWidget(copy, 0, Qt::AlignTop);
    return box;
}

// A press opens the full address through the card's opener, while the thumbnail fetches its own
// small copy through _images.
QWidget* MirtBugReportCardView::thumb(const QUrl& url, const QString& label, const QString& key) {
    auto* picture = new BugCardThumb(url, label, _images, nullptr);
    picture->setObjectName(key);
    connect(picture, &QAbstractButton::clicked, this, [this, url] { open(url); });
    return picture;
}

// The keys number the pictures from zero after the prefix: bugReportBodyImage_0,
// bugReportBodyImage_1. For comments the prefix already ends in the comment's index, so
// bugReportCommentImage_1_0 is the first picture of the second comment.
QWidget* MirtBugReportCardView::thumbs(const QList<MirtBugImage>& images, const QString& prefix) {
    auto* group = new QWidget;
    auto* rows = new MirtWrapLayout(group, 8, 8);
    for (qsizetype i = 0; i < images.size(); ++i) {
        rows->addWidget(thumb(images[i].uri, images[i].alt, prefix + u"_"_s + QString::number(i)));
    }
    return group;
}

// Call this once per label, after it is in the card's widget tree: each call adds another
// long-press handler, and mapTo needs the card as an ancestor.
void MirtBugReportCardView::makeSelectable(QLabel* label) {
    // The page link is passed over because the flags set next would replace the ones that make it
    // clickable. It is known by its property, which therefore has to be set before this runs. The
    // error text is passed over as well.
    if (label->property("mirtLink").isValid() || label->objectName() == u"bugReportError"_s) return;
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->installEventFilter(this);
    const QPointer<QLabel> held(label);
    new MirtLongPress(label, MirtClock::system(), [this, held](QPoint at) {
        if (held) requestMenu(held->mapTo(this, at));
    });
}

// Gets the events of the labels that makeSelectable registered. Returning true keeps the label
// from opening a menu of its own beside the message's menu; events not handled here go on to
// QFrame.
bool MirtBugReportCardView::eventFilter(QObject* watched, QEvent* event) {
    auto* label = qobject_cast<QLabel*>(watched);
    if (label && event->type() == QEvent::ContextMenu && _input.selectable) {
        // With a selection the label's own copy menu shows; without, the message's menu.
        if (label->hasSelectedText()) return false;
        requestMenu(label->mapTo(this, static_cast<QContextMenuEvent*>(event)->pos()));
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Takes a position in the card's coordinates. The first request of a pass wins and later ones are
// dropped with their positions, for instance when a long press and a context-menu event both
// report the same gesture.
void MirtBugReportCardView::requestMenu(QPoint position) {
    // Several requests of one pass of the event loop open one menu.
    if (_menuPending) return;
    _menuPending = true;
    // The card is the timer's context, so nothing runs once it is deleted. Visibility and the menu
    // callback are checked when the timer fires, as either may have changed by then.
    QTimer::singleShot(0, this, [this, position] {
        _menuPending = false;
        if (isVisible() && _openMenu) _openMenu(this, position);
    });
}

// The old key is read before the input is replaced; read afterwards, the two would always match
// and no refresh would start. Withdrawal folds the card and voids the running load. Otherwise a
// changed key reloads an open card in the background, keeping the present detail on show
// meanwhile.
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

// Opening always fetches anew, because load(false) discards the detail of the last opening. The
// rebuild then gives the button its new text.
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
    // Comes before the loader check, so any earlier load is void from here on, whichever way this
    // call ends.
    const quint64 generation = ++_generation;
    if (!_loader) {
        // With a detail already on show, a failed background refresh stays silent.
        if (!background || !_detail) _error = u"讀取詳細資訊失敗"_s;
        rebuildDetail();
        return;
    }
    // With error, detail and parts all empty, rebuildDetail draws the spinner. A background load
    // leaves them in place until run has something newer.
    if (!background) {
        _error.reset();
        _detail.reset();
        _parts.reset();
        rebuildDetail();
    }
    mirtSpawn(run(QPointer<MirtBugReportCardView>(this), _loader, _input.messageId, generation, background),
              u"bug report detail"_s);
}

// Static, with its own copies, because the card can be deleted during the wait. After the wait it
// touches the card only once the QPointer and the generation have both been checked.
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
    // A card opened, folded and reopened is at generation 3, so the reply to load 1 is ignored and
    // cannot overwrite the result of load 3.
    if (!self || self->_generation != generation) co_return;
    if (detail) {
        self->_error.reset();
        // Must come before the move on the next line, which empties the local detail.
        self->_parts = mirtSplitBugReportDescription(detail->description);
        self->_detail = std::move(detail);
    } else {
        // The status is empty after an exception other than ApiError and then matches neither
        // code, so a refresh that fails that way keeps the old detail.
        const bool gone = status == 404 || status == 410;
        // A failed refresh keeps the detail already shown, unless the report is gone.
        if (background && self->_detail && !gone) co_return;
        // Setting the error is enough to hide a detail still stored, since rebuildDetail tests
        // _error first. The next successful load clears it.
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
        // Deletion waits for the event loop, so the old summary is hidden now to keep it from
        // showing beside the new one.
        _summary->hide();
        _summary->deleteLater();
    }
    // The old area is a child of the old summary and is deleted with it; the pointer must not
    // outlive it.
    _detailArea = nullptr;
    _summary = new QWidget(this);
    auto* column = new QVBoxLayout(_summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // A view into _input that setInput makes stale, hence the copied link address in the handler
    // below.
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
    // Only the colour goes through the style sheet, so the weight and strike-out of the font set
    // above remain.
    title->setStyleSheet(u"color: %1;"_s.arg(bugCardCss(_input.textColor)));
    column->addWidget(title);

    auto* reporter = new QHBoxLayout;
    reporter->setSpacing(8);
    reporter->addWidget(smallLabel(u"回報人："_s + (card.reporterName.isEmpty() ? u"訪客"_s : card.reporterName), true));
    reporter->addWidget(new MirtBugStatusBadge(card, AppTheme::of(this)));
    reporter->addStretch();
    column->addLayout(reporter);

    // Withdrawn reports get no buttons at all, and rebuildDetail refuses to draw a detail for them
    // too.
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
    // Has to run before rebuildDetail: the summary holds no detail labels yet, and those are
    // prepared by the guard there. The other way round, they would be set up twice. The status
    // badge is left out of selection.
    if (_input.selectable) {
        _summary->setObjectName(u"bugReportSelection"_s);
        for (auto* label : _summary->findChildren<QLabel*>()) {
            if (!qobject_cast<MirtBugStatusBadge*>(label)) makeSelectable(label);
        }
    }
    rebuildDetail();
}

// Shows nothing when folded or withdrawn, else the error, the spinner or the report, in that order
// of precedence. load and run call it alone to change the lower part without touching the summary.
void MirtBugReportCardView::rebuildDetail() {
    // Whatever this build shows, its texts take part in selection on the desktop layout.
    const auto selectable = qScopeGuard([this] {
        // Runs at every return below, so the early exits for error and spinner are covered too. By
        // then the labels have been adopted by the area, which findChildren relies on. On a folded
        // card the area is null and nothing happens.
        if (!_input.selectable || !_detailArea) return;
        for (auto* label : _detailArea->findChildren<QLabel*>()) makeSelectable(label);
    });
    if (_detailArea) {
        _detailArea->hide();
        // Deferred because the retry button pressed to get here may be inside the old area, with
        // its signal still being delivered.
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
    // Relies on rebuildSummary giving the summary a QVBoxLayout; the area becomes the last entry
    // of that column.
    static_cast<QVBoxLayout*>(_summary->layout())->addWidget(_detailArea);

    if (_error) {
        column->addWidget(smallLabel(*_error, false, u"bugReportError"_s));
        // Item 0 is the error label just added to the empty column; its colour is replaced by the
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
        auto* spinner = new MirtSpinner(20, 2);
        spinner->setObjectName(u"bugReportLoading"_s);
        column->addWidget(spinner);
        return;
    }
    const auto& d = *_detail;
    // Returns the value label, which the page address needs for turning its row into a link.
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
        const auto safe = d.pageUrl->startsWith(u"http://"_s, Qt::CaseInsensitive) ||
                                  d.pageUrl->startsWith(u"https://"_s, Qt::CaseInsensitive)
                              ? mirtBugSafeUri(*d.pageUrl)
                              : std::nullopt;
        if (safe) {
            page->setCursor(Qt::PointingHandCursor);
            QFont underlined = page->font();
            underlined.setUnderline(true);
            page->setFont(underlined);
            // Also the mark by which makeSelectable recognises this label and leaves its link
            // flags alone.
            page->setProperty("mirtLink", safe->toString());
            connect(page, &QLabel::linkActivated, this, [this, url = *safe](const QString&) { open(url); });
            page->setTextFormat(Qt::RichText);
            page->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
            // The address is escaped, as the label now renders markup, and both values are filled
            // in by one arg call, so that a "%20" inside the address is not read as a placeholder.
            // The "#" is never opened; the handler uses the captured address.
            page->setText(u"<a href=\"#\" style=\"color: %1;\">%2</a>"_s.arg(_input.textColor.name(),
                                                                          d.pageUrl->toHtmlEscaped()));
        }
    }

    const auto body = mirtBugRichText(_parts->body);
    if (body.text.isEmpty() && body.images.isEmpty()) {
        column->addWidget(smallLabel(u"（沒有填寫描述）"_s, true));
    } else {
        // Text and pictures are independent: a description made only of pictures shows them
        // without an empty label or copy button.
        if (!body.text.isEmpty()) {
            auto* text = smallLabel(body.text, false, u"bugReportBody"_s);
            text->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(bugCardCss(_input.textColor)));
            column->addWidget(withCopy(text, u"bugReportCopyBody"_s));
        }
        if (!body.images.isEmpty()) column->addWidget(thumbs(body.images, u"bugReportBodyImage"_s));
    }

    const auto device = mirtBugRichText(_parts->systemInfo);
    if (!device.text.isEmpty() || !device.images.isEmpty()) {
        auto* toggle = bugCardButton(_deviceShown ? u"收合裝置資訊 ▴"_s : u"更多（裝置資訊） ▾"_s,
                                     u"bugReportDeviceToggle"_s, _input.textColor);
        connect(toggle, &QPushButton::clicked, this, [this] {
            // The flag belongs to the card and not to the widgets, so the section stays open when
            // a refresh rebuilds the detail.
            _deviceShown = !_deviceShown;
            // The pressed button goes with the old detail, after its signal has returned.
            QTimer::singleShot(0, this, [self = QPointer<MirtBugReportCardView>(this)] {
                if (self) self->rebuildDetail();
            });
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
        if (_deviceShown) {
            if (!device.text.isEmpty()) {
                column->addWidget(withCopy(smallLabel(device.text, false, u"bugReportDevice"_s), u"bugReportCopyDevice"_s));
            }
            if (!device.images.isEmpty()) column->addWidget(thumbs(device.images, u"bugReportDeviceImage"_s));
        }
    }
    // Depends on its own flag, not on whether the section above was drawn.
    if (d.deviceInfoHidden) {
        column->addWidget(smallLabel(u"系統資訊（裝置、錯誤訊息、回報頁面等）僅處理人員與回報人可見"_s, true,
                                     u"bugReportDeviceHidden"_s));
    }

    // Only addresses the service may hand out are shown; the keys count the accepted ones.
    int shot = 0;
    int attachment = 0;
    QList<QWidget*> files;
    // Thumbnails and buttons are gathered first, so the heading is added only when at least one
    // address was accepted. If the second of three screenshots is refused, the keys are
    // bugReportShot_0 and bugReportShot_1.
    for (const auto& screenshot : _parts->screenshots) {
        const auto safe = mirtBugSafeUri(screenshot.url);
        if (!safe) continue;
        files.append(thumb(*safe, screenshot.label, u"bugReportShot_%1"_s.arg(shot++)));
    }
    for (const auto& file : d.attachments) {
        const auto safe = mirtBugSafeUri(file.url);
        if (!safe) continue;
        // Counted before the kinds part ways, so pictures and other files share one numbering: a
        // picture followed by a PDF gets _0 and _1.
        const QString key = u"bugReportAttachment_%1"_s.arg(attachment++);
        // An attachment without a MIME type is treated as a file and gets a named button.
        if (file.mimeType && file.mimeType->startsWith(u"image/"_s)) {
            files.append(thumb(*safe, file.name, key));
            continue;
        }
        auto* button = bugCardButton(u"📎 "_s + file.name, key, _input.textColor);
        QFont underlined = button->font();
        underlined.setUnderline(true);
        button->setFont(underlined);
        connect(button, &QPushButton::clicked, this, [this, url = *safe] { open(url); });
        files.append(button);
    }
    if (!files.isEmpty()) {
        auto* heading = smallLabel(u"截圖與附件"_s, true);
        QFont bold = heading->font();
        bold.setWeight(QFont::DemiBold);
        heading->setFont(bold);
        column->addWidget(heading);
        auto* group = new QWidget;
        auto* rows = new MirtWrapLayout(group, 8, 8);
        for (auto* file : files) rows->addWidget(file);
        column->addWidget(group);
    }

    column->addWidget(smallLabel(mirtBugCommentsHeading(d.commentTotal, d.comments.size()), true,
                                 u"bugReportCommentsHeading"_s));
    if (d.comments.isEmpty()) column->addWidget(smallLabel(u"尚無留言"_s, true));
    for (qsizetype i = 0; i < d.comments.size(); ++i) {
        const auto& comment = d.comments[i];
        auto* box = new QFrame;
        box->setObjectName(u"bugReportComment_%1"_s.arg(i));
        // Selecting by object name keeps the tint on this box; the labels inside do not add a
        // second layer.
        box->setStyleSheet(u"#%1 { background: %2; border-radius: 8px; }"_s.arg(box->objectName(),
                                                                                 bugCardCss(_input.textColor, 0.06)));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(8, 6, 8, 6);
        auto* author = smallLabel(comment.authorName + u"  "_s + mirtBugReportTime(comment.createdAt), true);
        author->setTextFormat(Qt::RichText);
        // Replaces the plain text so that the name stands out in full colour while the time keeps
        // the label's muted one. Name and time are escaped because they now sit in markup. The
        // single arg call leaves a "%3" inside a name as it is.
        author->setText(u"<span style=\"font-weight: 600; color: %1;\">%2</span>&nbsp;&nbsp;%3"_s.arg(
            bugCardCss(_input.textColor), comment.authorName.toHtmlEscaped(),
            mirtBugReportTime(comment.createdAt).toHtmlEscaped()));
        inner->addWidget(author);
        const auto content = mirtBugRichText(comment.content, true);
        // A comment made only of pictures gets no text label and so no copy button.
        if (!content.text.isEmpty()) {
            auto* text = smallLabel(content.text, false);
            text->setStyleSheet(u"color: %1; font-size: 13px;"_s.arg(bugCardCss(_input.textColor)));
            inner->addWidget(withCopy(text, u"bugReportCopyComment_%1"_s.arg(i)));
        }
        if (!content.images.isEmpty()) inner->addWidget(thumbs(content.images, u"bugReportCommentImage_%1"_s.arg(i)));
        column->addWidget(box);
    }
}
