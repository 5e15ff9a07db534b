/*
 * Shows the report form, collects its fields and screenshots, and sends them through the service.
 * The constructor builds every widget once; afterwards clicks and the application-wide key filter
 * start coroutines that change the screenshot list or submit. The list is the single source for
 * the thumbnails, so each change to it is followed by a redraw. Three flags stop a pick, a paste
 * or a submission from overlapping itself. Since the page can be destroyed while a coroutine
 * waits, each one checks a guarded pointer after resuming and before it touches a member.
 */
#include "features/bug_report/bug_report_page.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "features/bug_report/bug_report_service.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {

constexpr int kThumbnailSize = 100;

QLabel* bugReportHeading(QWidget* page, const QString& text, const QString& key) {
    auto* label = new QLabel(text);
    label->setObjectName(key);
    QFont font = AppTheme::of(page).font(AppTextStyle::titleSmall);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(page).colors.onSurface.name()));
    return label;
}

QLabel* bugReportFieldLabel(QWidget* page, const QString& text, const QString& key) {
    auto* label = new QLabel(text);
    label->setObjectName(key);
    label->setFont(AppTheme::of(page).font(AppTextStyle::labelLarge));
    label->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(page).colors.onSurfaceVariant.name()));
    return label;
}

// Builds a text area with room for the given number of lines. With a line spacing of 16, six lines
// give 6 * 16 + 28 = 124 pixels; longer text scrolls inside.
QPlainTextEdit* bugReportTextArea(const QString& key, const QString& hint, int lines) {
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    // Tab moves on to the next field, so the form can be walked by keyboard, instead of putting a
    // tab character in the text.
    edit->setTabChangesFocus(true);
    mirtStyleInput(edit);
    // Measured after mirtStyleInput, so that a font set there counts in the height.
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setFixedHeight(lines * lineHeight + 28);
    return edit;
}

void styleOutlined(QPushButton* button, const AppThemeData& theme) {
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme.font(AppTextStyle::labelLarge));
    // The hover fill is the primary colour with an alpha put in front: lighter(100) leaves the
    // colour as it is, and "#336699" becomes "#1f336699", which Qt reads as alpha, red, green,
    // blue, about 12% opaque.
    button->setStyleSheet(
        u"QPushButton { border: 1px solid %1; border-radius: 18px; padding: 8px 18px; color: %2;"
        " background: transparent; } QPushButton:hover { background: %3; }"
        " QPushButton:disabled { color: %4; border-color: %5; }"_s.arg(
            theme.colors.outline.name(), theme.colors.primary.name(),
            theme.colors.primary.lighter(100).name().replace(u'#', u"#1f"_s), theme.colors.onSurfaceVariant.name(),
            theme.colors.outlineVariant.name()));
}

void styleSegment(QPushButton* button, const AppThemeData& theme, bool left) {
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme.font(AppTextStyle::labelLarge));
    // Only the outer corners are rounded, so the two buttons, laid side by side without spacing,
    // read as one control.
    const QString radius = left ? u"border-top-left-radius: 18px; border-bottom-left-radius: 18px;"_s
                                : u"border-top-right-radius: 18px; border-bottom-right-radius: 18px;"_s;
    button->setStyleSheet(
        u"QPushButton { border: 1px solid %1; %2 padding: 8px 20px; color: %3; background: transparent; }"
        " QPushButton:checked { background: %4; color: %5; }"_s.arg(
            theme.colors.outline.name(), radius, theme.colors.onSurface.name(),
            theme.colors.secondaryContainer.name(), theme.colors.onSecondaryContainer.name()));
}

// The picture cropped to fill a rounded square.
QPixmap bugReportThumbnail(const QString& path, qreal dpr, const QColor& fallback) {
    // Drawn in device pixels to stay sharp: at a ratio of 1.5 the 100 pixel tile is painted on a
    // 150 pixel pixmap.
    const int side = qRound(kThumbnailSize * dpr);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 8 * dpr, 8 * dpr);
    p.setClipPath(clip);
    const QImage image(path);
    // A file that can't be read as an image still gets a tile, filled with the fallback colour, so
    // it can be seen and removed.
    if (image.isNull()) {
        p.fillRect(out.rect(), fallback);
    } else {
        // Scaled until the shorter side fits, then the middle is cut out. For a side of 150, a
        // 400x300 picture becomes 200x150 and the crop starts at x = 25, y = 0.
        const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(QPoint(0, 0), scaled, QRect((scaled.width() - side) / 2, (scaled.height() - side) / 2, side, side));
    }
    p.end();
    // Set only after painting. A ratio set earlier would make the painter work in logical units,
    // and the coordinates above are device pixels.
    out.setDevicePixelRatio(dpr);
    return out;
}

}  // namespace

