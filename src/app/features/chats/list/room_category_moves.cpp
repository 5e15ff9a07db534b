/*
 * Moves a room to another of the user's categories, with the choice of category and the creation
 * of a new one as steps before it. The sheet coroutine picks a target, calls the creation step if
 * asked to, then hands the target to the move coroutine, which sends the request. Each step can
 * suspend while widgets or the session go away, so the context is held in a QPointer and checked
 * again after the waits. Failures become logged reports and on-screen messages, and the caller
 * gets false or none.
 */
#include "features/chats/list/room_category_moves.h"

#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/list/room_category_sheets.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

// Compared with the existing count before the name is asked for: 19 categories still open the
// dialog, 20 show the message instead.
constexpr qsizetype kMoveCategoryLimit = 20;

QSet<qint64> moveCategoryIds(const QList<MirtRoomCategoryView>& categories) {
    QSet<qint64> ids;
    for (const auto& category : categories) ids.insert(category.id);
    return ids;
}

}  // namespace

// A false result has already been reported, and shown if the context was still there, so a caller
// need not show it again.
QCoro::Task<bool> moveRoomToCategory(QWidget* context, ProviderContainerHandle container,
                                     MirtRoomView room, std::optional<qint64> target) {
    const QPointer<QWidget> guard(context);
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    // Null covers two cases: the container has gone, or its provider gave no repository. The error
    // is built without throwing, so it takes the same report and display calls as a failed
    // request.
    if (!repository) {
        const auto error =
            std::make_exception_ptr(MirtDisposedError(u"移到分類時聊天資料層尚未建立"_s));
        reportChatError(error, {}, u"設定聊天室分類失敗：資料層尚未建立"_s);
        if (guard) showMirtError(guard, u"移到分類"_s, error);
        co_return false;
    }
    std::exception_ptr failure;
    try {
        MirtUpdateMyRoomBody body;
        body.categoryId = target;  // none is sent as null: out of every category
        auto request = repository->updateMyRoom(room.id, std::move(body));
        co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    reportChatError(failure, {}, u"設定聊天室分類失敗"_s);
    if (guard) showMirtError(guard, u"移到分類"_s, failure);
    co_return false;
}

QCoro::Task<std::optional<MirtRoomCategoryView>> createRoomCategory(QWidget* context,
                                                                    ProviderContainerHandle container) {
    const QPointer<QWidget> guard(context);
    ProviderContainer* c = container.get();
    if (!c) co_return std::nullopt;
    const auto categories = c->read(mirtRoomCategoriesProvider).categories;
    if (categories.size() >= kMoveCategoryLimit) {
        if (guard) showMirtMessage(guard, u"分類最多 20 個"_s);
        co_return std::nullopt;
    }
    auto asking = showRoomCategoryNameDialog(guard, categories, std::nullopt);
    const auto name = co_await std::move(asking);
    // Fetched again because the container may have gone while the dialog was open; the pointer
    // read before the wait must not be used here.
    c = container.get();
    if (!name || !guard || !c) co_return std::nullopt;
    const auto holder = c->notifier(mirtRoomCategoriesProvider);
    std::exception_ptr failure;
    std::optional<MirtRoomCategoryView> created;
    try {
        auto creating = holder->create(*name);
        created = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return created;
    reportChatError(failure, {}, u"新增聊天室分類失敗"_s);
    if (guard) showMirtError(guard, u"新增分類"_s, failure);
    co_return std::nullopt;
}

QCoro::Task<void> showMoveRoomToCategorySheet(QWidget* context, ProviderContainerHandle container,
                                              MirtRoomView room, std::function<void(bool)> onBusy) {
    const QPointer<QWidget> guard(context);
    ProviderContainer* c = container.get();
    if (!c || !guard) co_return;
    const auto holder = c->notifier(mirtRoomCategoriesProvider);
    // Taken before the sheet opens and compared after each wait, so an answer is applied only to
    // the state it was chosen from.
    const auto generation = holder->generation();
    const auto categories = holder->state().categories;
    const auto current = mirtEffectiveCategoryId(room, moveCategoryIds(categories));
    auto picking = mirtPickRoomCategory(guard, categories, current);
    const auto choice = co_await std::move(picking);
    // A choice made for a user who has signed out or changed meanwhile is dropped.
    if (!choice || !guard || !holder->isCurrent(generation)) co_return;
    std::optional<qint64> target = choice->categoryId;
    if (choice->create) {
        auto creating = createRoomCategory(guard, container);
        const auto created = co_await std::move(creating);
        // Leaving here drops the move only; a category created just before stays.
        if (!created || !guard || !holder->isCurrent(generation)) co_return;
        target = created->id;
    }
    // Two empty optionals compare equal, so picking the uncategorised row for an uncategorised
    // room sends nothing, just like picking 7 for a room in 7.
    if (target == current) co_return;
    if (onBusy) onBusy(true);
    // moveRoomToCategory reports its own failures and never throws.
    auto moving = moveRoomToCategory(guard, container, std::move(room), target);
    // The result is dropped, so onBusy hears false after a failed move as well as a successful
    // one.
    co_await std::move(moving);
    if (onBusy) onBusy(false);
}
