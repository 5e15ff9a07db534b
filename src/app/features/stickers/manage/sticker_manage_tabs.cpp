/*
 * Shows the user's own sticker packs and the shared library as lists rebuilt from provider state,
 * and sends edits back through the notifier of mirtMyStickerPacksProvider. A WatchScope calls
 * render(), which condenses what it would show into a signature and replaces the widgets only when
 * that differs from _shownFor. Clicks and drops spawn static coroutines that hold a QPointer to
 * their widget and test it again after a co_await before touching it. They report through
 * StickerManageToasts and never edit the lists themselves: a changed provider state does that
 * through render().
 */
#include "features/stickers/manage/sticker_manage_tabs.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/stickers/manage/sticker_manage_texts.h"
#include "features/stickers/manage/sticker_pack_preview.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Edge of a pack cover in pixels. The rows are fixed at 68 with margins of 6 above and below,
// which leaves 56, so a larger cover than that would no longer fit.
constexpr int kManageCover = 48;

// The colour goes in through the palette's WindowText role, which QLabel draws its text with, so
// no style sheet is needed per label. The parent must be given, as the font comes from its theme.
QLabel* manageLabel(const QString& text, AppTextStyle style, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(AppTheme::of(parent).font(style));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

// Centred icon, text and an optional button in a list's place.
QWidget* manageMessage(const QString& key, const QString& icon, const QString& text, const QString& detail,
                       const QString& buttonKey, const QString& buttonText, std::function<void()> onButton,
                       QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(key);
    const auto& theme = AppTheme::of(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(10);
    column->addStretch(1);
    // Icon, detail and button are each left out when their string is empty, so the same helper
    // serves a failure with a retry button and a bare "nothing here" text.
    if (!icon.isEmpty()) {
        auto* picture = new QLabel(box);
        picture->setPixmap(MirtIcons::pixmap(icon, 40, theme.colors.outline, box->devicePixelRatioF()));
        picture->setAlignment(Qt::AlignCenter);
        column->addWidget(picture);
    }
    auto* label = manageLabel(text, AppTextStyle::bodyMedium, theme.colors.onSurfaceVariant, box);
    // The text gets its own name derived from the key: "stickerMineFailed" gives
    // "stickerMineFailedText".
    label->setObjectName(key + u"Text"_s);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
    if (!detail.isEmpty()) {
        auto* more = manageLabel(detail, AppTextStyle::bodySmall, theme.colors.onSurfaceVariant, box);
        more->setAlignment(Qt::AlignCenter);
        more->setWordWrap(true);
        column->addWidget(more);
    }
    if (!buttonText.isEmpty()) {
        auto* button = new QPushButton(buttonText, box);
        button->setObjectName(buttonKey);
        mirtStyleButton(button, MirtButtonStyle::text);
        // The box is the connection's context, so the callback is dropped together with the
        // message. The std::function is copied into the lambda because the parameter is gone by
        // the time of a click.
        QObject::connect(button, &QPushButton::clicked, box, [onButton] {
            if (onButton) onButton();
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}

// The key names the spinner itself and not the box around it, unlike manageMessage, where the box
// carries the key.
QWidget* manageSpinner(const QString& key, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 32, 0, 32);
    auto* spinner = new MirtSpinner(28, 3, box);
    spinner->setObjectName(key);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

// A list row that opens the preview on a click anywhere outside its controls.
class StickerManageRow final : public QWidget {
public:
    StickerManageRow(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves. Without it the underMouse()
        // tint in paintEvent would not reliably appear and vanish.
        setAttribute(Qt::WA_Hover);
    }
    // Switches the drag highlight. It changes only the painting: the row keeps its place in the
    // layout.
    void setLifted(bool lifted) {
        _lifted = lifted;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        // The drag highlight wins over the hover tint, so a lifted row looks the same with or
        // without the pointer on it.
        if (_lifted) {
            p.fillRect(rect(), c.surfaceContainerHigh);
        } else if (underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.04);
            p.fillRect(rect(), hover);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // A release outside the row cancels the tap, as with a button. Child buttons accept their
        // own mouse events, so clicking them does not get here. The callback runs last, and
        // nothing of the row is used after it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    std::function<void()> _onTap;
    bool _lifted = false;
};

// The row's cover, name and summary line after whatever leads it.
void addPackFace(QHBoxLayout* row, QWidget* rowWidget, const std::shared_ptr<MirtImageFactory>& images,
                 const MirtStickerPackView& pack, const QString& keyPrefix) {
    const auto& theme = AppTheme::of(rowWidget);
    auto* cover = mirtStickerManageCover(images, pack, kManageCover, rowWidget);
    // The cover lets mouse events through to the row, so a click on the picture counts as a click
    // on the row.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(cover);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = manageLabel(pack.name, AppTextStyle::bodyLarge, theme.colors.onSurface, rowWidget);
    name->setObjectName(keyPrefix + u"Name_"_s + pack.id);
    // Pack names are data: plain text keeps a name that contains markup from being rendered as
    // rich text.
    name->setTextFormat(Qt::PlainText);
    name->setMinimumWidth(40);
    // With an Ignored width the label's text no longer dictates the row's width. The layout hands
    // it what is left over through the stretch of 1 below, and a long name cannot push the buttons
    // out of view.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Measured with the label's own metrics, so the font must already be set, which manageLabel
    // does. The cut is at 240 pixels whatever the row's width, and the tooltip keeps the full
    // name.
    name->setText(name->fontMetrics().elidedText(pack.name, Qt::ElideRight, 240));
    name->setToolTip(pack.name);
    auto* subtitle = manageLabel(mirtStickerPackSubtitle(pack), AppTextStyle::bodySmall,
                                 theme.colors.onSurfaceVariant, rowWidget);
    subtitle->setObjectName(keyPrefix + u"Subtitle_"_s + pack.id);
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
}

// Builds a flat button that shows only an icon. The label therefore serves twice, as the tooltip
// and as the accessible name, since a screen reader would have nothing else to announce.
QToolButton* manageIconButton(const QString& key, const QString& icon, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon, AppTheme::of(parent).colors.onSurfaceVariant));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setAccessibleName(label);
    mirtSetTooltip(button, label);
    return button;
}

// Wraps a list in a vertical scroller that stretches it to the viewport's width. The inner widget
// should have its layout before it is passed in, and the scroll area owns it from then on.
QScrollArea* manageScroll(QWidget* inner, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(scroll);
    scroll->setWidget(inner);
    // This has to come after setWidget, which turns autoFillBackground on for the widget it
    // receives. Set earlier, it would be overwritten and the list would paint its own background.
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}



}  // namespace

// Looks the pack up by id among the user's packs. On a match the user's copy is shown and marked
// as mine; otherwise the pack passed in is shown. While the user's packs have no value yet the
// lookup runs over an empty list, so the pack counts as not mine.
void stickerManagePreview(QWidget* context, ProviderContainer& container, const MirtStickerPackView& pack) {
    MirtStickerPackView shown = pack;
    bool mine = false;
    const auto packs = container.read(mirtMyStickerPacksProvider).valueOrNull();
    for (const auto& p : packs.value_or(QList<MirtStickerPackView>{})) {
        if (p.id == pack.id) {
            shown = p;
            mine = true;
            break;
        }
    }
    mirtSpawn(showStickerPackPreview(context, container.read(mirtImageProviderFactory), shown, mine),
              u"stickerPreview"_s);
}

// ---- my packs ----

StickerMineTab::StickerMineTab(ProviderContainer& container, StickerManageToasts toasts, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _toasts(std::move(toasts)) {
    setObjectName(u"stickerMineTab"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The scope must exist before the first render(), which returns at once without it and needs
    // it to watch the provider. Later changes arrive through the callback, the first picture
    // through the direct call.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here because the header only forward-declares WatchScope, and unique_ptr needs the
// complete type to delete it.
StickerMineTab::~StickerMineTab() = default;

// Takes down what is shown and forgets everything that pointed into it. _rows holds raw pointers
// to children of _content, so it must be emptied together with it, and a drag in progress ends
// because its index refers to the old rows.
void StickerMineTab::clear() {
    _rows.clear();
    _rowIds.clear();
    _drag = {};
    if (!_content) return;
    _content->hide();
    // The old widgets live on until the event loop deletes them. Blanking their children's names
    // keeps a lookup by name from finding an old row beside its replacement.
    for (auto* keyed : _content->findChildren<QWidget*>()) keyed->setObjectName(QString());
    // Deferred deletion, so that a render started from a click inside this content does not
    // destroy the button whose signal is still being delivered.
    _content->deleteLater();
    _content = nullptr;
}

// Picks one of four pictures: spinner, failure with retry, empty notice or list. Once the state
// has a value the list or the empty notice is shown, even if the state also reports an error, so
// known packs do not give way to a failure message.
void StickerMineTab::render() {
    auto* container = _container.get();
    if (!_scope || !container) return;
    const auto state = _scope->watch(mirtMyStickerPacksProvider);
    const bool ready = mirtStickerMineReady(state);
    QPointer<StickerMineTab> self(this);
    if (!state.hasValue()) {
        const QString key = state.hasError() ? u"failed:"_s + mirtErrorText(state.error()) : u"loading"_s;
        // The same loading state or the same error text leaves the present widgets alone, so the
        // spinner is not restarted by each notification.
        if (key == _shownFor) return;
        _shownFor = key;
        clear();
        if (state.hasError()) {
            _content = manageMessage(u"stickerMineFailed"_s, u"cloud_off"_s,
                                     u"載入失敗："_s + mirtErrorText(state.error()), QString(), u"stickerMineRetry"_s,
                                     u"重試"_s, [self] {
                                         if (auto* c = self ? self->_container.get() : nullptr) {
                                             // Only discards the provider's state. The new attempt
                                             // shows up through the watch, not through a result
                                             // returned here.
                                             c->invalidate(mirtMyStickerPacksProvider);
                                         }
                                     }, this);
        } else {
            _content = manageSpinner(u"stickerMineLoading"_s, this);
        }
        _column->addWidget(_content);
        return;
    }
    const auto packs = *state.valueOrNull();
    // Everything the rows display goes into the signature, in list order. A ready list on a white
    // surface with pack "a" named "Cats" starts "ready|#ffffff|a:Cats:". A reorder, a rename,
    // another cover, a change of readiness or another surface colour thus gives a new string and a
    // rebuild. Anything newly shown in a row must be added here, or its changes will not appear.
    QStringList sig{ready ? u"ready"_s : u"busy"_s, AppTheme::of(this).colors.surface.name()};
    for (const auto& p : packs) sig << p.id + u':' + p.name + u':' + mirtStickerPackSubtitle(p) + u':' + p.coverUrl;
    const QString signature = sig.join(u'|');
    if (signature == _shownFor && _drag.from < 0) return;
    if (signature == _shownFor) return;
    _shownFor = signature;
    clear();

    // Captures the guarded pointer and not this, as the pull-to-refresh widget keeps the callback
    // for later use.
    auto refreshRun = [self]() -> QCoro::Task<void> { return refresh(self); };
    // The empty notice is wrapped for pulling too, so packs added elsewhere can be fetched without
    // leaving the tab.
    if (packs.isEmpty()) {
        auto* empty = manageMessage(u"stickerMineEmpty"_s, u"emoji_emotions_outlined"_s, u"還沒有加入任何貼圖"_s,
                                    u"到「共用庫」挑選，或貼 LINE 貼圖／表情貼網址匯入"_s, QString(), QString(), {},
                                    nullptr);
        empty->setParent(nullptr);
        _content = new MirtPullToRefresh(empty, refreshRun, this);
        _column->addWidget(_content);
        return;
    }

    const auto& theme = AppTheme::of(this);
    const auto images = container->read(mirtImageProviderFactory);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    auto* header = manageLabel(mirtStickerMineHeader(packs.size()), AppTextStyle::bodySmall,
                               theme.colors.onSurfaceVariant, inner);
    header->setObjectName(u"stickerMineHeader"_s);
    header->setContentsMargins(16, 4, 16, 8);
    column->addWidget(header);
    for (const auto& pack : packs) {
        QPointer<QWidget> selfWidget(this);
        // The pack is captured by value: the list it comes from is local to this render and gone
        // before any click. The preview is also held back while a drag is active.
        auto* row = new StickerManageRow([self, pack] {
            auto* c = self ? self->_container.get() : nullptr;
            if (c && self->_drag.from < 0) stickerManagePreview(self, *c, pack);
        }, inner);
        row->setObjectName(u"stickerMineRow_"_s + pack.id);
        row->setFixedHeight(68);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 6, 8, 6);
        line->setSpacing(10);
        auto* handle = new QLabel(row);
        handle->setObjectName(u"stickerMineHandle_"_s + pack.id);
        handle->setAccessibleName(u"拖曳調整順序"_s);
        handle->setFixedSize(36, 48);
        handle->setAlignment(Qt::AlignCenter);
        // Without readiness the handle and the remove button stay visible but disabled, so the
        // row's layout does not jump while an edit is under way.
        handle->setEnabled(ready);
        handle->setPixmap(MirtIcons::pixmap(u"drag_handle"_s, 22,
                                            ready ? theme.colors.onSurfaceVariant : theme.colors.outlineVariant,
                                            devicePixelRatioF()));
        handle->setCursor(ready ? Qt::OpenHandCursor : Qt::ArrowCursor);
        // The handle is a plain label with no drag behaviour of its own. The tab receives its
        // mouse events in eventFilter, which recognises it by the name prefix set above.
        handle->installEventFilter(this);
        line->addWidget(handle);
        addPackFace(line, row, images, pack, u"stickerMine"_s);
        auto* remove = manageIconButton(u"stickerMineRemove_"_s + pack.id, u"remove_circle_outline"_s,
                                        u"從我的貼圖移除"_s, row);
        remove->setEnabled(ready);
        const QString id = pack.id;
        // Only the id is captured, since that is all remove() needs. The coroutine is spawned and
        // not awaited, so the click returns immediately.
        connect(remove, &QToolButton::clicked, this, [self, id] {
            if (self) mirtSpawn(StickerMineTab::remove(self, id), u"stickerRemove"_s);
        });
        line->addWidget(remove);
        column->addWidget(row);
        // Filled in step with the packs, so index i in _rows is the pack's position in the
        // provider's list. startDrag and rowAt rely on this: the indices they find go straight to
        // the notifier's reorder.
        _rows << row;
        _rowIds << pack.id;
    }
    column->addStretch(1);
    auto* scroll = manageScroll(inner, nullptr);
    scroll->setObjectName(u"stickerMineList"_s);
    _content = new MirtPullToRefresh(scroll, refreshRun, this);
    _column->addWidget(_content);
}

// Turns press, move and release on a handle into startDrag, dragTo and endDrag. Qt sends the moves
// to the widget that was pressed until the button is released, so the drag goes on when the
// pointer leaves the handle. Returning true stops the event before it reaches the label or the
// row.
bool StickerMineTab::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QWidget*>(watched);
    if (!handle || !handle->objectName().startsWith(u"stickerMineHandle_"_s)) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) return false;
        // A disabled handle swallows the press without starting a drag, so _drag.from stays at -1
        // and the later moves and release do nothing.
        if (handle->isEnabled()) startDrag(handle, e->globalPosition());
        return true;  // a press on the handle never opens the preview
    }
    case QEvent::MouseMove:
        if (_drag.from >= 0) dragTo(static_cast<QMouseEvent*>(event)->globalPosition());
        return _drag.from >= 0;
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Releasing another button does not end the drag. A drag that clear() has reset meanwhile
        // has from at -1 and is not dropped either.
        if (_drag.from >= 0 && e->button() == Qt::LeftButton) endDrag(e->globalPosition());
        return true;
    }
    default:
        return false;
    }
}

