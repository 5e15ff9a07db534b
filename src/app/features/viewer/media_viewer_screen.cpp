/*
 * Pages through a list of files on a black background, with a header of actions over the page. The
 * state sits in the file list, the position and a few flags; message updates, page changes and
 * turns alter it, and refresh() then derives what the widgets show. Recalled messages take their
 * files out, and the viewer asks to be closed once none are left. Turns go through a queue that is
 * disposed in the destructor, while saving and annotating run as coroutines that may outlive the
 * viewer and so reach it through a guarded pointer.
 */
#include "features/viewer/media_viewer_screen.h"

#include "core/media/mirt_media_module.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/logic/files/mirt_rotation_queue.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/viewer/annotation/image_annotation_screen.h"
#include "features/viewer/viewer_files.h"
#include "features/viewer/viewer_page_view.h"
#include "features/viewer/viewer_pages.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/errors/mirt_error.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kViewerHeaderHeight = 64;
// One day (24 * 60 * 60 * 1000 ms), so that the download notice does not time out while the file
// is still arriving.
constexpr int kViewerLongNoticeMs = 86'400'000;

QToolButton* viewerButton(const QString& key, const QString& icon, const QString& tip, QWidget* parent,
                          int side = 44) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon, Qt::white));
    button->setIconSize({24, 24});
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedSize(side, side);
    // Keyboard focus stays on the viewer after a click, so Escape and the arrow keys keep reaching
    // its keyPressEvent.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    // Half the side as radius makes the hover background a circle: 44 gives 22.
    button->setStyleSheet(u"QToolButton { border: none; border-radius: %1px; background: transparent; }"
                          u"QToolButton:hover { background: rgba(255,255,255,34); }"
                          u"QToolButton:pressed { background: rgba(255,255,255,60); }"_s.arg(side / 2));
    return button;
}

QToolButton* viewerSideButton(const QString& icon, const QString& tip, QWidget* parent) {
    auto* button = viewerButton({}, icon, tip, parent, 48);
    button->setIconSize({30, 30});
    // Replaces the whole style sheet set by viewerButton, so the radius is given again: 24 is half
    // of 48. The dark backing keeps the white icon visible over bright pictures.
    button->setStyleSheet(u"QToolButton { border: none; border-radius: 24px; background: rgba(0,0,0,110); }"
                          u"QToolButton:hover { background: rgba(40,40,40,190); }"_s);
    return button;
}

QLabel* viewerCentreText(const QString& text, const QString& key, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(u"color: rgba(255,255,255,220); font-size: 16px;"_s);
    return label;
}

// Has a case for each outcome and no default, so that a compiler with switch warnings can point
// here when the enum grows.
QString viewerSaveText(MirtImageFetch result) {
    switch (result) {
    case MirtImageFetch::ok: return u"已儲存檔案"_s;
    case MirtImageFetch::expired: return u"檔案已過期，無法下載"_s;
    case MirtImageFetch::denied: return u"下載連結已逾時，請重新整理後再試"_s;
    case MirtImageFetch::failed: return u"無法取得檔案，請稍後再試"_s;
    case MirtImageFetch::writeFailed: return u"無法寫入所選位置，請確認可寫入且空間足夠"_s;
    }
    return {};
}

// Stands in for the rotate function when none was given. The co_return after the throw is what
// makes this a coroutine: the error then travels in the task to whoever awaits it instead of
// escaping from the call itself.
QCoro::Task<void> viewerNotSignedIn(QString, int) { throw MirtDisposedError(u"尚未登入"_s); co_return; }

}  // namespace

