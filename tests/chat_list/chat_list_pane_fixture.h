#pragma once

// The chat list pane in a container whose session is real: signed in as a member of the test
// team against the development back end in-process on the fixture's FakeClock, or signed out
// with fixed rooms.
#include "core/widgets/key_finder.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/overlays/snack_bar.h"
#include "devserver/dev_server.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chats/list/chat_list_pane.h"
#include "foundation/stream/stream.h"
#include "session/session_fixture.h"

#include "features/chat/data/mirt_chat_api.h"

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>

namespace chat_list_test {

using namespace Qt::StringLiterals;

// Where the pane asked to go, in order.
struct NavLog {
    QStringList calls;

    ChatListNavigation navigation() {
        return {
            .openRoom = [this](qint64 id) { calls << u"room %1"_s.arg(id); },
            .openMessage = [this](qint64 id, QString msg) { calls << u"message %1 %2"_s.arg(id).arg(msg); },
            .showChats = [this] { calls << u"/chats"_s; },
            .openSearch = [this] { calls << u"/search"_s; },
            .createGroup = [this] { calls << u"/group/new"_s; },
        };
    }
};

class ChatListPaneFixture : public SessionFixture {
protected:
    // The container is made by signInAs or signedOutWith, once the overrides are known.
    void SetUp() override {}
    void TearDown() override {
        page.reset();
        drainEvents();
        if (!container) return;
        container->dispose();
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        SessionFixture::TearDown();
    }
    QUrl apiBaseUrl() const override { return dev ? dev->baseUrl() : server.url(); }
    // Ends this case's pane, container and back end, keeping the fixture's loopback server, so
    // a table of cases can sign in or fill rooms again.
    void startOver() {
        page.reset();
        drainEvents();
        if (container) {
            container->dispose();
            await(MirtDatabase::waitAllClosing());
        }
        dev.reset();
        drainEvents();
        extraOverrides.clear();
        container.reset();
    }