BugReportPage::BugReportPage(BugReportConfig config, std::function<void()> close, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _close(std::move(close)) {
    setObjectName(u"bugReportPage"_s);
    const auto& theme = AppTheme::of(this);
    const auto& s = _config.strings;
    // Built from the member, because the constructor's parameter has already been moved from. It
    // is shared so that a running submission can hold it beyond the page's life.
    _service = std::make_shared<BugReportService>(_config);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"bugReportScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    content->setObjectName(u"bugReportForm"_s);
    content->setMaximumWidth(720);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 28);
    column->setSpacing(8);
    auto* centred = new QWidget;
    auto* centring = new QHBoxLayout(centred);
    centring->setContentsMargins(0, 0, 0, 0);
    // Spacers, not an alignment: an aligned widget keeps its size hint and the form stayed narrow.
    centring->addStretch();
    centring->addWidget(content, 1);
    centring->addStretch();
    scroll->setWidget(centred);

    column->addWidget(bugReportHeading(this, s.typeHeading, u"bugReportTypeHeading"_s));
    auto* segments = new QWidget;
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    _bugSegment = new QPushButton(MirtIcons::icon(u"bug_report"_s, theme.colors.onSurface), s.bugType);
    _bugSegment->setObjectName(u"bugReportTypeBug"_s);
    _featureSegment = new QPushButton(MirtIcons::icon(u"lightbulb_outline"_s, theme.colors.onSurface), s.featureType);
    _featureSegment->setObjectName(u"bugReportTypeFeature"_s);
    styleSegment(_bugSegment, theme, true);
    styleSegment(_featureSegment, theme, false);
    // The exclusive group keeps one segment checked: clicking the checked one again can't clear
    // it. The initial check matches the default of _type and the error box shown by default, so
    // setType need not run here.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(_bugSegment);
    group->addButton(_featureSegment);
    _bugSegment->setChecked(true);
    segmentRow->addWidget(_bugSegment);
    segmentRow->addWidget(_featureSegment);
    segmentRow->addStretch();
    column->addWidget(segments);
    connect(_bugSegment, &QPushButton::clicked, this, [this] { setType(u"bug"_s); });
    connect(_featureSegment, &QPushButton::clicked, this, [this] { setType(u"feature"_s); });

    column->addSpacing(12);
    column->addWidget(bugReportFieldLabel(this, s.titleLabel, u"bugReportTitleLabel"_s));
    _title = new QLineEdit;
    _title->setObjectName(u"bugReportTitle"_s);
    _title->setPlaceholderText(s.titleHint);
    mirtStyleInput(_title);
    column->addWidget(_title);
    _titleError = new QLabel;
    _titleError->setObjectName(u"bugReportTitleError"_s);
    _titleError->setFont(theme.font(AppTextStyle::bodySmall));
    _titleError->setStyleSheet(u"color: %1;"_s.arg(theme.colors.error.name()));
    _titleError->hide();
    column->addWidget(_titleError);
    // The error first appears on a submit attempt, not while typing. Once it shows, the first
    // character that isn't whitespace runs the check again and clears it.
    connect(_title, &QLineEdit::textChanged, this, [this] {
        if (_titleError->isVisible() && !_title->text().trimmed().isEmpty()) validate();
    });

    column->addSpacing(8);
    // The label marks the description as optional, in step with validate(), which looks at the
    // title alone.
    column->addWidget(bugReportFieldLabel(this, s.descriptionLabel + s.optionalMark, u"bugReportDescriptionLabel"_s));
    _description = bugReportTextArea(u"bugReportDescription"_s, s.descriptionHint, 6);
    column->addWidget(_description);

    _errorBox = new QWidget;
    auto* errorColumn = new QVBoxLayout(_errorBox);
    errorColumn->setContentsMargins(0, 8, 0, 0);
    errorColumn->setSpacing(8);
    errorColumn->addWidget(bugReportFieldLabel(this, s.errorMessageLabel, u"bugReportErrorMessageLabel"_s));
    _errorMessage = bugReportTextArea(u"bugReportErrorMessage"_s, s.errorMessageHint, 3);
    errorColumn->addWidget(_errorMessage);
    column->addWidget(_errorBox);

    column->addSpacing(12);
    column->addWidget(bugReportHeading(this, s.screenshotsHeading, u"bugReportScreenshotsHeading"_s));
    _thumbnails = new QWidget;
    _thumbnails->setObjectName(u"bugReportThumbnails"_s);
    _thumbnailRow = new QHBoxLayout(_thumbnails);
    _thumbnailRow->setContentsMargins(0, 0, 0, 0);
    _thumbnailRow->setSpacing(10);
    column->addWidget(_thumbnails);
    _screenshotButtons = new QWidget;
    auto* buttonRow = new QHBoxLayout(_screenshotButtons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    auto* add = new QPushButton(MirtIcons::icon(u"add_photo_alternate"_s, theme.colors.primary), s.addScreenshot);
    add->setObjectName(u"bugReportAddScreenshot"_s);
    auto* paste = new QPushButton(MirtIcons::icon(u"content_paste"_s, theme.colors.primary), s.pasteScreenshot);
    paste->setObjectName(u"bugReportPasteScreenshot"_s);
    styleOutlined(add, theme);
    styleOutlined(paste, theme);
    buttonRow->addWidget(add);
    buttonRow->addWidget(paste);
    buttonRow->addStretch();
    column->addWidget(_screenshotButtons);
    connect(add, &QPushButton::clicked, this, [this] { mirtSpawn(pickImage(), u"bug report pick"_s); });
    connect(paste, &QPushButton::clicked, this, [this] { mirtSpawn(pasteImage(false), u"bug report paste"_s); });

    column->addSpacing(12);
    column->addWidget(bugReportHeading(this, s.deviceInfoHeading, u"bugReportDeviceInfoHeading"_s));
    _deviceInfo = new QLabel;
    _deviceInfo->setObjectName(u"bugReportDeviceInfo"_s);
    _deviceInfo->setWordWrap(true);
    _deviceInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _deviceInfo->setFont(theme.font(AppTextStyle::bodySmall));
    _deviceInfo->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 8px; padding: 12px; }"_s.arg(
        theme.colors.surfaceContainerHighest.name(), theme.colors.onSurfaceVariant.name()));
    column->addWidget(_deviceInfo);

    column->addSpacing(20);
    _submit = new QPushButton(s.submit);
    _submit->setObjectName(u"bugReportSubmit"_s);
    mirtStyleButton(_submit, MirtButtonStyle::filled);
    _submit->setMinimumHeight(44);
    column->addWidget(_submit);
    column->addStretch();
    connect(_submit, &QPushButton::clicked, this, [this] { mirtSpawn(submit(), u"bug report submit"_s); });

    loadDeviceInfo();
    // Run once with an empty list to hide the thumbnail row and add its stretch.
    renderScreenshots();
    // Installed on the application because key presses go to the focused field, not to this page.
    // Qt drops the filter by itself when the page is destroyed.
    qApp->installEventFilter(this);
}