// Finds the dragged row by asking which one contains the handle, and its index becomes _drag.from,
// the mark that a drag is active. If no row matches, from stays at -1 and no drag begins.
void StickerMineTab::startDrag(QWidget* handle, QPointF global) {
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows[i]->isAncestorOf(handle)) {
            _drag.from = i;
            _drag.row = _rows[i];
            _drag.grabY = _rows[i]->mapFromGlobal(global).y();
            static_cast<StickerManageRow*>(_rows[i])->setLifted(true);
            handle->setCursor(Qt::ClosedHandCursor);
            return;
        }
    }
}

// Returns the first row whose lower edge lies below the pointer; the horizontal position plays no
// part. With rows of 68 pixels and the pointer 150 below the top of the list, y is 150 in row 0,
// 82 in row 1 and 14 in row 2, so the result is 2. Above the list it gives 0, below it the last
// index, and -1 only when there are no rows.
int StickerMineTab::rowAt(QPointF global) const {
    if (_rows.isEmpty()) return -1;
    // The slot whose middle lies nearest above the pointer's row middle.
    for (int i = 0; i < _rows.size(); ++i) {
        const QWidget* row = _rows[i];
        const qreal y = row->mapFromGlobal(global).y();
        if (y < row->height()) return i;
    }
    return int(_rows.size()) - 1;
}