// The order matters: clock() reads _params, makePage() needs _rotations, and refresh() touches
// every label and button. The page view therefore receives its files after all of these exist.
MediaViewerScreen::MediaViewerScreen(MediaViewerParams params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _host(std::make_shared<QPointer<MirtSnackBarHost>>()) {
    setObjectName(u"MediaViewerScreen"_s);
    setFocusPolicy(Qt::StrongFocus);
    // Promises Qt that each paint covers the whole widget, which paintEvent keeps by filling it
    // with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    MirtSnackBarHost::markHost(this);
    auto* host = MirtSnackBarHost::of(this);
    host->setClock(clock());
    *_host = host;

    _files = _params.files;
    // An index outside the list is pulled to the nearest end: with 3 files, 7 becomes 2 and -1
    // becomes 0. The empty list is handled apart because std::clamp needs a lower bound that is
    // not above the upper one, and size - 1 would be -1.
    _position = _files.isEmpty() ? 0 : std::clamp(_params.index, 0, static_cast<int>(_files.size()) - 1);

    QPointer<MediaViewerScreen> self(this);
    // The send and the error listener outlive the viewer (waiting turns are sent on close): they
    // hold no pointer to it beyond a guarded one.
    auto send = _params.rotate ? _params.rotate : MirtRotationQueue::Send(&viewerNotSignedIn);
    // The listener holds a share of this pointer cell, so it can still check whether the snack bar
    // host exists after the viewer is gone.
    const auto hostRef = _host;
    _rotations = std::make_unique<MirtRotationQueue>(
        clock(), std::move(send),
        [self] {
            if (self) self->refresh();
        },
        [hostRef](std::exception_ptr error, const QString& trace) {
            reportChatError(error, trace, u"旋轉圖片失敗"_s);
            if (*hostRef) showMirtErrorOn(*hostRef, u"旋轉圖片"_s, error);
        });

    _pageView = new MirtViewerPageView([this](const MirtFileRef& file, QWidget* parent) { return makePage(file, parent); }, this);
    connect(_pageView, &MirtViewerPageView::pageChanged, this, [this](int p) { pageChanged(p); });
    connect(_pageView, &MirtViewerPageView::touchesChanged, this, [this](int n, bool settled) { touchesChanged(n, settled); });

    _empty = viewerCentreText(u"沒有可顯示的檔案"_s, u"viewerEmpty"_s, this);
    _recalledLabel = viewerCentreText(u"這則訊息已收回"_s, u"viewerRecalled"_s, this);

    _header = new QWidget(this);
    _header->setObjectName(u"viewerHeader"_s);
    _header->setAttribute(Qt::WA_StyledBackground);
    _header->setStyleSheet(u"#viewerHeader { background: rgba(0,0,0,150); }"_s);
    auto* bar = new QHBoxLayout(_header);
    bar->setContentsMargins(8, 6, 12, 6);
    bar->setSpacing(4);
    _close = viewerButton(u"viewerClose"_s, u"close"_s, u"關閉"_s, _header);
    bar->addWidget(_close);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    _title = new QLabel(_header);
    _title->setObjectName(u"viewerTitle"_s);
    _title->setStyleSheet(u"color: white; font-size: 15px; font-weight: 600;"_s);
    _title->setMinimumWidth(40);
    // Ignoring the width hint keeps a long file name from widening the header; refresh() shortens
    // the text to the width the label really has.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _indicator = new QLabel(_header);
    _indicator->setObjectName(u"viewerPageIndicator"_s);
    _indicator->setStyleSheet(u"color: rgba(255,255,255,180); font-size: 12px;"_s);
    titles->addWidget(_title);
    titles->addWidget(_indicator);
    bar->addSpacing(6);
    bar->addLayout(titles, 1);
    _rotateLeft = viewerButton(u"viewerRotateLeft"_s, u"rotate_left"_s, u"向左旋轉"_s, _header);
    _rotateRight = viewerButton(u"viewerRotateRight"_s, u"rotate_right"_s, u"向右旋轉"_s, _header);
    _annotate = viewerButton(u"viewerAnnotate"_s, u"edit"_s, u"標註後傳送"_s, _header);
    _download = viewerButton(u"viewerDownload"_s, u"download"_s, u"下載"_s, _header);
    for (auto* b : {_rotateLeft, _rotateRight, _annotate, _download}) bar->addWidget(b);
    connect(_close, &QToolButton::clicked, this, [this] { closeViewer(); });
    connect(_rotateLeft, &QToolButton::clicked, this, [this] { rotate(-1); });
    connect(_rotateRight, &QToolButton::clicked, this, [this] { rotate(1); });
    connect(_annotate, &QToolButton::clicked, this, [this] { annotate(); });
    connect(_download, &QToolButton::clicked, this, [this] { save(); });

    _previous = viewerSideButton(u"chevron_left"_s, u"上一個"_s, this);
    _next = viewerSideButton(u"chevron_right"_s, u"下一個"_s, this);
    connect(_previous, &QToolButton::clicked, this, [this] { step(-1); });
    connect(_next, &QToolButton::clicked, this, [this] { step(1); });

    _pageView->setFiles(_files, _position);
    subscribe();
    refresh();
}

// The subscription ends first, so no message update arrives while the queue is being shut down.
MediaViewerScreen::~MediaViewerScreen() {
    _updates.cancel();
    // Waiting turns are sent now rather than lost.
    _rotations->dispose();
}

MirtClock& MediaViewerScreen::clock() const { return _params.clock ? *_params.clock : MirtClock::system(); }

// Takes new callbacks and a new message source but keeps the file list and index given at
// construction. The live list is _files, which updates may already have changed, and it is left
// alone here.
void MediaViewerScreen::updateParams(MediaViewerParams params) {
    params.files = _params.files;
    params.index = _params.index;
    _params = std::move(params);
    subscribe();
    refresh();
}

// Updates ------------------------------------------------------------------------------------

void MediaViewerScreen::subscribe() {
    // An active subscription to the same stream and message is kept, so repeated updateParams()
    // calls do not cancel and renew it.
    if (_subscribedStream == _params.messageUpdates && _subscribedMessage == _params.messageId && _updates.isActive()) return;
    _updates.cancel();
    _subscribedStream = _params.messageUpdates;
    _subscribedMessage = _params.messageId;
    if (!_params.messageUpdates) return;
    QPointer<MediaViewerScreen> self(this);
    std::function<bool(const MirtMessageView&)> wanted;
    if (_params.messageId) {
        wanted = [id = *_params.messageId](const MirtMessageView& m) { return m.id == id; };
    } else {
        // Both sets as they are now.
        const auto owners = _params.fileMessageIds.value_or(QHash<QString, QString>());
        // Without a single message id, a recalled message counts when it owns one of the files,
        // and other messages count when they carry one. The sets are copied into the filter, so
        // files removed later do not change them; applyUpdate() works on the current list.
        QSet<QString> messageIds(owners.cbegin(), owners.cend());
        QSet<QString> fileIds;
        for (const auto& f : std::as_const(_files)) fileIds.insert(f.id);
        wanted = [messageIds, fileIds](const MirtMessageView& m) {
            if (m.isRecalled()) return messageIds.contains(m.id);
            return std::any_of(m.files.cbegin(), m.files.cend(),
                               [&](const MirtFileRef& f) { return fileIds.contains(f.id); });
        };
    }
    // The pointer is tested before the filter runs, so an update delivered after the viewer is
    // gone does nothing.
    _updates = _params.messageUpdates->listen([self, wanted](const MirtMessageView& m) {
        if (self && wanted(m)) self->applyUpdate(m);
    });
}

void MediaViewerScreen::applyUpdate(const MirtMessageView& update) {
    // Recall is final: once it is set, later updates can no longer bring the files back.
    if (_recalled) return;
    if (!update.isRecalled()) {
        // An ordinary update can only change rotations here; without a merged list nothing is
        // redrawn.
        if (auto merged = mirtMergeViewerRotations(_files, update)) setFiles(std::move(*merged));
        return;
    }
    // With a single message its recall ends the whole viewer. Otherwise only the files belonging
    // to the recalled message go.
    if (_params.messageId) {
        if (update.id == *_params.messageId) enterRecalled();
        return;
    }
    removeRecalled(update.id);
}

void MediaViewerScreen::removeRecalled(const QString& messageId) {
    // Recorded before the early return below, because an open annotation editor checks these ids
    // when sending, even if no file of that message is left in the list.
    _recalledIds.insert(messageId);
    const auto removal = mirtRemoveRecalledFiles(_files, _position, _params.fileMessageIds.value_or(QHash<QString, QString>()),
                                                 messageId);
    if (!removal) return;
    // Turns still waiting for the removed files are dropped, as their message no longer exists.
    for (const auto& id : removal->removedIds) _rotations->cancelFile(id);
    if (removal->kept.isEmpty()) {
        enterRecalled();
        return;
    }
    // Replacing the pages can make the page view report a page change. The flag makes
    // pageChanged() ignore it, since the position was already worked out with the removal.
    _jumping = true;
    _files = removal->kept;
    _position = removal->position;
    _pageView->setFiles(_files, _position);
    _jumping = false;
    // The zoom state belonged to the page that vanished. Left set, it would keep swiping disabled
    // on the page now shown.
    if (removal->currentRemoved) {
        _zoomed = false;
        showMirtMessage(this, u"這則訊息已收回"_s);
    }
    updateSwipe();
    refresh();
}

// Drops the waiting turns, shows the recalled text and then asks to close. If another route lies
// on top, such as an editor, the viewer stays open with that text instead; a missing
// isCurrentRoute counts as being on top. Closing comes last because it hands control to the
// owner's callback.
void MediaViewerScreen::enterRecalled() {
    if (_recalled) return;
    _rotations->cancelAll();
    _recalled = true;
    refresh();
    if (!_params.isCurrentRoute || _params.isCurrentRoute()) closeViewer();
}

// The position is kept as it is, so the new list must have the same order and length as the old
// one.
void MediaViewerScreen::setFiles(QList<MirtFileRef> files) {
    _files = std::move(files);
    _pageView->setFiles(_files, _position);
    refresh();
}

// Paging --------------------------------------------------------------------------------------

void MediaViewerScreen::pageChanged(int position) {
    if (_jumping) return;
    _position = position;
    // Zoom is tracked for the current page alone, so it starts afresh on arrival and swiping is
    // possible again.
    _zoomed = false;
    updateSwipe();
    refresh();
}

// Only starts the slide; _position changes when the page view reports the new page through
// pageChanged(). Steps past either end do nothing: with 3 files at position 2, a step of 1 gives 3
// and is dropped.
void MediaViewerScreen::step(int direction) {
    if (_recalled || _files.isEmpty()) return;
    const int target = _position + direction;
    if (target < 0 || target >= _files.size()) return;
    _pageView->animateTo(target);
}

void MediaViewerScreen::zoomReported(MirtViewerPage* page, bool zoomed) {
    // If the page's file is no longer listed, the search yields _files.size(), which does not
    // match a valid position, and the report is dropped below like one from a neighbouring page.
    const int at = static_cast<int>(std::find_if(_files.cbegin(), _files.cend(),
                                                 [&](const MirtFileRef& f) { return f.id == page->file().id; }) -
                                    _files.cbegin());
    if (at != _position || zoomed == _zoomed) return;
    // A zoom while the page still slides first settles it where it is.
    if (zoomed && !_pageView->isSettled()) _pageView->jumpTo(_position);
    // Set after the jump, because a page change reported by the jump would clear the flag again
    // through pageChanged().
    _zoomed = zoomed;
    updateSwipe();
}

void MediaViewerScreen::touchesChanged(int count, bool settled) {
    // Two fingers block swiping only if they came down on a settled page; during a slide the swipe
    // goes on. Once set, the flag holds through unsettled reports until fewer than two fingers
    // remain: (2, true) sets it, (3, false) keeps it, (1, true) clears it.
    _multiTouch = count >= 2 && (_multiTouch || settled);
    updateSwipe();
}

// Both reasons to block swiping meet here, so each place that changes _zoomed or _multiTouch has
// to call this afterwards.
void MediaViewerScreen::updateSwipe() { _pageView->setSwipeEnabled(!_zoomed && !_multiTouch); }

void MediaViewerScreen::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        closeViewer();
        return;
    }
    // An arrow key at the first or last file is still consumed, although step() then does nothing.
    // After a recall the arrows go to the base class, while Escape keeps working.
    if (!_recalled && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        step(key == Qt::Key_Left ? -1 : 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MediaViewerScreen::closeViewer() {
    // The close callback takes precedence over popRoute; with neither set, the request has no
    // effect.
    if (_params.close) {
        _params.close();
    } else if (_params.popRoute) {
        _params.popRoute();
    }
}

// Pages ---------------------------------------------------------------------------------------

MirtViewerPage* MediaViewerScreen::makePage(const MirtFileRef& file, QWidget* parent) {
    MirtViewerPage* page = nullptr;
    if (file.kind == MirtFileKind::image) {
        auto* image = new MirtViewerImagePage(file, _params.loader.get(), parent);
        // Uses the rotation the queue reports for display, so a page built while a turn is waiting
        // opens already turned. Later changes arrive through refresh().
        image->setQuarterTurns(mirtQuarterTurns(_rotations->displayRotation(file)));
        page = image;
    } else if (file.kind == MirtFileKind::video) {
        auto make = _params.makeVideo;
        if (!make) {
            // The media stack loads here, at the first video shown.
            make = [](QWidget* p, const QUrl& url) -> MirtMediaVideoView* {
                const MirtMediaModule* module = mirtMediaModule();
                return module ? module->createNetworkVideo(p, url) : nullptr;
            };
        }
        page = new MirtViewerVideoPage(file, std::move(make), parent);
    } else {
        // The link opener is read from the parameters at the moment of use, so one replaced by
        // updateParams() takes effect on existing pages.
        QPointer<MediaViewerScreen> self(this);
        page = new MirtViewerFilePage(file, [self](const MirtFileRef& f) {
            if (self) mirtSpawn(openMirtFileExternally(f, self->_params.openUrl));
        }, parent);
    }
    connect(page, &MirtViewerPage::zoomChanged, this, [this, page](bool zoomed) { zoomReported(page, zoomed); });
    return page;
}

// The pointer leads into _files and is invalid once that list is replaced. Code that suspends must
// take a copy, as save() and annotate() do.
const MirtFileRef* MediaViewerScreen::current() const {
    if (_files.isEmpty() || _position < 0 || _position >= _files.size()) return nullptr;
    return &_files[_position];
}

int MediaViewerScreen::displayRotation(const MirtFileRef& file) const { return _rotations->displayRotation(file); }

// Needs a rotate function and an image; a missing canRotateFile allows every image.
bool MediaViewerScreen::mayRotate(const MirtFileRef& file) const {
    return _params.rotate && file.kind == MirtFileKind::image && (!_params.canRotateFile || _params.canRotateFile(file));
}

// Derives all visibility and text from the current state, so it can be called after any change and
// as often as needed. A recalled viewer has no current file, which hides every header button
// except close.
void MediaViewerScreen::refresh() {
    const MirtFileRef* file = _recalled ? nullptr : current();
    const bool hasFiles = !_recalled && !_files.isEmpty();
    _pageView->setVisible(hasFiles);
    _empty->setVisible(!_recalled && _files.isEmpty());
    _recalledLabel->setVisible(_recalled);
    _title->setText(file ? _title->fontMetrics().elidedText(file->name, Qt::ElideRight, std::max(40, _title->width())) : QString());
    _title->setToolTip(file ? file->name : QString());
    // Positions count from 0 and the text from 1: position 0 of 3 files reads "1 / 3".
    _indicator->setText(file ? QString::number(_position + 1) + u" / "_s + QString::number(_files.size()) : QString());
    _indicator->setVisible(file != nullptr);
    const bool rotatable = file && mayRotate(*file);
    _rotateLeft->setVisible(rotatable);
    _rotateRight->setVisible(rotatable);
    _annotate->setVisible(file && _params.send && file->kind == MirtFileKind::image);
    _download->setVisible(file != nullptr);
    const bool several = hasFiles && _files.size() > 1;
    _previous->setVisible(several && _position > 0);
    _next->setVisible(several && _position < _files.size() - 1);
    // Image pages follow the rotation shown now.
    for (const auto& f : std::as_const(_files)) {
        // A page that has not been built gives a null pointer, which the cast passes on, and is
        // skipped; makePage() sets its turn when it is created.
        if (auto* page = qobject_cast<MirtViewerImagePage*>(_pageView->existingPage(f.id))) {
            page->setQuarterTurns(mirtQuarterTurns(_rotations->displayRotation(f)));
        }
    }
    // Called directly to place and raise the children again. The handler does not use its event,
    // so null is fine here.
    resizeEvent(nullptr);
}

void MediaViewerScreen::resizeEvent(QResizeEvent*) {
    _pageView->setGeometry(rect());
    _empty->setGeometry(rect());
    _recalledLabel->setGeometry(rect());
    _header->setGeometry(0, 0, width(), kViewerHeaderHeight);
    // The side buttons sit 16 px from the edges at half height: in a 1200 x 800 viewer, a 48 px
    // button gets y = (800 - 48) / 2 = 376, and the right one x = 1200 - 48 - 16 = 1136.
    _previous->move(16, (height() - _previous->height()) / 2);
    _next->move(width() - _next->width() - 16, (height() - _next->height()) / 2);
    // The page view fills the whole area, so the header and side buttons must be raised above it
    // to stay visible and clickable.
    _header->raise();
    _previous->raise();
    _next->raise();
}

void MediaViewerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Keys reach keyPressEvent only with focus here, which the buttons do not take.
    setFocus(Qt::OtherFocusReason);
    // Repeated on showing because the title is shortened to its label's width, which may differ
    // from the one at construction.
    refresh();
}

void MediaViewerScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

// Rotating ------------------------------------------------------------------------------------

void MediaViewerScreen::rotate(int direction) {
    const MirtFileRef* file = current();
    if (_recalled || !file || !mayRotate(*file)) return;
    // Starts from the rotation shown now, including turns still waiting, so quick clicks add up.
    // The queue also receives the rotation the file itself carries, next to the target.
    const int target = mirtRotateStep(_rotations->displayRotation(*file), direction);
    _rotations->rotate(file->id, target, MirtFileRefRotation::displayRotation(*file));
}

// Saving --------------------------------------------------------------------------------------

void MediaViewerScreen::save() {
    const MirtFileRef* file = current();
    if (_recalled || !file) return;
    // One save at a time. A second click gets a hint while the save dialog is open, but nothing
    // during the download, whose own notice is already showing.
    if (_saving) {
        if (!_downloading) showMirtMessage(this, u"另存視窗已開啟，請先選擇存放位置"_s);
        return;
    }
    _saving = true;
    mirtSpawn(runSave(QPointer<MediaViewerScreen>(this), *file));
}

QCoro::Task<void> MediaViewerScreen::runSave(QPointer<MediaViewerScreen> self, MirtFileRef file) {
    // Everything needed from the viewer is copied before the first suspension, since the viewer
    // may be destroyed while the dialog or download is running.
    auto pick = self->_params.pickSavePath;
    auto download = self->_params.download;
    // Marks the change from choosing a path to downloading, which save() uses to decide whether
    // its hint still applies.
    auto onStart = [self] {
        if (!self) return;
        self->_downloading = true;
        MirtSnackBarHost::of(self)->show(MirtSnackBarSpec(u"正在下載…"_s).withDuration(kViewerLongNoticeMs));
    };
    std::optional<MirtImageFetch> result;
    bool thrown = false;
    try {
        auto saving = mirtSaveFileAs(std::move(file), std::move(pick), std::move(onStart), std::move(download));
        result = co_await saving;
    } catch (const std::exception&) {
        thrown = true;
        // co_await is not allowed inside a catch block, so the report is started on its own; the
        // exception is captured here, while it is still the current one.
        mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"檢視器另存檔案失敗"_s));
    }
    // The viewer may have gone during the wait. Otherwise both flags are reset on success and
    // failure alike, as a leftover _saving would block every later save.
    if (!self) co_return;
    self->_saving = false;
    self->_downloading = false;
    // A run that neither threw nor gave a result ends without a message.
    if (thrown) {
        showMirtMessage(self, u"儲存失敗，請稍後再試"_s);
    } else if (result) {
        showMirtMessage(self, viewerSaveText(*result));
    }
}