BugReportPage::~BugReportPage() = default;

// Shows the app's name, version and build on one line, as in "name 1.2.3+45", and the operating
// system on the next. It runs once, from the constructor, so later changes to the app information
// need a new page.
void BugReportPage::loadDeviceInfo() {
    const auto& app = _config.appInfo;
    _deviceInfo->setText(app.appName + u' ' + app.version + u'+' + app.buildNumber + u'\n' +
                         bugReportOperatingSystem());
}

// Keeps the type, the two segments and the error box in step. Text already typed in the error box
// is kept while it is hidden, and submit() leaves it out for any type but "bug".
void BugReportPage::setType(const QString& type) {
    _type = type;
    _bugSegment->setChecked(type == u"bug"_s);
    _featureSegment->setChecked(type == u"feature"_s);
    _errorBox->setVisible(type == u"bug"_s);
}

// Passes the page itself as the context, from which the callback finds where to show the message.
// Without a callback the message is dropped.
void BugReportPage::showMsg(const QString& message, const QString& mode) {
    if (_config.onShowMessage) _config.onShowMessage(this, message, mode);
}

// Checks the title and updates its error display in both directions, so a passing call also clears
// an earlier error. A title of spaces alone counts as empty.
bool BugReportPage::validate() {
    const bool ok = !_title->text().trimmed().isEmpty();
    _titleError->setText(ok ? QString() : _config.strings.missingTitle);
    _titleError->setVisible(!ok);
    // Set before the restyle, so that mirtStyleInput finds the new value.
    _title->setProperty("mirtError", !ok);
    mirtStyleInput(_title);
    return ok;
}

