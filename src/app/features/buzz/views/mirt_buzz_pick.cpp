#include "features/buzz/views/mirt_buzz_pick.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_error.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QJsonObject>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

QString mirtBuzzErrorText(const std::exception_ptr& error) {
    const QString limited = u"打訊息太頻繁，請稍後再試"_s;
    if (const ApiError* api = mirtAsApiError(error); api && api->statusCode() == 429) {
        const QJsonValue body = api->response() ? api->response()->data : QJsonValue();
        if (!body.isObject()) return limited;
        const QJsonObject object = body.toObject();
        if (object.value(u"statusMessage"_s).toString() == u"mirt-buzz-rate-limited"_s ||
            object.value(u"message"_s).toString() == u"mirt-buzz-rate-limited"_s) {
            return limited;
        }
    }
    return mirtErrorText(error);
}

namespace {

// The stand-in member sheet: one box per member, "取消" and "打訊息（n 人）".
class BuzzPickSheet final : public QWidget {
public:
    BuzzPickSheet(const QList<ChatMemberOption>& options, const QList<MirtMention>& mentions,
                  std::shared_ptr<std::optional<MirtBuzzTargetPick>> result)
        : _result(std::move(result)) {
        setObjectName(u"buzzTargetSheet"_s);
        const auto& theme = AppTheme::of(this);
        QSet<qint64> mentioned;
        for (const auto& m : mentions) {
            if (const auto* user = m.user()) mentioned.insert(user->userId);
        }
        bool anyMentioned = false;
        for (const auto& o : options) anyMentioned = anyMentioned || mentioned.contains(o.id);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(20, 0, 20, 16);
        column->setSpacing(6);
        auto* title = new QLabel(u"要打給誰？"_s);
        title->setFont(theme.font(AppTextStyle::titleMedium));
        column->addWidget(title);
        column->addSpacing(4);
        for (const auto& o : options) {
            auto* box = new QCheckBox(o.name.isEmpty() ? u"未知使用者"_s : o.name);
            box->setObjectName(u"buzzTargetItem_"_s + QString::number(o.id));
            box->setChecked(!anyMentioned || mentioned.contains(o.id));
            box->setProperty("userId", o.id);
            box->setFont(theme.font(AppTextStyle::bodyLarge));
            box->setMinimumHeight(32);
            box->setCursor(Qt::PointingHandCursor);
            connect(box, &QCheckBox::toggled, this, [this] { renderCount(); });
            _boxes.append(box);
            column->addWidget(box);
        }
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(u"取消"_s);
        cancel->setObjectName(u"buzzTargetCancel"_s);
        mirtStyleButton(cancel, MirtButtonStyle::text);
        connect(cancel, &QPushButton::clicked, this, [this] { close(false); });
        _confirm = new QPushButton;
        _confirm->setObjectName(u"buzzTargetConfirm"_s);
        mirtStyleButton(_confirm, MirtButtonStyle::filled);
        connect(_confirm, &QPushButton::clicked, this, [this] { close(true); });
        buttons->addWidget(cancel);
        buttons->addWidget(_confirm);
        column->addLayout(buttons);
        renderCount();
    }

private:
    QList<qint64> picked() const {
        QList<qint64> ids;
        for (auto* box : _boxes) {
            if (box->isChecked()) ids.append(box->property("userId").toLongLong());
        }
        return ids;
    }
    void renderCount() {
        const auto n = picked().size();
        _confirm->setText(u"打訊息（"_s + QString::number(n) + u" 人）"_s);
        _confirm->setEnabled(n > 0);
    }
    void close(bool confirmed) {
        auto* sheet = MirtBottomSheet::of(this);
        if (confirmed) {
            const auto ids = picked();
            // Everyone ticked: the server's default targets, sent as no list.
            *_result = MirtBuzzTargetPick{ids.size() == _boxes.size() ? std::nullopt : std::optional(ids)};
        }
        if (sheet) sheet->finish(confirmed ? std::optional<QVariant>(true) : std::nullopt);
    }

    std::shared_ptr<std::optional<MirtBuzzTargetPick>> _result;
    QList<QCheckBox*> _boxes;
    QPushButton* _confirm = nullptr;
};

QCoro::Task<std::optional<MirtBuzzTargetPick>> buzzPickRunSheet(QPointer<QWidget> context,
                                                                 QList<ChatMemberOption> options,
                                                                 QList<MirtMention> mentions) {
    if (!context) co_return std::nullopt;
    auto result = std::make_shared<std::optional<MirtBuzzTargetPick>>();
    auto* content = new BuzzPickSheet(options, mentions, result);
    MirtBottomSheetSpec spec;
    spec.key = u"buzzTargetBottomSheet"_s;
    spec.maxHeight = std::max(1, context->window()->height() * 3 / 4);
    auto showing = MirtBottomSheet::show(context, content, spec);
    const auto closed = co_await showing;
    if (!closed) co_return std::nullopt;
    co_return *result;
}

QCoro::Task<std::optional<MirtBuzzTargetPick>> buzzPickAtOnce() { co_return MirtBuzzTargetPick{}; }

}  // namespace

QCoro::Task<std::optional<MirtBuzzTargetPick>> pickMirtBuzzTargets(QWidget* context, ProviderContainer& container,
                                                                   QList<MirtMention> mentions, qint64 myId,
                                                                   qint64 roomId, MirtRoomType roomType) {
    if (roomType == MirtRoomType::direct) return buzzPickAtOnce();
    const auto detail = container.read(mirtRoomDetailProvider(roomId)).valueOrNull();
    QList<ChatMemberOption> options;
    if (detail) {
        options = mirtOtherMemberOptions(detail->members, myId);
        if (options.size() < 2) return buzzPickAtOnce();
    }
    return buzzPickRunSheet(QPointer<QWidget>(context), std::move(options), std::move(mentions));
}