// Annotating ----------------------------------------------------------------------------------

void MediaViewerScreen::annotate() {
    const MirtFileRef* file = current();
    if (!_params.send || _recalled || !file || file->kind != MirtFileKind::image) return;
    std::optional<QString> owner;
    // The owning message matters only when the files come from several messages; with a single
    // message id, the viewer's own recalled state already covers it.
    if (!_params.messageId && _params.fileMessageIds && _params.fileMessageIds->contains(file->id)) {
        owner = _params.fileMessageIds->value(file->id);
    }
    mirtSpawn(runAnnotate(QPointer<MediaViewerScreen>(this), *file, owner));
}

namespace {

// Checks once more at the moment of sending, because a recall may arrive while the user is
// drawing. Refusals are thrown into the task, so they reach the editor as errors to show.
QCoro::Task<void> viewerSendAnnotated(QPointer<MediaViewerScreen> self, std::optional<QString> owner,
                                      std::shared_ptr<QSet<QString>> recalledIds, QByteArray bytes, QString name) {
    if (!self || self->isRecalled() || (owner && recalledIds->contains(*owner))) {
        throw ChatSendRejected(u"原訊息已收回，無法傳送"_s);
    }
    // Read now rather than when the editor opened, so a changed or withdrawn send function is
    // respected. The local copy also keeps the function alive during the wait if the viewer is
    // destroyed.
    auto send = self->params().send;
    if (!send) throw ChatSendRejected(u"目前無法在這個聊天室傳送訊息"_s);
    auto sending = send(std::move(bytes), std::move(name));
    co_await sending;
}

}  // namespace