void StickerMineTab::dragTo(QPointF global) {
    // The lifted row shows where it would land: the slot under the pointer gets the highlight.
    const int target = rowAt(global);
    for (int i = 0; i < _rows.size(); ++i) {
        static_cast<StickerManageRow*>(_rows[i])->setLifted(i == target || i == _drag.from);
    }
}

void StickerMineTab::endDrag(QPointF global) {
    // Read before _drag is reset below. The reset comes before the drop, so the drag is over by
    // the time the reorder starts.
    const int from = _drag.from;
    const int to = rowAt(global);
    for (auto* row : std::as_const(_rows)) static_cast<StickerManageRow*>(row)->setLifted(false);
    _drag = {};
    // Dropping a row on its own slot sends no request.
    if (from >= 0 && to >= 0 && to != from) dropRow(from, to);
}

// Checks readiness again on the current state, since it may have changed after the drag began.
// Both indices must be positions in the current list and are handed on as they are: (0, 2) makes
// the first pack the third.
void StickerMineTab::dropRow(int from, int to) {
    auto* container = _container.get();
    if (!container || !mirtStickerMineReady(container->read(mirtMyStickerPacksProvider))) return;
    mirtSpawn(reorder(QPointer<StickerMineTab>(this), from, to), u"stickerReorder"_s);
}

