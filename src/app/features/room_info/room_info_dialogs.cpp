/*
 * Asks the user for one of several choices, a new group name or a nickname, and hands back the
 * answer through a coroutine. The choice list is a dialog of its own that records the index and
 * closes; the two text prompts fill in a spec for the shared text field dialog and trim what it
 * returns. Each function gives up at once on a null context and reads no widget after its wait.
 */
#include "features/room_info/room_info_dialogs.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/group/temporary_room_fields.h"
#include "features/room_info/room_info_rules.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// A simple dialog: a title over a column of choices; a choice closes it.
class RoomInfoChoiceDialog final : public MirtDialog {
public:
    RoomInfoChoiceDialog(QWidget* parent, const QString& key, const QString& title,
                         const QList<RoomInfoChoice>& choices)
        : MirtDialog(parent, key, title) {
        const auto& theme = AppTheme::of(parent);
        for (int i = 0; i < choices.size(); ++i) {
            auto* option = new QPushButton(choices[i].label, this);
            option->setObjectName(choices[i].key);
            option->setCursor(Qt::PointingHandCursor);
            option->setFlat(true);
            option->setFont(theme.font(AppTextStyle::bodyLarge));
            option->setMinimumHeight(44);
            option->setStyleSheet(u"QPushButton { text-align: left; padding: 0 16px; border: none; border-radius: 8px;"
                                  " color: %1; background: transparent; }"
                                  "QPushButton:hover { background: %2; }"_s
                                      .arg(theme.colors.onSurface.name(), theme.colors.surfaceVariant.name()));
            // The index is stored before finish(), because the finished handler in
            // askRoomInfoChoice copies it from the dialog at that moment.
            connect(option, &QPushButton::clicked, this, [this, i] {
                chosen = i;
                finish(MirtDialogResult::yes);
            });
            body()->addWidget(option);
        }
    }
    // Stays empty until a choice is clicked.
    std::optional<int> chosen;
};

}  // namespace

QCoro::Task<std::optional<int>> askRoomInfoChoice(QWidget* context, QString key, QString title,
                                                  QList<RoomInfoChoice> choices) {
    if (!context) co_return std::nullopt;
    auto* dialog = new RoomInfoChoiceDialog(context, key, title, choices);
    // Shared between this coroutine and the finished handler, so the index can still be read after
    // the wait, when the dialog may already be deleted.
    auto chosen = std::make_shared<std::optional<int>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen] { *chosen = dialog->chosen; });
    auto waiting = dialog->ask();
    const auto result = co_await std::move(waiting);
    // Any other result means no choice was made.
    if (result != MirtDialogResult::yes) co_return std::nullopt;
    co_return std::optional<int>(*chosen);
}

QCoro::Task<std::optional<QString>> askRoomRename(QWidget* context, QString current) {
    if (!context) co_return std::nullopt;
    MirtTextFieldSpec spec;
    spec.key = u"rename"_s;
    spec.title = u"修改群組名稱"_s;
    spec.initialText = current;
    spec.actionLabel = u"儲存"_s;
    spec.actionKey = u"confirmRenameButton"_s;
    spec.maxCharacters = 100;
    // A blank name reaches the check, which says what is wrong.
    spec.allowEmpty = true;
    // The check returns a message or nothing, and value_or turns nothing into an empty string. The
    // lambda captures nothing, so its coroutine does not depend on the lambda staying alive.
    spec.onSubmit = [](QString text) -> QCoro::Task<QString> { co_return validateGroupName(text).value_or(QString()); };
    auto asking = MirtTextFieldDialog::prompt(context, std::move(spec));
    const auto text = co_await std::move(asking);
    if (!text) co_return std::nullopt;
    // The check sees the text as typed and trimming comes after: "  Team " is returned as "Team".
    co_return std::optional<QString>(text->trimmed());
}

QCoro::Task<std::optional<QString>> askRoomNickname(QWidget* context, QString current, QString peerName) {
    if (!context) co_return std::nullopt;
    MirtTextFieldSpec spec;
    spec.key = u"nickname"_s;
    spec.title = u"設定暱稱"_s;
    spec.initialText = current;
    // With no peer name to show, the hint explains that a blank field keeps the original name.
    spec.placeholder = peerName.isEmpty() ? u"留白＝使用原名"_s : peerName;
    spec.helperText = u"只有你看得到"_s;
    spec.actionLabel = u"儲存"_s;
    spec.actionKey = u"confirmNicknameButton"_s;
    spec.maxCharacters = 40;
    spec.allowEmpty = true;
    spec.onSubmit = [](QString text) -> QCoro::Task<QString> { co_return validateNickname(text).value_or(QString()); };
    auto asking = MirtTextFieldDialog::prompt(context, std::move(spec));
    const auto text = co_await std::move(asking);
    if (!text) co_return std::nullopt;
    // Blanks alone become an empty string, which differs from the nullopt of a cancelled dialog:
    // the first clears the nickname, the second changes nothing.
    co_return std::optional<QString>(text->trimmed());
}
