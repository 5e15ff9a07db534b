// The room picture, pins and to-dos of the room information screen against the development back
// end, signed in as ana, owner of "設計" (room 70, with ben, whose picture is set, and cleo; two
// seeded to-dos, one for ana). The picker is scripted; the server checks what it is sent.
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/logic/chat_errors.h"
#include "features/notifications/mirt_push_navigator.h"
#include "features/room_info/room_avatar_picker.h"
#include "features/room_info/room_info_screen.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "foundation/errors/mirt_error.h"
#include "people_test_support.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtGui/QImage>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Answers each pick with what the test set: an image, none, or a failure.
class ScriptedAvatarPicker final : public RoomAvatarPicker {
public:
    // The co_return below makes this a coroutine, so a rethrown failure is kept in the task and
    // surfaces where the caller awaits it, not at the call. The count goes up first, so failed and
    // cancelled picks are counted as well.
    QCoro::Task<std::optional<RoomAvatarImage>> pick(QWidget*) override {
        ++picks;
        if (failure) std::rethrow_exception(failure);
        // A copy: returning the member would move it out.
        const auto picked = image;
        co_return picked;
    }
    // Empty stands for a pick the user cancelled.
    std::optional<RoomAvatarImage> image;
    // Wins over the image when set, so a test that wants an image again must put this back to
    // null.
    std::exception_ptr failure;
    int picks = 0;
};

// Encodes a real picture, so its bytes carry the PNG mark that the type check looks for. The
// buffer writes into the byte array without owning it, which is why the array is declared first
// and can be returned.
QByteArray notesPng() {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(QColor(0x2e, 0x7d, 0x6b));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

class RoomInfoNotesTest : public DevTeamPageRig {
protected:
    // Runs before SetUp, so the seeded server and the overrides are in place by the time ana signs
    // in. The platform and picker members are already built here, because default member
    // initialisers run before the constructor's body.
    RoomInfoNotesTest() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_NOTES);
        // The server runs on the test's own clock, so a delayed answer waits until a test advances
        // that clock and no real time has to pass.
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        // The override shares the fixture's picker, so a test can change its image or failure
        // after the screen is open.
        extraOverrides.push_back(roomAvatarPickerProvider.overrideWithValue(std::shared_ptr<RoomAvatarPicker>(picker)));
        // Navigation is only written down, with the kind in front of the location, so a test can
        // tell replacing the page from pushing onto it.
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->go = [this](const QString& l) { went << u"go "_s + l; };
            nav->push = [this](const QString& l) { went << u"push "_s + l; };
            return nav;
        }));
        extraOverrides.push_back(mirtPushNavigatorProvider.overrideWith([](Ref) {
            auto nav = std::make_shared<MirtPushNavigator>();
            // Builds the location of a message: room 70 and id "a1" give "/chats/70?msg=a1".
            nav->setRouter({}, {}, [](qint64 room, const QString& id) {
                return u"/chats/%1?msg=%2"_s.arg(room).arg(id);
            });
            return nav;
        }));
    }
    void SetUp() override {
        DevTeamPageRig::SetUp();
        repo = signInAs(u"ana"_s);
    }
    // The screen holds a reference to the container, so it goes before the repository and before
    // the base class tears down the rest.
    void TearDown() override {
        delete screen;
        screen = nullptr;
        repo.reset();
        DevTeamPageRig::TearDown();
    }
    // Opens the screen afresh, replacing an earlier one. Ben's tile shows that the members have
    // arrived, and the log is cleared last so that requests() counts only what the test does
    // afterwards. A failed assertion leaves only this helper, not the calling test.
    void open() {
        delete screen;
        screen = new RoomInfoScreen(*container, 70, {}, clock, &page);
        screen->resize(page.size());
        screen->show();
        const QString benTile = u"memberTile_"_s + QString::number(ben());
        ASSERT_TRUE(waitUntil([&] { return shown(u"roomAvatarButton"_s) && shown(benTile) && !screen->isBusy(); }));
        clearLog();
    }
    // Looked up once and kept; 0 means not asked yet. It needs the repository, so it can be used
    // only after SetUp.
    qint64 ben() { return benId ? benId : (benId = idOf(*repo, u"Ben"_s)); }
    // The server's control paths, such as its request log, are called with this token in the
    // header.
    ApiOptions controlOptions() {
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        return options;
    }
    void clearLog() {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        await(client.del(u"/_dev/requests"_s, {}, controlOptions()));
    }
    // Counts the logged requests since the last clearLog() whose method and path both match
    // exactly; a longer path under the same prefix does not count.
    int requests(const QByteArray& method, const QString& path) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        const auto answer = await(client.get(u"/_dev/requests"_s, controlOptions()));
        int n = 0;
        for (const auto& entry : answer.data[u"data"_s].toArray()) {
            if (entry[u"method"_s] == QString::fromLatin1(method) && entry[u"path"_s] == path) ++n;
        }
        return n;
    }
    // Makes the server answer this method and path with status 500 and the text "不行", which the
    // tests then look for at the end of the notice. With a delay the answer is also held until the
    // clock has moved on by that much.
    void fault(const QString& method, const QString& path, int delayMs = 0) {
        QJsonObject body{{u"method"_s, method}, {u"path"_s, path}, {u"message"_s, u"不行"_s}, {u"status"_s, 500}};
        if (delayMs) body.insert(u"delayMs"_s, delayMs);
        control(u"/_dev/faults"_s, body);
    }
    // Reads the stored room, not the widget, so a test sees what was saved whatever the header
    // draws.
    std::optional<QString> avatar() { return room(*repo, 70).avatar; }
    // Opens the sheet and takes the entry.
    void choose(const QString& key) {
        // The picture button is disabled while the screen is busy, so a click made too early would
        // be lost and the sheet would never open.
        ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }));
        peopleClick(u"roomAvatarButton"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(key); })) << key.toStdString();
        peopleClick(key);
    }
    bool uploading() { return shown(u"roomAvatarUploading"_s); }
    QStringList todoIds() {
        QStringList ids;
        for (auto* w : screen->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(u"todoTile_"_s) && w->isVisible()) ids << w->objectName().mid(9);
        }
        return ids;
    }

    FakePlatform platform;
    std::shared_ptr<ScriptedAvatarPicker> picker = std::make_shared<ScriptedAvatarPicker>();
    QStringList went;
    std::shared_ptr<MirtChatRepository> repo;
    // Also a child of the page, but deleted by hand; the pointer is set to null afterwards so that
    // nothing deletes it twice.
    RoomInfoScreen* screen = nullptr;
    qint64 benId = 0;
};