// Static, with the tab as a QPointer parameter: the coroutine's frame keeps that guard, and it
// turns null if the tab is destroyed during the wait. The rows are not touched here; the new order
// arrives through render().
QCoro::Task<void> StickerMineTab::reorder(QPointer<StickerMineTab> self, int from, int to) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    try {
        auto moving = holder->reorder(from, to);
        co_await std::move(moving);
    } catch (const std::exception&) {
        // Still inside the handler, where current_exception() yields the error being handled. Past
        // the catch block it would be null.
        if (self && self->_toasts.fail) self->_toasts.fail(u"調整順序失敗"_s, std::current_exception());
    }
}

QCoro::Task<void> StickerMineTab::remove(QPointer<StickerMineTab> self, QString packId) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    try {
        auto removing = holder->remove(packId);
        co_await std::move(removing);
    } catch (const std::exception&) {
        if (self && self->_toasts.fail) self->_toasts.fail(u"移除失敗"_s, std::current_exception());
    }
}

// The pull gesture's task. It ends when the reload does, and a failure becomes a notice instead of
// leaving the coroutine as an exception.
QCoro::Task<void> StickerMineTab::refresh(QPointer<StickerMineTab> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    try {
        auto loading = holder->refresh();
        co_await std::move(loading);
    } catch (const std::exception&) {
        if (self && self->_toasts.fail) self->_toasts.fail(u"重新整理失敗"_s, std::current_exception());
    }
}