    // Signed in as handle of the test team, with its rooms stored and its socket connected.
    void signInAs(const QString& handle, std::optional<qint64> selected = std::nullopt) {
        dbDir = std::make_unique<QTemporaryDir>();  // each sign-in starts without local data
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.seedJson = seedJson;
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
        extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [path = dbDir->path()](qint64 userId) { return MirtDatabase::forUser(userId, path); }));
        SessionFixture::SetUp();
        auth();
        ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        await(auth()->signInWithToken(tokenOf(handle)));
        showPane(selected);
        ASSERT_TRUE(waitUntil([&] {
            return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected &&
                   !roomKeys().isEmpty();
        }));
    }

    // Signed out, the stored rooms being rooms, with the categories and the remembered filter.
    void signedOutWith(QList<MirtRoomView> rooms, QList<MirtRoomCategoryView> categories = {},
                       std::optional<qint64> filter = std::nullopt) {
        extraOverrides.push_back(mirtRoomsProvider.overrideWith([rooms](Ref) {
            StreamController<QList<MirtRoomView>> out;
            out.setOnListen([rooms](auto sendToNew) { sendToNew(rooms); });
            return out.stream();
        }));
        extraOverrides.push_back(mirtRoomCategoriesProvider.overrideWith([categories](Ref ref) {
            MirtRoomCategoriesState state;
            state.categories = categories;
            return std::make_shared<MirtRoomCategories>(ref, nullptr, std::nullopt, state);
        }));
        auto remembered = std::make_shared<InMemoryPreferencesStore>();
        if (filter) await(remembered->setValue(MirtSelectedRoomCategory::prefsKey(1), *filter));
        extraOverrides.push_back(mirtSelectedRoomCategoryProvider.overrideWith([remembered, categories](Ref ref) {
            return std::make_shared<MirtSelectedRoomCategory>(ref, remembered, 1, categories);
        }));
        SessionFixture::SetUp();
        settled();
        showPane(std::nullopt);
        drainEvents();
    }

    void showPane(std::optional<qint64> selected) {
        page = std::make_unique<QWidget>();
        page->resize(400, 720);
        pane = new ChatListPane(*container, selected, nav.navigation(), clock, page.get());
        pane->resize(page->size());
        page->show();
    }

    QString tokenOf(const QString& handle) {
        ApiClient control(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(
            control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, handle}}), options));
        return answer.data[u"data"_s][u"token"_s].toString();
    }
    // Posts messages of the user as the back end's control interface lets tests do.
    void postBatch(const QString& from, qint64 roomId, const QStringList& texts) {
        QJsonArray messages;
        for (const auto& text : texts) messages.append(QJsonObject{{u"roomId"_s, roomId}, {u"text"_s, text}});
        ApiClient control(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(control.post(u"/_dev/messages/batch"_s,
                           QJsonValue(QJsonObject{{u"from"_s, from}, {u"messages"_s, messages}}), options));
    }
    std::shared_ptr<MirtChatRepository> repository() { return container->read(mirtChatRepositoryProvider); }
    // The server's copy of a room as the signed-in user sees it.
    MirtRoomView serverRoom(qint64 id) {
        for (const auto& room : await(repository()->api()->rooms()))
            if (room.id == id) return room;
        ADD_FAILURE() << "no room " << id;
        return {};
    }

    MirtKeyedListView* list(const QString& key) { return page->findChild<MirtKeyedListView*>(key); }
    // The keys of a list's rows, top to bottom.
    QStringList rowKeys(const QString& listKey) {
        QStringList keys;
        auto* view = list(listKey);
        if (!view || !view->isVisible() || !view->model()) return keys;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            keys << view->model()->index(row, 0).data(MirtListRole::key).toString();
        return keys;
    }
    QStringList roomKeys() { return rowKeys(u"chatList"_s); }
    QString rowText(const QString& listKey, const QString& rowKey) {
        auto* view = list(listKey);
        const auto index = view->indexOfKey(rowKey);
        return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
    }
    void type(const QString& text) {
        auto* field = page->findChild<QLineEdit*>(u"roomSearchField"_s);
        field->setText(text);
        drainEvents();
    }
    // Clicks a painted key (a row or its part) of a list.
    void tap(const QString& listKey, const QString& key, Qt::MouseButton button = Qt::LeftButton) {
        auto* view = list(listKey);
        ASSERT_TRUE(view);
        const QRect rect = view->rectOfKey(key);
        ASSERT_FALSE(rect.isEmpty()) << key.toStdString() << " not shown";
        QTest::mouseClick(view->viewport(), button, {}, rect.center());
        drainEvents();
    }
    // Opens the room's menu at its row, by a secondary click or by resting the primary button,
    // and picks the entry; a resting press is let go over the row after the pick.
    enum class MenuBy { secondaryClick, longPress };
    void pick(qint64 roomId, const QString& entry, QString* entryText = nullptr,
              MenuBy by = MenuBy::secondaryClick) {
        const QString row = u"chatRoomTile_%1"_s.arg(roomId);
        QPoint at;
        if (by == MenuBy::secondaryClick) {
            tap(u"chatList"_s, row, Qt::RightButton);
        } else {
            at = list(u"chatList"_s)->rectOfKey(row).center();
            QTest::mousePress(list(u"chatList"_s)->viewport(), Qt::LeftButton, {}, at);
            clock.advance(MirtKeyedListView::kLongPressMs);
        }
        ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(entry)); })) << entry.toStdString();
        auto* button = qobject_cast<QAbstractButton*>(mirtFindKey(entry).widget.data());
        ASSERT_TRUE(button);
        if (entryText) *entryText = button->text();
        QTest::mouseClick(button, Qt::LeftButton);
        drainEvents();
        if (by == MenuBy::longPress) {
            QTest::mouseRelease(list(u"chatList"_s)->viewport(), Qt::LeftButton, {}, at);
            drainEvents();
        }
    }
    QString toast() {
        auto* host = MirtSnackBarHost::nearest(pane);
        return host && host->current() ? host->current()->text() : QString();
    }

    // Another team than the test team, when set before signing in.
    QByteArray seedJson;
    std::unique_ptr<DevServer> dev;
    std::unique_ptr<QTemporaryDir> dbDir;
    NavLog nav;
    std::unique_ptr<QWidget> page;
    ChatListPane* pane = nullptr;
};

}  // namespace chat_list_test