// Rebuilds the whole row from _screenshots instead of patching it. Tile names and the index each
// remove button captures are therefore renewed after every change and match the list again.
void BugReportPage::renderScreenshots() {
    while (auto* item = _thumbnailRow->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            // Deleted later, not at once: the redraw may come from a click on the remove button
            // inside this very tile, whose signal is still being delivered.
            w->deleteLater();
        }
        // takeAt hands over the layout item, so it must be deleted here. The trailing stretch is
        // such an item without a widget.
        delete item;
    }
    const auto& theme = AppTheme::of(this);
    for (int i = 0; i < _screenshots.size(); ++i) {
        auto* tile = new QLabel;
        tile->setObjectName(u"bugReportThumbnail_"_s + QString::number(i));
        tile->setFixedSize(kThumbnailSize, kThumbnailSize);
        tile->setPixmap(bugReportThumbnail(_screenshots[i], devicePixelRatioF(), theme.colors.surfaceVariant));
        auto* remove = new QPushButton(tile);
        remove->setObjectName(u"bugReportRemove_"_s + QString::number(i));
        remove->setAccessibleName(u"移除截圖"_s);
        remove->setIcon(MirtIcons::icon(u"close"_s, QColor(Qt::white)));
        remove->setIconSize(QSize(14, 14));
        remove->setFixedSize(22, 22);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet(u"QPushButton { background: rgba(0,0,0,150); border-radius: 11px; border: none; }"_s);
        remove->move(kThumbnailSize - 26, 4);
        connect(remove, &QPushButton::clicked, this, [this, i] { removeImage(i); });
        _thumbnailRow->addWidget(tile);
    }
    _thumbnailRow->addStretch();
    _thumbnails->setVisible(!_screenshots.isEmpty());
    // At three screenshots both buttons disappear; removing one brings them back through this same
    // call.
    _screenshotButtons->setVisible(_screenshots.size() < maxScreenshots);
}

void BugReportPage::removeImage(int index) {
    // The range check makes a stale or repeated index harmless, for example a second call with 2
    // after the list has shrunk to two entries.
    if (index < 0 || index >= _screenshots.size()) return;
    _screenshots.removeAt(index);
    renderScreenshots();
}

// Lets the user choose one image file and appends its path. It does nothing while another pick is
// open or when the platform offers no picker; a full list is answered with a message.
QCoro::Task<void> BugReportPage::pickImage() {
    if (_screenshots.size() >= maxScreenshots) {
        showMsg(_config.strings.tooManyScreenshots, u"info"_s);
        co_return;
    }
    if (_picking || !_config.platform || !_config.platform->filePicker) co_return;
    QPointer<BugReportPage> self(this);
    _picking = true;
    MirtFilePickOptions options;
    options.title = _config.strings.addScreenshot;
    options.nameFilters = {u"圖片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"_s};
    // mirtCapture turns a failure into a value to inspect, so the code after the wait still runs
    // and _picking is reset.
    auto picking = mirtCapture(_config.platform->filePicker->pickFiles(this, options, false));
    const auto picked = co_await std::move(picking);
    // The page may have been closed while the picker was open; from here on every line uses
    // members.
    if (!self) co_return;
    _picking = false;
    // The picker's own failures end the pick quietly, as a cancelled one does.
    if (picked.error || picked.value->isEmpty()) co_return;
    _screenshots.append(picked.value->first());
    renderScreenshots();
}

// Appends the clipboard's image, for the button or for Ctrl+V. The button reports a full list,
// while the shortcut stays silent about it, since the user may only have meant to paste text.
// Every way out after _pasting is set clears it again, except when the page itself is gone.
QCoro::Task<void> BugReportPage::pasteImage(bool fromShortcut) {
    if (_pasting) co_return;
    if (_screenshots.size() >= maxScreenshots) {
        if (!fromShortcut) showMsg(_config.strings.tooManyScreenshots, u"info"_s);
        co_return;
    }
    QPointer<BugReportPage> self(this);
    _pasting = true;
    bool failed = false;
    if (fromShortcut) {
        // Text on the clipboard is the focused field's to paste.
        const QString text = _config.platform && _config.platform->clipboard ? _config.platform->clipboard->text()
                                                                                : QString();
        if (!text.isEmpty()) {
            _pasting = false;
            co_return;
        }
    }
    if (_config.clipboardImage) {
        auto reading = mirtCapture(_config.clipboardImage());
        const auto read = co_await std::move(reading);
        if (!self) co_return;
        // The error is looked at before the value, which is read only when there was no error. An
        // empty optional inside means the clipboard held no image.
        if (read.error) {
            failed = true;
        } else if (!*read.value) {
            showMsg(_config.strings.noClipboardImage, u"info"_s);
        } else if (_screenshots.size() >= maxScreenshots) {
            // The limit is checked a second time because a pick may have taken the last place
            // while the clipboard was being read.
            showMsg(_config.strings.tooManyScreenshots, u"info"_s);
        } else {
            _screenshots.append(**read.value);
            renderScreenshots();
        }
    } else {
        showMsg(_config.strings.noClipboardImage, u"info"_s);
    }
    if (failed) showMsg(_config.strings.clipboardUnreadable, u"info"_s);
    _pasting = false;
}