// ---- the import card ----

StickerLineImportCard::StickerLineImportCard(ProviderContainer& container, StickerManageToasts toasts,
                                             QWidget* parent)
    : QWidget(parent), _container(container.handle()), _toasts(std::move(toasts)) {
    setObjectName(u"stickerImportCard"_s);
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set, and the rounded card would be missing.
    setAttribute(Qt::WA_StyledBackground);
    const auto& theme = AppTheme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* title = manageLabel(u"從 LINE 匯入"_s, AppTextStyle::titleSmall, theme.colors.onSurface, this);
    title->setObjectName(u"stickerImportTitle"_s);
    column->addWidget(title);
    auto* fieldLabel = manageLabel(u"LINE 貼圖／表情貼網址"_s, AppTextStyle::labelMedium,
                                   theme.colors.onSurfaceVariant, this);
    column->addWidget(fieldLabel);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _field = new QLineEdit(this);
    _field->setObjectName(u"stickerImportField"_s);
    _field->setPlaceholderText(u"https://store.line.me/stickershop/product/1234567/zh-Hant"_s);
    _field->setAccessibleName(u"LINE 貼圖／表情貼網址"_s);
    _field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    mirtStyleInput(_field);
    fieldLabel->setBuddy(_field);
    connect(_field, &QLineEdit::textChanged, this, [this] { onText(); });
    // Enter starts the import without going through the button, so its disabled state does not
    // hold this path back. startImport() therefore makes its own checks.
    connect(_field, &QLineEdit::returnPressed, this, [this] { startImport(); });
    row->addWidget(_field, 1);
    _button = new QPushButton(u"匯入"_s, this);
    _button->setObjectName(u"stickerImportButton"_s);
    mirtStyleButton(_button, MirtButtonStyle::filled);
    // Keeps the button from collapsing around the spinner when onText() empties its caption during
    // an import.
    _button->setMinimumWidth(72);
    // A child of the button that belongs to no layout, which is why onText() places it by hand.
    _spinner = new MirtSpinner(18, 2, _button);
    _spinner->setObjectName(u"stickerImportSpinner"_s);
    _spinner->hide();
    connect(_button, &QPushButton::clicked, this, [this] { startImport(); });
    row->addWidget(_button);
    column->addLayout(row);
    _hint = manageLabel(QString(), AppTextStyle::bodySmall, theme.colors.primary, this);
    _hint->setObjectName(u"stickerImportHint"_s);
    column->addWidget(_hint);
    _error = manageLabel(QString(), AppTextStyle::bodySmall, theme.colors.error, this);
    _error->setObjectName(u"stickerImportError"_s);
    column->addWidget(_error);
    auto* notice = manageLabel(u"LINE 貼圖與表情貼受著作權保護，僅限公司內部使用"_s, AppTextStyle::bodySmall,
                               theme.colors.onSurfaceVariant, this);
    notice->setObjectName(u"stickerImportNotice"_s);
    notice->setWordWrap(true);
    column->addWidget(notice);
    // The selector names the card by its object name, so the background does not spread to the
    // field, labels and button inside. It depends on the name set at the top.
    setStyleSheet(u"#stickerImportCard { background: %1; border-radius: 12px; }"_s.arg(
        theme.colors.surfaceContainerLow.name()));
    // Puts the empty card in its resting state: both message lines follow the hint for an empty
    // field, and the spinner is hidden.
    onText();
}