QCoro::Task<void> MediaViewerScreen::runAnnotate(QPointer<MediaViewerScreen> self, MirtFileRef file,
                                                 std::optional<QString> owner) {
    ImageAnnotationParams params;
    if (self->_params.loader) {
        params.loadImage = annotationNetworkImage(*self->_params.loader, QUrl(mirtFullUrl(file)));
    } else {
        // The unreachable co_return makes the lambda a coroutine, so the error comes out when the
        // editor awaits the image, in the same way as a failed load.
        params.loadImage = []() -> QCoro::Task<QImage> { throw MirtError(u"無法載入圖片"_s); co_return QImage(); };
    }
    // Includes turns still waiting in the queue, so the editor opens the picture the way the
    // viewer shows it.
    params.rotation = self->_rotations->displayRotation(file);
    params.fileName = file.name;
    // The recalled ids are read when the user sends, not when the editor opens.
    params.send = [self, owner](QByteArray bytes, QString name) {
        // If the viewer is gone the set is empty, which does no harm because viewerSendAnnotated()
        // rejects that case first. The values go in as parameters, so the coroutine keeps its own
        // copies and does not depend on this lambda staying alive.
        auto ids = std::make_shared<QSet<QString>>(self ? self->_recalledIds : QSet<QString>());
        return viewerSendAnnotated(self, owner, std::move(ids), std::move(bytes), std::move(name));
    };
    auto opening = ImageAnnotationScreen::open(self, std::move(params));
    const bool sent = co_await opening;
    // The viewer may have been closed while the editor was open, so it is tested again before the
    // message is shown.
    if (self && sent) showMirtMessage(self, u"已傳送標註圖片到聊天室"_s);
}