TEST_F(RoomInfoNotesTest, APngBecomesThePictureThenAMembersThenNone) {
    open();
    EXPECT_FALSE(avatar());
    picker->image = RoomAvatarImage{notesPng(), u"team.png"_s};
    choose(u"avatarFromGallery"_s);
    ASSERT_TRUE(waitUntil([&] { return avatar().has_value(); }));
    // Drops a query, if there is one, so that the comparisons below rest on the file's path alone.
    const QString path = avatar()->section(u'?', 0, 0);
    EXPECT_TRUE(path.startsWith(u"/api/mirt/files/"_s)) << path.toStdString();
    // The header and the chat list both draw from the stored room.
    ASSERT_TRUE(waitUntil([&] {
        // Looked up again on each try, since the widget may be missing or replaced while the new
        // picture arrives.
        auto* shownAvatar = qobject_cast<MirtAvatar*>(mirtFindKey(u"roomInfoAvatar"_s).widget.data());
        return shownAvatar && shownAvatar->currentUrl().contains(path);
    }));
    // A list that has not loaded counts as empty, so the search ends at end() and the assertion
    // below stops the test before the iterator is read.
    const auto listed = container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{});
    const auto it = std::find_if(listed.begin(), listed.end(), [](const MirtRoomView& r) { return r.id == 70; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->avatar, avatar());
    EXPECT_FALSE(uploading());

    // Only members with a picture are offered: ben, not cleo or ana.
    choose(u"avatarFromMember"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"avatarMember-"_s + QString::number(ben())); }));
    const qint64 cleo = idOf(*repo, u"Cleo"_s);
    EXPECT_FALSE(shown(u"avatarMember-"_s + QString::number(cleo)));
    peopleClick(u"avatarMember-"_s + QString::number(ben()));
    // Taking a member's picture stores that member's own path; nothing is uploaded under the files
    // path as it was for the PNG.
    ASSERT_TRUE(waitUntil([&] { return avatar() == u"/avatars/ben.png"_s; }));

    choose(u"avatarRemove"_s);
    ASSERT_TRUE(waitUntil([&] { return !avatar().has_value(); }));
    // The button is clicked directly below, without choose(), so the wait for an idle screen has
    // to be made here.
    ASSERT_TRUE(waitUntil([&] { return !screen->isBusy(); }));
    // Without a picture the sheet offers no removal.
    peopleClick(u"roomAvatarButton"_s);
    // Waits for an entry that is there regardless, so the missing removal is judged on an open
    // sheet and not on one still to come.
    ASSERT_TRUE(waitUntil([&] { return shown(u"avatarFromGallery"_s); }));
    EXPECT_FALSE(shown(u"avatarRemove"_s));
}

