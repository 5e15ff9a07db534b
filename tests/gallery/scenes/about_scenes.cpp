// The update prompts, the installer download and the bug-report form.
#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/bug_report/bug_report_page.h"
#include "features/bug_report/bug_report_screen.h"
#include "features/update/installer_download_dialog.h"
#include "features/update/update_action.h"
#include "features/update/update_dialogs.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds the pictures of the update prompts, the installer download and the bug-report form from
// fixed sample data. Dialog scenes put a plain list of settings rows behind a dialog that belongs
// to the stage, while the form scenes fill the stage with the page itself. Each build function
// returns before its picture is taken, so fixtures needed later go into the stage's keep list, and
// asynchronous steps are spawned rather than waited for.
void settingsBackdrop(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(14);
    for (const auto& line : {u"設定"_s, u"版本 1.3.0+41"_s, u"檢查更新"_s, u"問題回報"_s}) {
        auto* row = new QLabel(line);
        row->setFont(theme.font(AppTextStyle::bodyLarge));
        row->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
        layout->addWidget(row);
    }
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch();
}

// A screenshot-like picture for the thumbnails.
QString aboutScenePicture(const QString& folder, const QString& name, QColor from, QColor to) {
    QImage image(480, 320, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 480, 320);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p.fillRect(image.rect(), gradient);
    // The bars are partly see-through white, so the gradient tints them and the two pictures stay
    // easy to tell apart.
    p.fillRect(QRect(30, 30, 420, 44), QColor(255, 255, 255, 200));
    p.fillRect(QRect(30, 100, 260, 18), QColor(255, 255, 255, 150));
    p.fillRect(QRect(30, 130, 320, 18), QColor(255, 255, 255, 150));
    // Ends the painter before saving, so that the image is no longer being painted on when it is
    // written.
    p.end();
    const QString path = QDir(folder).filePath(name);
    image.save(path, "PNG");
    return path;
}

// The path is taken by value, so it lives in the coroutine's own frame until the task runs. A
// lambda coroutine would reach its captures through the lambda object, which may be gone by then.
QCoro::Task<std::optional<QString>> sceneClipboardPath(std::optional<QString> path) { co_return path; }

// The temporary folder deletes its files when destroyed, so this must live as long as the page may
// read the pictures.
struct BugReportScene {
    QTemporaryDir dir;
    FakePlatform platform;
    QStringList pictures;
};

BugReportPage* bugReportScene(GalleryStage& stage, bool bug) {
    auto scene = std::make_shared<BugReportScene>();
    stage.keep.push_back(scene);
    scene->pictures = {aboutScenePicture(scene->dir.path(), u"a.png"_s, QColor(0x00, 0x69, 0x5c), QColor(0x4d, 0xb6, 0xac)),
                       aboutScenePicture(scene->dir.path(), u"b.png"_s, QColor(0x37, 0x47, 0x4f), QColor(0x90, 0xa4, 0xae))};
    BugReportConfig config;
    config.project = u"Velkin"_s;
    config.apiKey = u"gallery"_s;
    config.baseUrl = u"https://velkin.example"_s;
    config.reporterName = u"林小美"_s;
    config.reporterEmail = u"mei@example.com"_s;
    config.appInfo = MirtAppInfo{u"Velkin"_s, u"1.3.0"_s, u"41"_s};
    config.platform = scene->platform.adapters();
    // The counter is shared because the callback can be copied and cannot change its own captures;
    // all copies advance the same count.
    auto next = std::make_shared<int>(0);
    // Hands out the pictures in turn: a.png, b.png, then a.png again. Capturing the scene also
    // keeps the folder alive for as long as the callback exists.
    config.clipboardImage = [scene, next] {
        return sceneClipboardPath(scene->pictures.value((*next)++ % scene->pictures.size()));
    };
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new BugReportPage(std::move(config), [] {});
    layout->addWidget(page);
    if (bug) {
        // The fields are found by object name and used without a check, so renaming one in the
        // page breaks this scene at run time.
        page->findChild<QLineEdit*>(u"bugReportTitle"_s)->setText(u"切換聊天室後訊息列表空白"_s);
        page->findChild<QPlainTextEdit*>(u"bugReportDescription"_s)
            ->setPlainText(u"從「設計組」切到「專案群組」後，訊息列表一片空白，要重新開啟才會出現。"_s);
        page->findChild<QPlainTextEdit*>(u"bugReportErrorMessage"_s)->setPlainText(u"MirtChatWindow: window floor missing"_s);
        // Two pastes, because each clipboard read yields a single picture.
        mirtSpawn(page->pasteImage(false));
        mirtSpawn(page->pasteImage(false));
    } else {
        // Clicks the real button, so the form changes type through its own handler and not by a
        // state set from outside.
        page->findChild<QPushButton*>(u"bugReportTypeFeature"_s)->click();
        page->findChild<QLineEdit*>(u"bugReportTitle"_s)->setText(u"希望可以把聊天室釘選在最上面"_s);
    }
    return page;
}

}  // namespace

