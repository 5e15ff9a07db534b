/*
 * Gathers the people who can be offered for a group under one search text. The provider reads its
 * dependencies and hands them as plain values to a coroutine, which awaits the staff directory,
 * then the friend list, and holds back a failure of either until both have been tried. What
 * arrived goes to a merge function that waits for nothing and shares no state, so order and
 * duplicates are settled there alone.
 */
#include "features/group/picker_candidates.h"

#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/friend_providers.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QSet>

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

QList<PickerCandidate> mirtMergePickerCandidates(const QList<MirtUserView>& contacts,
                                                 const QList<MirtFriendView>& friends,
                                                 const std::optional<QString>& query) {
    QList<PickerCandidate> out;
    // Both loops share this set: contacts 1, 2 and friends 2, 3 give 1, 2, 3, and person 2 keeps
    // the directory's data with isStaff true.
    QSet<qint64> taken;
    for (const auto& user : contacts) {
        if (taken.contains(user.id)) continue;
        taken.insert(user.id);
        out.append({user, true});
    }
    // Lower-casing both sides makes the match ignore case. Without a query the needle goes unused
    // and the friends all pass the name test.
    const QString needle = query ? query->toLower() : QString();
    for (const auto& f : friends) {
        if (taken.contains(f.id)) continue;
        // Friends carry no e-mail, so a friend is found by name only.
        if (query && !f.name.toLower().contains(needle)) continue;
        taken.insert(f.id);
        MirtUserView user;
        user.id = f.id;
        user.name = f.name;
        user.avatar = f.avatar;
        user.state = f.state;
        user.statusText = f.statusText;
        user.online = f.online;
        out.append({user, f.isStaff});
    }
    return out;
}

namespace {

QCoro::Task<QList<PickerCandidate>> assemblePickerCandidates(bool staff,
                                                             std::shared_ptr<MirtChatRepository> repository,
                                                             QCoro::Task<QList<MirtFriendView>> friendsTask,
                                                             std::optional<QString> query) {
    QList<MirtUserView> contacts;
    // Kept instead of thrown, so that a failed directory request still lets the friend list be
    // awaited.
    std::exception_ptr contactsError;
    if (staff && repository) {
        try {
            auto request = repository->contacts(query);
            contacts = co_await std::move(request);
        } catch (const std::exception&) {
            contactsError = std::current_exception();
        }
    }
    QList<MirtFriendView> friends;
    std::exception_ptr friendsError;
    try {
        friends = co_await std::move(friendsTask);
    } catch (const std::exception&) {
        friendsError = std::current_exception();
    }
    if (friendsError && !staff) std::rethrow_exception(friendsError);
    // With only one error set, a staff caller falls through to the merge, where the failed side is
    // simply an empty list.
    if (friendsError && contactsError) std::rethrow_exception(contactsError);
    co_return mirtMergePickerCandidates(contacts, friends, query);
}

}  // namespace

const ProviderFamily<std::optional<QString>, FutureProvider<QList<PickerCandidate>>>
    mirtPickerCandidatesProvider(
        u"mirtPickerCandidatesProvider"_s,
        [](Ref ref, std::optional<QString> query) {
            const bool staff = ref.watch(mirtIsStaffProvider);
            auto repository = ref.watch(mirtChatRepositoryProvider);
            // Awaiting the friend list rebuilds the candidates whenever the list loads anew.
            auto friends = ref.future(friendsProvider);
            return assemblePickerCandidates(staff, std::move(repository), std::move(friends), std::move(query));
        },
        ProviderLifetime::autoDispose);