TEST_F(RoomInfoNotesTest, WhatIsRefusedBeforeSendingAndWhatFailsAfter) {
    open();
    const QString upload = u"/api/mirt/rooms/70/avatar"_s;
    QByteArray tooLarge = notesPng();
    // One byte over 5 MiB: 5 × 1024 × 1024 = 5,242,880. Growing the array keeps the PNG mark at
    // its start, so only the size can be the reason for refusal.
    tooLarge.resize(5'242'881);
    struct Case {
        const char* name;
        std::optional<RoomAvatarImage> image;
        std::exception_ptr failure;
        QString notice;
    };
    // A refusal's own text is shown as it is, while any other picker error gives way to a fixed
    // line and its text "磁碟錯誤" stays hidden. The gif is given with its length because its bytes
    // contain zeros, and it is refused by content despite its .png name.
    const Case cases[] = {
        {"refused by the picker", std::nullopt,
         std::make_exception_ptr(MirtUploadRejected(u"圖片超過 5MB，請選擇較小的圖片"_s)), u"圖片超過 5MB，請選擇較小的圖片"_s},
        {"picker failed", std::nullopt, std::make_exception_ptr(MirtError(u"磁碟錯誤"_s)), u"選擇圖片失敗：請稍後再試"_s},
        {"a gif named photo.png", RoomAvatarImage{QByteArray("GIF89a\x01\x00\x01\x00", 10), u"photo.png"_s}, nullptr,
         u"頭像只支援 JPEG、PNG、WebP 圖片"_s},
        {"content over the limit", RoomAvatarImage{tooLarge, u"big.png"_s}, nullptr, u"圖片超過 5MB，請選擇較小的圖片"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        picker->image = c.image;
        picker->failure = c.failure;
        choose(u"avatarFromGallery"_s);
        // No two neighbouring cases expect the same text, so a notice left over from the case
        // before cannot satisfy this wait.
        ASSERT_TRUE(waitUntil([&] { return notice() == c.notice; })) << notice().toStdString();
        EXPECT_FALSE(uploading());
    }
    // Cancelled: nothing.
    picker->image.reset();
    picker->failure = nullptr;
    // The cases above have already raised the count, so the cancelled pick is measured against the
    // count at this point.
    const int before = picker->picks;
    choose(u"avatarFromGallery"_s);
    ASSERT_TRUE(waitUntil([&] { return picker->picks == before + 1; }));
    // Covers the four refused picks and the cancelled one together, as the log was last cleared in
    // open().
    EXPECT_EQ(requests("POST", upload), 0);

    // The server's failures: label + "失敗：" + its text; the room keeps its picture.
    picker->image = RoomAvatarImage{notesPng(), u"team.png"_s};
    choose(u"avatarFromGallery"_s);
    // Both conditions matter: the picture can be stored while the screen is still finishing, and
    // the faults below must not hit this upload.
    ASSERT_TRUE(waitUntil([&] { return avatar().has_value() && !screen->isBusy(); }));
    const auto kept = avatar();
    fault(u"POST"_s, upload);
    choose(u"avatarFromGallery"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"更換頭像失敗：不行"_s; }))
        << notice().toStdString() << " picks " << picker->picks << " posts " << requests("POST", upload);
    // Removal changes the room itself with a PATCH, where an upload is a POST to the avatar path,
    // so each needs its own fault.
    fault(u"PATCH"_s, u"/api/mirt/rooms/70"_s);
    choose(u"avatarRemove"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"移除頭像失敗：不行"_s; })) << notice().toStdString();
    EXPECT_EQ(avatar(), kept);
}