// Only the two connection codes have texts of their own. Any other code, such as "server_error" or
// "api_key_missing", gives the general failure text, and its message is printed to the console.
QString BugReportPage::failMessage(const BugReportResult& result) const {
    if (result.code == u"no_network"_s) return _config.strings.noNetwork;
    if (result.code == u"network_error"_s) return _config.strings.networkFailure;
    mirtPrint(u"submitReport 失敗: "_s + result.message);
    return _config.strings.failure;
}

// Sends the report: checks the title, shows the loading overlay, uploads the screenshots in order,
// then submits with the addresses received. On success the page closes; on failure the form keeps
// its content and the button is enabled again for another try.
QCoro::Task<void> BugReportPage::submit() {
    if (_submitting || !validate()) co_return;
    QPointer<BugReportPage> self(this);
    // The service and the hide callback are copied into the coroutine, so both can still be used
    // after the page, and _config with it, has been destroyed.
    auto service = _service;
    auto hideLoading = _config.hideLoading;
    _submitting = true;
    _submit->setEnabled(false);
    if (_config.showLoading) _config.showLoading(this);

    // All input is read before the first wait, so the report holds what the form said at the
    // click, whatever changes during the uploads.
    const QStringList shots = _screenshots;
    const QString title = _title->text().trimmed();
    const QString description = _description->toPlainText().trimmed();
    const QString type = _type;
    const std::optional<QString> errorMessage =
        type == u"bug"_s ? std::optional<QString>(_errorMessage->toPlainText().trimmed()) : std::nullopt;
    QStringList urls;
    for (const auto& shot : shots) {
        auto uploading = service->uploadScreenshot(shot);
        const auto url = co_await std::move(uploading);
        // A screenshot without an address is skipped and the report still goes out: with three
        // shots and one failed upload, two addresses are sent.
        if (url) urls.append(*url);
        if (!self) co_return;  // the wrapper removes the overlay
    }
    // An error text that is blank after trimming is passed as none, the same as for a feature
    // request.
    auto submitting = mirtCapture(service->submitReport(
        self, description, errorMessage && !errorMessage->isEmpty() ? errorMessage : std::nullopt, urls, title, type));
    const auto submitted = co_await std::move(submitting);
    // Called before the check on the page, through the local copy, so the overlay goes away even
    // if the page was destroyed during the request.
    if (hideLoading) hideLoading();
    if (!self) co_return;
    if (submitted.error) {
        mirtPrint(u"submitReport 失敗: "_s + mirtDescribeError(submitted.error));
        showMsg(_config.strings.failure, u"error"_s);
    } else if (submitted.value->success) {
        showMsg(_config.strings.success, u"success"_s);
        // Reset before _close, which may destroy the page; no member may be touched after that
        // call. The button stays disabled, so a page still on screen can't send the same report by
        // another click.
        _submitting = false;
        if (_close) _close();
        co_return;
    } else {
        showMsg(failMessage(*submitted.value), u"error"_s);
    }
    // The message callback is outside code and may have led to the page being closed, so the
    // pointer is checked once more.
    if (!self) co_return;
    _submitting = false;
    _submit->setEnabled(true);
}

// Tells whether the shortcut belongs to this page now. A hidden page, an open modal dialog or
// something lying above the surrounding full page all say no; without a full page around it, being
// visible is enough.
bool BugReportPage::isCurrentPage() const {
    if (!isVisible() || QApplication::activeModalWidget()) return false;
    if (auto* page = MirtFullPage::of(const_cast<BugReportPage*>(this))) return !page->hasAnythingAbove();
    return true;
}

bool BugReportPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is ignored, but the remaining modifiers must be exactly Control, so
    // Ctrl+Shift+V passes by. On macOS Qt reports the Command key as ControlModifier.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() != Qt::Key_V || modifiers != Qt::ControlModifier) return false;
    // One look per key press: the first receiver, within this page's window.
    auto* target = qobject_cast<QWidget*>(watched);
    // Qt offers an unhandled key to the parents in turn, and this filter sees each of those
    // deliveries. Accepting only the focused widget, or the window when nothing has focus, gives
    // one paste per press.
    auto* focus = QApplication::focusWidget();
    if (!target || target != (focus ? focus : window()) || target->window() != window()) return false;
    if (isCurrentPage()) mirtSpawn(pasteImage(true), u"bug report paste shortcut"_s);
    return false;  // the focused field still pastes its text
}