// Derives the whole look of the card from the field's text and _importing, so it must be called
// after either changes. At most one of the two message lines is visible: an error hint goes to
// _error, any other to _hint, and with no hint both are hidden.
void StickerLineImportCard::onText() {
    const auto hint = mirtStickerImportHint(_field->text());
    _hint->setVisible(hint && !hint->error);
    _error->setVisible(hint && hint->error);
    if (hint) (hint->error ? _error : _hint)->setText(hint->text);
    const bool recognised = hint && !hint->error;
    // A recognised link alone is not enough: during an import the button stays off, even though
    // the link is still in the field.
    _button->setEnabled(recognised && !_importing);
    _button->setText(_importing ? QString() : u"匯入"_s);
    _spinner->setVisible(_importing);
    _spinner->move((_button->width() - _spinner->width()) / 2, (_button->height() - _spinner->height()) / 2);
    _field->setEnabled(!_importing);
}

void StickerLineImportCard::startImport() {
    const QString text = _field->text().trimmed();
    // Stops a second import while one is running, and any text that does not parse as a product
    // link, whichever of Enter, the button or an outside caller asked for it.
    if (_importing || !mirtParseLineProductUrl(text)) return;
    // Set and shown before the coroutine is spawned, so a second Enter or click already finds the
    // card busy.
    _importing = true;
    onText();
    mirtSpawn(runImport(QPointer<StickerLineImportCard>(this), text), u"stickerImport"_s);
}

QCoro::Task<void> StickerLineImportCard::runImport(QPointer<StickerLineImportCard> self, QString text) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    try {
        // The text as typed: the service reads the store's own link.
        auto importing = holder->importLine(text);
        const MirtStickerImportRes res = co_await std::move(importing);
        // The import itself may have succeeded although the card is gone. There is then no field
        // to clear and no notice to give.
        if (!self) co_return;
        // Clearing fires textChanged and so onText(), with _importing still true, so the card
        // stays locked until the end of this coroutine. After a failure the text is kept for
        // another try.
        self->_field->clear();
        if (self->_toasts.show) self->_toasts.show(mirtStickerImportNotice(res));
    } catch (const std::exception&) {
        if (self && self->_toasts.fail) self->_toasts.fail(u"匯入失敗"_s, std::current_exception());
    }
    if (!self) co_return;
    // Reached after success and failure alike, so an error cannot leave the card locked. The flag
    // must fall before onText(), which reads it to enable the field again.
    self->_importing = false;
    self->onText();
}

// ---- the library ----

