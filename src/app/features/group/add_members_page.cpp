/*
 * Lets the user pick people for an existing group and hands their ids back to whoever awaits
 * open(), along with a yes/no question about outside people that the group creation screen uses
 * too. The picker's callbacks copy its selection and the outside part of it into the page; the
 * action button follows the first, and confirm() reads both. confirm() emits the ids, and the
 * handlers connected in open() turn that signal, or a press on back, into the result of the full
 * page. Coroutines here hold the page by QPointer and test it again after a wait, since it can be
 * destroyed meanwhile.
 */
#include "features/group/add_members_page.h"

#include "core/widgets/mirt_button.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/group/member_picker.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/text/text.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

QCoro::Task<bool> confirmAddExternal(QWidget* context, QList<MirtUserView> users) {
    QStringList names;
    // A person without a name is listed by email address, so each one can be told apart in the
    // question.
    for (const auto& u : users) names << mirtSafeDisplayText(u.name.isEmpty() ? u.email : u.name);
    MirtConfirmSpec spec;
    spec.title = u"確認加入外部成員"_s;
    spec.message = names.join(u"、"_s) + u" 不是員工，加入後看得到這個群組的全部歷史訊息與附件，確定要加入嗎？"_s;
    spec.actionLabel = u"確定加入"_s;
    spec.key = u"confirmExternal"_s;
    spec.actionKey = u"confirmExternalButton"_s;
    auto asking = MirtConfirmDialog::confirm(context, std::move(spec));
    const MirtDialogResult result = co_await std::move(asking);
    // A dialog left in any way other than yes counts as a decline.
    co_return result == MirtDialogResult::yes;
}

AddMembersPage::AddMembersPage(ProviderContainer& container, MirtClock& clock, QSet<qint64> excludeIds,
                               int maxCount, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"addMembersPage"_s);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = mirtPageBar(u"加入成員"_s, [this] { Q_EMIT backRequested(); });
    bar->setParent(this);
    auto* barLayout = mirtPageBarLayout(bar);
    _action = new QPushButton(bar);
    _action->setObjectName(u"confirmAddMembersButton"_s);
    mirtStyleButton(_action, MirtButtonStyle::text);
    connect(_action, &QPushButton::clicked, this, [this] { mirtSpawn(confirm(this)); });
    barLayout->addWidget(_action);
    layout->addWidget(bar);

    const QPointer<AddMembersPage> self(this);
    MemberPickerParams params;
    params.excludeIds = std::move(excludeIds);
    params.maxCount = maxCount;
    // Runs on a user's change, not while the picker is being built, so _picker is set by then.
    // Handing the selection back through setSelected() makes it the picker's official one and
    // drops the picker's local copy.
    params.onChanged = [self](const QList<MirtUserView>& selection) {
        if (!self) return;
        self->_selection = selection;
        self->_picker->setSelected(selection);
        self->refreshAction();
    };
    // The picker reports this after onChanged, so _outside is brought up to date with the
    // selection just stored.
    params.onExternalChanged = [self](const QList<MirtUserView>& outside) {
        if (self) self->_outside = outside;
    };
    _picker = new MemberPicker(container, clock, std::move(params), this);
    layout->addWidget(_picker, 1);
    refreshAction();
}

AddMembersPage::~AddMembersPage() = default;

void AddMembersPage::refreshAction() {
    _action->setEnabled(!_selection.isEmpty());
    // With three people chosen the button reads "加入（3）"; with none it reads "加入" and is disabled.
    _action->setText(_selection.isEmpty() ? u"加入"_s : u"加入（"_s + QString::number(_selection.size()) + u"）"_s);
}

QCoro::Task<void> AddMembersPage::confirm(QPointer<AddMembersPage> self) {
    // _confirming stops a second click from opening another dialog while the first is unanswered.
    if (!self || self->_selection.isEmpty() || self->_confirming) co_return;
    auto* container = self->_container.get();
    const bool staff = container && container->read(mirtIsStaffProvider);
    // Only staff are asked; for anyone else the ids go out at once, even if _outside has entries.
    if (staff && !self->_outside.isEmpty()) {
        self->_confirming = true;
        auto asking = confirmAddExternal(self, self->_outside);
        const bool yes = co_await std::move(asking);
        if (!self) co_return;
        // Cleared before the answer is looked at, so that after a decline the button works again.
        self->_confirming = false;
        if (!yes) co_return;
    }
    QList<qint64> ids;
    for (const auto& u : self->_selection) ids.append(u.id);
    Q_EMIT self->confirmed(ids);
}

QCoro::Task<std::optional<QList<qint64>>> AddMembersPage::open(QWidget* context, ProviderContainer& container,
                                                                MirtClock& clock, QSet<qint64> excludeIds,
                                                                int maxCount) {
    auto* content = new AddMembersPage(container, clock, std::move(excludeIds), maxCount);
    auto* page = new MirtFullPage(context, content, MirtFullPageSpec{u"addMembersFullPage"_s});
    const QPointer<MirtFullPage> pagePtr(page);
    connect(content, &AddMembersPage::confirmed, page, [pagePtr](const QList<qint64>& ids) {
        // The type wrapped here must match the one unwrapped at the end of open(), because
        // QVariant::value() yields an empty list for a type it cannot convert.
        if (pagePtr) pagePtr->finish(QVariant::fromValue(ids));
    });
    connect(content, &AddMembersPage::backRequested, page, [pagePtr] {
        // An empty optional tells leaving by the back button apart from a list of ids.
        if (pagePtr) pagePtr->finish(std::nullopt);
    });
    auto shown = page->open();
    const std::optional<QVariant> result = co_await std::move(shown);
    if (!result) co_return std::nullopt;
    co_return result->value<QList<qint64>>();
}
