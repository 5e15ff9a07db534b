#include "features/buzz/views/mirt_buzz_target_sheet.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_error.h"
#include "core/widgets/mirt_bottom_sheet.h"
#include "core/widgets/mirt_button.h"
#include "features/chat/data/chat_repository_providers.h"
#include "features/chat/logic/chat_mentions.h"
#include "features/chat/views/mirt_error_text.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The stand-in list: one ticked row per other member and the two buttons.
class BuzzTargetList final : public QWidget {
public:
    BuzzTargetList(const QList<ChatMemberOption>& options, QWidget* parent)
        : QWidget(parent) {
        setObjectName(u"buzzTargetSheet"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 4, 24, 12);
        auto* title = new QLabel(u"要打給誰？"_s, this);
        title->setFont(AppTheme::of(parent).font(AppTextStyle::titleMedium));
        layout->addWidget(title);
        for (const auto& option : options) {
            auto* box = new QCheckBox(option.name.isEmpty() ? u"未知使用者"_s : option.name, this);
            box->setObjectName(u"buzzTargetItem_"_s + QString::number(option.id));
            box->setChecked(true);
            _boxes.append({option.id, box});
            connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
            layout->addWidget(box);
        }
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(u"取消"_s, this);
        cancel->setObjectName(u"buzzTargetCancel"_s);
        mirtStyleButton(cancel, MirtButtonStyle::text);
        _confirm = new QPushButton(this);
        _confirm->setObjectName(u"buzzTargetConfirm"_s);
        mirtStyleButton(_confirm, MirtButtonStyle::filled);
        buttons->addWidget(cancel);
        buttons->addWidget(_confirm);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (_sheet) _sheet->finish(std::nullopt);
        });
        connect(_confirm, &QPushButton::clicked, this, [this] {
            if (_sheet) _sheet->finish(QVariant(picked()));
        });
        refresh();
    }

    void setSheet(MirtBottomSheet* sheet) { _sheet = sheet; }

private:
    QList<qint64> selected() const {
        QList<qint64> out;
        for (const auto& [id, box] : _boxes) {
            if (box->isChecked()) out.append(id);
        }
        return out;
    }
    // Everyone ticked sends no list, so the server's own default applies.
    QVariantList picked() const {
        QVariantList out;
        const auto ids = selected();
        if (ids.size() == _boxes.size()) return {QVariant()};
        for (const qint64 id : ids) out.append(id);
        return out;
    }
    void refresh() {
        const auto count = selected().size();
        _confirm->setText(u"打訊息（"_s + QString::number(count) + u" 人）"_s);
        _confirm->setEnabled(count > 0);
    }

    QList<std::pair<qint64, QCheckBox*>> _boxes;
    QPushButton* _confirm = nullptr;
    QPointer<MirtBottomSheet> _sheet;
};

}  // namespace

QCoro::Task<std::optional<MirtBuzzTargetPick>> pickMirtBuzzTargets(QWidget* contextWidget, ProviderContainerHandle container,
                                                                   QList<MirtMention>, qint64 myId, qint64 roomId,
                                                                   MirtRoomType roomType) {
    const QPointer<QWidget> context(contextWidget);
    if (roomType == MirtRoomType::direct) co_return MirtBuzzTargetPick{};
    ProviderContainer* c = container.get();
    if (!c || !context) co_return std::nullopt;
    const auto detail = c->read(mirtRoomDetailProvider(roomId)).valueOrNull();
    const auto options = detail ? mirtOtherMemberOptions(detail->members, myId) : QList<ChatMemberOption>{};
    if (detail && options.size() < 2) co_return MirtBuzzTargetPick{};

    QWidget* window = context->window();
    auto* content = new BuzzTargetList(options, window);
    MirtBottomSheetSpec spec;
    spec.key = u"buzzTargetBottomSheet"_s;
    auto* sheet = new MirtBottomSheet(window, content, spec);
    content->setSheet(sheet);
    auto waiting = sheet->open();
    const auto answer = co_await std::move(waiting);
    if (!answer) co_return std::nullopt;
    const QVariantList ids = answer->toList();
    if (ids.size() == 1 && !ids.first().isValid()) co_return MirtBuzzTargetPick{};
    QList<qint64> out;
    for (const auto& id : ids) out.append(id.toLongLong());
    co_return MirtBuzzTargetPick{out};
}

QString mirtBuzzErrorText(const std::exception_ptr& error) {
    if (const ApiError* http = mirtAsApiError(error); http && http->statusCode() == 429 && http->response()) {
        const QJsonValue body = http->response()->data;
        if (!body.isObject()) return u"打訊息太頻繁，請稍後再試"_s;
        const auto object = body.toObject();
        const QString limited = u"mirt-buzz-rate-limited"_s;
        if (object.value(u"statusMessage"_s).toString() == limited || object.value(u"message"_s).toString() == limited) {
            return u"打訊息太頻繁，請稍後再試"_s;
        }
    }
    return mirtErrorText(error);
}
