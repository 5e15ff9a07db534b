/*
 * Builds a provider container whose services are replaced by test doubles, and a page for the
 * views under test. A test fills the tables, calls publish() to push a state through the fake
 * controller, then finds widgets by key to read or click them. What the views ask of the
 * controller is read back from the fake's log, and uncaught errors from `reported`. A derived
 * SetUp has to call this one before it uses the container or the fake.
 */
#pragma once

// The call views offscreen over a scripted controller: a page wrapped in the call overlay, the
// container's clock on a FakeClock, rooms from a table, no chat repository (the local clock),
// and a root back-button dispatcher whose router fallback is counted.
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/providers/mirt_back_button.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_call_controller.h"
#include "support/fake_clock.h"

#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

class CallViewsRig : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace Qt::StringLiterals;
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(apiClientProvider.overrideWith(
            [this](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, clock); }));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtCallEnabledProvider.overrideWith([this](Ref) { return callsEnabled; }));
        // The room is looked up when the provider is evaluated for an id, and that copy is sent to
        // the listener; an unknown id gives an empty optional.
        o.push_back(mirtRoomProvider.overrideWith([this](Ref, qint64 id) {
            StreamController<std::optional<MirtRoomView>> c;
            const auto room = rooms.contains(id) ? std::optional<MirtRoomView>(rooms.value(id)) : std::nullopt;
            c.setOnListen([room](auto send) { send(room); });
            return c.stream();
        }));
        o.push_back(mirtRootBackButtonDispatcherProvider.overrideWith([this](Ref) {
            return std::make_shared<MirtRootBackButtonDispatcher>([this] {
                ++routerBacks;
                return true;
            });
        }));
        o.push_back(FakeCallController::overrideIn(&fake));
        // Added last and moved out of the vector, so a derived fixture has to fill extraOverrides
        // before it calls this SetUp.
        for (auto& extra : extraOverrides) o.push_back(std::move(extra));
        container = std::make_unique<ProviderContainer>(std::move(o));
        // The empty listener keeps the controller's provider in use for the whole test, even when
        // no view is watching it.
        keep = container->listen(mirtCallControllerProvider, [](const auto&, const auto&) {});
        // The sink is shared beyond this fixture and the lambda captures `this`, so the earlier
        // one is kept and put back in TearDown.
        previousSink = mirtSetErrorSink([this](std::exception_ptr, const QString& label) { reported.append(label); });
        page.resize(900, 640);
        new QVBoxLayout(&page);
        page.layout()->setContentsMargins(0, 0, 0, 0);
        // Messages time out on the fake clock, so a test ends one by advancing it and not by
        // waiting.
        MirtSnackBarHost::of(&page)->setClock(clock);
    }
    void TearDown() override {
        // Order matters: the views hold a reference to the container, so they are deleted before
        // it is disposed of. The search starts again after each delete, because deleting one child
        // can take others with it.
        mirtSetErrorSink(previousSink);
        while (auto* child = page.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
        keep.cancel();
        container->dispose();
        drainEvents();
    }

    static MirtRoomView room(qint64 id, MirtRoomType type, QString name, std::optional<QString> avatar = {}) {
        MirtRoomView r;
        r.id = id;
        r.type = type;
        r.name = std::move(name);
        r.avatar = std::move(avatar);
        return r;
    }
    static MirtCallView call(qint64 id, qint64 roomId, MirtCallKind kind, MirtCallStatus status,
                             QString caller = QStringLiteral("Ben")) {
        MirtCallView c;
        c.id = id;
        c.roomId = roomId;
        c.kind = kind;
        c.status = status;
        c.startedBy = 2;
        c.startedByName = std::move(caller);
        c.participants = {2};
        return c;
    }
    // The identity ends up in the tile's key, so u:2 is found as callTile_u:2. Camera and speaking
    // keep their defaults.
    static MirtCallParticipant person(QString identity, QString name, bool local = false) {
        MirtCallParticipant p;
        p.identity = std::move(identity);
        p.name = std::move(name);
        p.isLocal = local;
        p.micOn = true;
        return p;
    }
    void publish(const MirtCallState& state) {
        fake->publish(state);
        drainEvents();
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key, &page)); }
    QWidget* widget(const QString& key) { return mirtFindKey(key, &page).widget; }
    // A failed ASSERT leaves just this function, so the test itself runs on after a missing key.
    // The click is a real mouse event, which a disabled button ignores.
    void click(const QString& key) {
        const auto hit = mirtFindKey(key, &page);
        ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys(&page).join(u' ').toStdString();
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
    }
    bool back() { return container->read(mirtRootBackButtonDispatcherProvider)->dispatch(); }
    // Empty when no message is up, so comparing with QString() checks that nothing shows.
    QString snack() {
        auto* host = MirtSnackBarHost::of(&page);
        return host && host->current() ? host->current()->text() : QString();
    }

    // Declared first and so destroyed last, after the container and the page that were given it.
    FakeClock clock;
    std::vector<ProviderOverride> extraOverrides;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<FakeCallController> fake;
    Subscription keep;
    QHash<qint64, MirtRoomView> rooms;
    bool callsEnabled = true;
    int routerBacks = 0;
    QStringList reported;
    MirtErrorSink previousSink;
    QWidget page;
};