StickerLibraryTab::StickerLibraryTab(ProviderContainer& container, StickerManageToasts toasts, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _toasts(std::move(toasts)) {
    setObjectName(u"stickerLibraryTab"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    // Passes the member, because the parameter of the same purpose has already been moved from.
    // The card is built once here and outlives list rebuilds, so typed text and a running import
    // survive them.
    _importCard = new StickerLineImportCard(container, _toasts, inner);
    column->addWidget(_importCard);
    // A layout of its own for the list, so that render() can swap _list while the card above and
    // the stretch below stay in place.
    _listColumn = new QVBoxLayout;
    _listColumn->setSpacing(0);
    column->addLayout(_listColumn);
    column->addStretch(1);
    auto* scroll = manageScroll(inner, nullptr);
    scroll->setObjectName(u"stickerLibraryList"_s);
    QPointer<StickerLibraryTab> self(this);
    outer->addWidget(new MirtPullToRefresh(scroll, [self]() -> QCoro::Task<void> { return reload(self); }, this));
    // Comes after the card and the list layout, since render() uses both without checking them.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

StickerLibraryTab::~StickerLibraryTab() = default;

// Combines three providers: the right to import, the library, and the user's packs, which decide
// between an add button and the "已加入" label. Only _list is replaced, never the import card.
void StickerLibraryTab::render() {
    auto* container = _container.get();
    if (!_scope || !container) return;
    // Applied before the signature check, so gaining or losing the right to import shows or hides
    // the card without rebuilding the list.
    _importCard->setVisible(_scope->watch(mirtCanImportStickersProvider));
    const auto library = _scope->watch(mirtAllStickerPacksProvider);
    const auto mineState = _scope->watch(mirtMyStickerPacksProvider);
    const bool ready = mirtStickerMineReady(mineState);
    // While the user's packs have no value this is an empty list. No row then counts as added.
    const auto mine = mineState.valueOrNull().value_or(QList<MirtStickerPackView>{});
    // Adding needs a settled list with room left: at exactly kMirtMaxMyStickerPacks packs the
    // buttons are disabled. In the signature "full" therefore stands for both a full list and one
    // that is not ready.
    const bool canAdd = ready && mine.size() < kMirtMaxMyStickerPacks;
    QSet<QString> mineIds;
    for (const auto& p : mine) mineIds.insert(p.id);
    QPointer<StickerLibraryTab> self(this);

    QStringList sig{canAdd ? u"add"_s : u"full"_s, AppTheme::of(this).colors.surface.name()};
    if (!library.hasValue()) {
        sig << (library.hasError() ? u"failed:"_s + mirtErrorText(library.error()) : u"loading"_s);
    } else {
        // A named copy: iterating the temporary optional's list would detach a destroyed list.
        const auto listed = *library.valueOrNull();
        for (const auto& p : listed) {
            // Ends with flags for what the row offers: ":d" when the pack can be deleted, ":m"
            // when it is among the user's. Adding a pack thus changes its entry and rebuilds the
            // list, although the library itself is unchanged.
            sig << p.id + u':' + p.name + u':' + mirtStickerPackSubtitle(p) + u':' + p.coverUrl +
                       (p.canDelete ? u":d"_s : u""_s) + (mineIds.contains(p.id) ? u":m"_s : u""_s);
        }
    }
    const QString signature = sig.join(u'|');
    if (signature == _shownFor) return;
    _shownFor = signature;
    if (_list) {
        _list->hide();
        for (auto* keyed : _list->findChildren<QWidget*>()) keyed->setObjectName(QString());
        _list->deleteLater();
        _list = nullptr;
    }
    // The widget inside the scroll area, which holds both the card and the list. The new content
    // needs it as parent for its theme and its lifetime.
    auto* host = _importCard->parentWidget();
    if (!library.hasValue()) {
        if (library.hasError()) {
            _list = manageMessage(u"stickerLibraryFailed"_s, u"cloud_off"_s,
                                  u"載入失敗："_s + mirtErrorText(library.error()), QString(),
                                  u"stickerLibraryRetry"_s, u"重試"_s, [self] {
                                      if (auto* c = self ? self->_container.get() : nullptr) {
                                          c->invalidate(mirtAllStickerPacksProvider);
                                      }
                                  }, host);
        } else {
            _list = manageSpinner(u"stickerLibraryLoading"_s, host);
        }
        _listColumn->addWidget(_list);
        return;
    }
    const auto packs = *library.valueOrNull();
    if (packs.isEmpty()) {
        _list = manageMessage(u"stickerLibraryEmpty"_s, QString(), u"共用庫還沒有貼圖"_s, QString(), QString(),
                              QString(), {}, host);
        _listColumn->addWidget(_list);
        return;
    }
    const auto images = container->read(mirtImageProviderFactory);
    _list = new QWidget(host);
    auto* column = new QVBoxLayout(_list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto& pack : packs) {
        // The row passes the library's copy of the pack; stickerManagePreview swaps in the user's
        // own if there is one at the time of the click.
        auto* row = new StickerManageRow([self, pack] {
            if (auto* c = self ? self->_container.get() : nullptr) stickerManagePreview(self, *c, pack);
        }, _list);
        row->setObjectName(u"stickerLibraryRow_"_s + pack.id);
        row->setFixedHeight(68);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 6, 8, 6);
        line->setSpacing(10);
        addPackFace(line, row, images, pack, u"stickerLibrary"_s);
        // The right to delete is decided per pack, so neighbouring rows may differ in having this
        // button.
        if (pack.canDelete) {
            auto* del = manageIconButton(u"stickerLibraryDelete_"_s + pack.id, u"delete_outline"_s, u"從共用庫刪除"_s,
                                         row);
            connect(del, &QToolButton::clicked, this, [self, pack] {
                if (self) mirtSpawn(deletePack(self, pack), u"stickerDelete"_s);
            });
            line->addWidget(del);
        }
        if (!mineIds.contains(pack.id)) {
            auto* addButton = new QPushButton(u"加入"_s, row);
            addButton->setObjectName(u"stickerLibraryAdd_"_s + pack.id);
            mirtStyleButton(addButton, MirtButtonStyle::tonal);
            // With the list full or not ready the button remains as a disabled one, so the user
            // still sees that the pack is not among theirs.
            addButton->setEnabled(canAdd);
            connect(addButton, &QPushButton::clicked, this, [self, pack] {
                if (self) mirtSpawn(add(self, pack), u"stickerAdd"_s);
            });
            line->addWidget(addButton);
        } else {
            auto* added = manageLabel(u"已加入"_s, AppTextStyle::labelLarge, AppTheme::of(this).colors.onSurfaceVariant,
                                      row);
            added->setObjectName(u"stickerLibraryAdded_"_s + pack.id);
            added->setContentsMargins(8, 0, 8, 0);
            line->addWidget(added);
        }
        column->addWidget(row);
    }
    _listColumn->addWidget(_list);
}

// Invalidates first, so that the future awaited next belongs to a fresh load and not to the value
// already held. The wait makes the pull gesture last as long as the load, and a failure ends in a
// notice.
QCoro::Task<void> StickerLibraryTab::reload(QPointer<StickerLibraryTab> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    container->invalidate(mirtAllStickerPacksProvider);
    try {
        auto loading = container->future(mirtAllStickerPacksProvider);
        co_await std::move(loading);
    } catch (const std::exception&) {
        if (self && self->_toasts.fail) self->_toasts.fail(u"重新整理失敗"_s, std::current_exception());
    }
}

// Takes the pack by value, so the copy in the coroutine's frame still supplies the name for the
// notice after the wait, when the row that was clicked may be gone.
QCoro::Task<void> StickerLibraryTab::add(QPointer<StickerLibraryTab> self, MirtStickerPackView pack) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    try {
        auto adding = holder->add(pack);
        co_await std::move(adding);
        if (self && self->_toasts.show) self->_toasts.show(u"已加入「"_s + pack.name + u"」"_s);
    } catch (const MirtStickerLimitError& e) {
        if (self && self->_toasts.show) self->_toasts.show(e.message());
    } catch (const std::exception&) {
        if (self && self->_toasts.fail) self->_toasts.fail(u"加入失敗"_s, std::current_exception());
    }
}

// Asks first, then deletes through the user's packs notifier, not through the library provider.
// Any answer other than yes ends it without a change or a notice.
QCoro::Task<void> StickerLibraryTab::deletePack(QPointer<StickerLibraryTab> self, MirtStickerPackView pack) {
    if (!self) co_return;
    MirtConfirmSpec spec{.title = u"刪除貼圖包"_s,
                         .message = u"確定要從共用庫刪除「"_s + pack.name + u"」？\n"_s +
                                    u"已送出的貼圖仍會顯示，但所有人都不能再使用這包。"_s,
                         .actionLabel = u"刪除"_s,
                         .destructive = true,
                         .key = u"stickerDeleteDialog"_s,
                         .onConfirm = {},
                         .actionKey = QString()};
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const auto answer = co_await std::move(asking);
    // Fetched only after the dialog has closed: it can stay open for any length of time, and the
    // tab or the container may be gone by then.
    auto* container = self ? self->_container.get() : nullptr;
    if (answer != MirtDialogResult::yes || !container) co_return;
    const auto holder = container->notifier(mirtMyStickerPacksProvider);
    try {
        auto deleting = holder->deletePack(pack.id);
        co_await std::move(deleting);
        if (self && self->_toasts.show) self->_toasts.show(u"已刪除「"_s + pack.name + u"」"_s);
    } catch (const std::exception&) {
        if (self && self->_toasts.fail) self->_toasts.fail(u"刪除失敗"_s, std::current_exception());
    }
}