TEST_F(RoomInfoNotesTest, TheRingShowsWhileAHeldUploadRunsAndGoesAfterItsFailure) {
    open();
    EXPECT_FALSE(uploading());
    fault(u"POST"_s, u"/api/mirt/rooms/70/avatar"_s, 1000);
    picker->image = RoomAvatarImage{notesPng(), u"team.png"_s};
    choose(u"avatarFromGallery"_s);
    // The held request proves that the upload has reached the server and cannot finish yet, so the
    // ring and the disabled button can be checked without a race.
    ASSERT_TRUE(waitUntil([&] { return dev->heldRequests() == 1; }));
    EXPECT_TRUE(uploading());
    EXPECT_TRUE(screen->isBusy());
    EXPECT_FALSE(mirtFindKey(u"roomAvatarButton"_s).widget->isEnabled());
    // Moves the shared clock past the 1000 ms delay, which lets the server send its failure.
    clock.advance(1000);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"更換頭像失敗：不行"_s; })) << notice().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !uploading() && !screen->isBusy(); }));
    EXPECT_FALSE(avatar());
}

TEST_F(RoomInfoNotesTest, UnpinningAndOpeningAPin) {
    open();
    ASSERT_TRUE(waitUntil([&] { return todoIds().size() == 2; }));
    const QString id = todoIds().first();
    // Pinned through the repository and not on the screen, so the tile can appear only if the open
    // screen follows the room's pins.
    await(repo->pin(70, id));
    ASSERT_TRUE(waitUntil([&] { return shown(u"pinTile_"_s + id); }));
    peopleClick(u"pinTile_"_s + id);
    // Comparing the whole list also proves that the tap navigated exactly once, and by replacing
    // the page.
    EXPECT_EQ(went, QStringList{u"go /chats/70?msg="_s + id});

    clearLog();
    peopleClick(u"unpin_"_s + id);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"pinTile_"_s + id) && shown(u"pinsEmpty"_s); }));
    EXPECT_EQ(requests("DELETE", u"/api/mirt/rooms/70/pins/"_s + id), 1);
}

TEST_F(RoomInfoNotesTest, TickingMyToDo) {
    open();
    ASSERT_TRUE(waitUntil([&] { return todoIds().size() == 2; }));
    // Ana's to-do is the one she may tick; cleo's is closed to her.
    QString mine;
    for (const auto& id : todoIds()) {
        // An enabled box is the only sign used to tell ana's to-do from cleo's, so the test needs
        // no seeded id.
        if (mirtFindKey(u"todoTileCheck_"_s + id).widget->isEnabled()) mine = id;
    }
    ASSERT_FALSE(mine.isEmpty());
    peopleClick(u"todoTileCheck_"_s + mine);
    // The box is found anew on each try, since the row may be rebuilt or moved once the tick is
    // stored.
    ASSERT_TRUE(waitUntil([&] {
        auto* box = qobject_cast<QCheckBox*>(mirtFindKey(u"todoTileCheck_"_s + mine).widget.data());
        return box && box->isChecked();
    }));
    ASSERT_TRUE(waitUntil([&] {
        auto* heading = qobject_cast<QLabel*>(mirtFindKey(u"todosHeading"_s).widget.data());
        // Two seeded to-dos with one now finished leave 1 open of 2.
        return heading && heading->text() == u"待辦（1 項未完成／共 2）"_s;
    }));
}

}  // namespace
