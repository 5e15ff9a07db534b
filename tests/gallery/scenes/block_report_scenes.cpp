// Blocking and reporting: the report dialog, the block confirmation and the block rows.
#include "core/config/theme/app_theme.h"
#include "features/auth/models/auth_state.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/mirt_block_report.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shows the report dialog and the block confirmation over two sample chat bubbles, and the block
// rows on a plain surface. reportBackdrop installs the layout on the stage and paints the bubbles
// in the stage's theme, while blockContainer supplies the block state that the confirmation and
// the rows read. Containers go into stage.keep because the widgets and the spawned confirmation
// outlast the scene function. The report dialog needs no container; it is filled in through its
// object names and then asked.
void reportBackdrop(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    for (const auto& line : {u"陳怡君：這週五前要交報告喔"_s, u"不明帳號：點這裡領取免費點數 👉 http://example.com/free"_s}) {
        auto* bubble = new QLabel(line);
        bubble->setFont(theme.font(AppTextStyle::bodyLarge));
        bubble->setStyleSheet(u"background: %1; color: %2; border-radius: 16px; padding: 10px 14px;"_s.arg(
            theme.colors.surfaceContainerHigh.name(), theme.colors.onSurface.name()));
        // Left alignment keeps each bubble at its own width; without it the layout would stretch
        // the label across the window.
        layout->addWidget(bubble, 0, Qt::AlignLeft);
    }
    layout->addStretch();
}

// A container whose block state starts with user 42 blocked.
std::shared_ptr<ProviderContainer> blockContainer() {
    MirtMeRes me;
    me.user.id = 7;
    me.blockedUserIds = {42};
    // One pending object goes both to MirtBlocks and to its own provider, so code reading either
    // one sees the same pending state.
    auto pending = std::make_shared<MirtBlockPending>();
    // The signed-in user is 7 both in this argument and in me, and the blocked id 42 arrives
    // through the authenticated state.
    auto blocks = std::make_shared<MirtBlocks>(nullptr, pending, 1, std::make_shared<qint64>(0), 7,
                                               AuthState::authenticated(me));
    std::vector<ProviderOverride> overrides;
    overrides.push_back(mirtBlocksProvider.overrideWith([blocks](Ref) { return blocks; }));
    overrides.push_back(mirtBlockPendingProvider.overrideWith([pending](Ref) { return pending; }));
    return std::make_shared<ProviderContainer>(std::move(overrides));
}

}  // namespace

GALLERY_SCENE(u"chat_views_report_dialog"_s, QSize(720, 760), [](GalleryStage& stage) {
    reportBackdrop(stage);
    // The submit callback finishes at once and sends nothing, so the dialog can be shown without a
    // server.
    auto* dialog = new MirtReportDialog(stage.root, [](MirtReportBody) -> QCoro::Task<void> { co_return; });
    dialog->findChild<QRadioButton*>(u"reportReason_spam"_s)->click();
    dialog->findChild<QPlainTextEdit*>(u"reportNote"_s)->setPlainText(u"一直傳來可疑的連結，要我輸入帳號密碼。"_s);
    dialog->findChild<QCheckBox*>(u"reportAlsoBlock"_s)->setChecked(true);
    // The qualified name calls the ask of the base class MirtDialog directly, whatever
    // MirtReportDialog declares under that name. The task is spawned because the scene function
    // cannot await it.
    mirtSpawn(dialog->MirtDialog::ask());
});

GALLERY_SCENE(u"chat_views_block_confirm"_s, QSize(720, 480), [](GalleryStage& stage) {
    reportBackdrop(stage);
    auto container = blockContainer();
    stage.keep.push_back(container);
    mirtSpawn(confirmMirtBlock(stage.root, container->handle(), u"不明帳號"_s, 42));
});

GALLERY_SCENE(u"chat_views_block_rows"_s, QSize(420, 200), [](GalleryStage& stage) {
    const auto& c = AppTheme::of(stage.brightness).colors;
    auto container = blockContainer();
    stage.keep.push_back(container);
    stage.root->setStyleSheet(u"background: %1;"_s.arg(c.surface.name()));
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(0);
    // The three rows share one container but differ in state: 42 starts out blocked, 8 and 9 do
    // not, and 9 has an empty name to show how a row looks without one.
    layout->addWidget(new MirtBlockToggleTile(*container, 42, u"不明帳號"_s));
    layout->addWidget(new MirtBlockToggleTile(*container, 8, u"王小明"_s));
    layout->addWidget(new MirtBlockToggleTile(*container, 9, QString()));
    layout->addStretch();
});
