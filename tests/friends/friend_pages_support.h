/*
 * A derived test puts its page in the shared window with place() and then drives it by key:
 * shown() and widget() look a key up, click() sends a mouse click to the centre of the hit, and
 * notice() reads the snack bar. SetUp has to fill extraOverrides before it calls the base, whose
 * container is then used for the page. Where the page navigates to is collected in pushed, and the
 * friends client is kept in api when its provider is built. TearDown lets go of the subscriptions
 * and the pages before the base tears down.
 */
#pragma once

// The friend pages offscreen over a local server: the app's own HTTP client signed in, no chat
// repository, a recording page navigator and the platform twins; the friends client counts the
// lookups that have answered, so a test can wait for a dropped answer to have arrived.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/data/mirt_friends_api.h"
#include "session/session_fixture.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QJsonArray>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

struct CountingFriendsApi final : MirtFriendsApi {
    using MirtFriendsApi::MirtFriendsApi;
    // Goes up on a failure as well as on an answer, so a wait on it ends either way.
    int lookupsDone = 0;

    QCoro::Task<MirtFriendLookupRes> lookup(QString code) override {
        auto asking = MirtFriendsApi::lookup(std::move(code));
        try {
            auto res = co_await std::move(asking);
            // Counted before co_return, so the number has already changed when the caller resumes.
            ++lookupsDone;
            co_return res;
        } catch (...) {
            ++lookupsDone;
            throw;
        }
    }
};

class FriendPageFixture : public SessionFixture {
protected:
    void SetUp() override {
        using namespace Qt::StringLiterals;
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& l) { pushed << l; };
            return nav;
        }));
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        extraOverrides.push_back(mirtFriendsApiProvider.overrideWith([this](Ref ref) -> std::shared_ptr<MirtFriendsApi> {
            // Watching the client means that another client builds a new friends API; api then
            // points at the newest one, whose count starts at 0.
            api = std::make_shared<CountingFriendsApi>(ref.watch(apiClientProvider));
            return api;
        }));
        SessionFixture::SetUp();
        signedIn();
        // Standing answers for pages that load the lists unasked. A test puts a queued reply in
        // front of them, and once that is used up the empty list answers again.
        server.on("GET", u"/api/mirt/friends"_s, [](const TestRequest&) { return TestReply::data(QJsonArray{}); });
        server.on("GET", u"/api/mirt/friends/requests"_s,
                  [](const TestRequest&) { return TestReply::data(QJsonArray{}); });
        window.resize(480, 680);
        window.show();
    }
    void TearDown() override {
        watches.clear();
        // Only direct children are deleted, as each takes its own descendants along; a deeper
        // search would leave dangling pointers in the list.
        for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
        SessionFixture::TearDown();
    }
    template <class W>
    W* place(W* page) {
        // The window owns the page from here on. Qt hides a widget when its parent is set, hence
        // the show() below.
        page->setParent(&window);
        page->resize(window.size());
        page->show();
        return page;
    }
    // Keeps a provider alive as another screen would.
    template <class P>
    void keepWatching(const P& provider) {
        watches.push_back(container->listen(provider, [](const auto&, const auto&) {}));
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key)); }
    QWidget* widget(const QString& key) {
        const auto hit = mirtFindKey(key);
        return hit ? hit.widget.data() : nullptr;
    }
    void click(const QString& key) {
        const auto hit = mirtFindKey(key);
        // A failed assertion leaves click() but not the calling test, so the message lists the
        // visible keys to explain what follows.
        ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys().join(u' ').toStdString();
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
    }
    // Without the isolation marks around names from the server.
    QString notice() {
        auto* host = MirtSnackBarHost::of(&window);
        // No snack bar reads as an empty text, so a test can poll this until the notice comes.
        QString text = host && host->current() ? host->current()->text() : QString();
        return text.remove(QChar(0x2068)).remove(QChar(0x2069));
    }

    FakePlatform platform;
    std::shared_ptr<CountingFriendsApi> api;
    QStringList pushed;
    std::vector<Subscription> watches;
    QWidget window;
};