// The installed version given to the dialog matches the one in the backdrop's second row,
// 1.3.0+41; change both together.
GALLERY_SCENE(u"about_update_dialog"_s, QSize(720, 560), [](GalleryStage& stage) {
    settingsBackdrop(stage);
    StoreVersionInfo info;
    info.latestVersion = u"1.4.0+52"_s;
    info.releaseNotes = u"• 會議紀錄可匯出為 Markdown\n• 修正切換聊天室後訊息列表空白的問題"_s;
    // The platform is passed as a fixed value, so the hint and label do not depend on the machine
    // that renders the gallery.
    const auto action = windowsUpdateAction(u"https://velkin.example/apps"_s, QUrl(u"https://velkin.example"_s),
                                            MirtDesktopPlatform::linux);
    auto* dialog = new MirtUpdateDialog(stage.root, u"1.3.0+41"_s, info, action.hint, action.label);
    // Spawned because the answer never comes during the picture: the build has to return while the
    // dialog is still open.
    mirtSpawn(dialog->ask());
});

GALLERY_SCENE(u"about_update_checking"_s, QSize(720, 420), [](GalleryStage& stage) {
    settingsBackdrop(stage);
    auto* dialog = new MirtVersionCheckingDialog(stage.root);
    // open() returns at once; exec() would run its own event loop here and hold up the picture
    // until the dialog was closed.
    dialog->open();
});

GALLERY_SCENE(u"about_installer_download_running"_s, QSize(720, 480), [](GalleryStage& stage) {
    settingsBackdrop(stage);
    auto* dialog = new InstallerDownloadDialog(stage.root, u"https://velkin.example/dl/Velkin-Setup.exe"_s,
                                               QString(), nullptr);
    // 5,242,880 of 10,485,760 bytes is exactly half, so the picture shows a download at 50 %.
    dialog->onProgress(5'242'880, 10'485'760);
    dialog->open();
});

GALLERY_SCENE(u"about_installer_download_failed"_s, QSize(720, 480), [](GalleryStage& stage) {
    settingsBackdrop(stage);
    auto* dialog = new InstallerDownloadDialog(stage.root, u"https://velkin.example/dl/Velkin-Setup.exe"_s,
                                               QString(), nullptr);
    // The failure is set directly, so the picture needs no real connection to time out.
    dialog->showFailure(u"連線逾時，請確認網路後再試"_s);
    dialog->open();
});

// Taller than the feature scene, since this one also fills in a description and an error message
// and pastes pictures.
GALLERY_SCENE(u"about_bug_report_bug"_s, QSize(760, 1080), [](GalleryStage& stage) { bugReportScene(stage, true); });

GALLERY_SCENE(u"about_bug_report_feature"_s, QSize(760, 860), [](GalleryStage& stage) { bugReportScene(stage, false); });

GALLERY_SCENE(u"about_bug_report_gate"_s, QSize(720, 520), [](GalleryStage& stage) {
    // Both stores are replaced by in-memory ones, so the scene neither reads nor changes the
    // preferences and tokens of the machine it runs on.
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
        std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
    auto container = std::make_shared<ProviderContainer>(std::move(o));
    // The screen gets the container by reference, so the stage has to keep it alive after this
    // function returns.
    stage.keep.push_back(container);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BugReportScreen(*container, u"gallery"_s, [] {}));
});
