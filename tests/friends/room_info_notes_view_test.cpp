// The room picture's pure parts (its type by content, the desktop picker's size check), the
// summary line of pins and to-dos, and the pins and to-dos sections over fixed values, offscreen.
#include "core/providers/app_providers.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/auth/models/auth_state.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/notifications/mirt_push_navigator.h"
#include "features/room_info/room_avatar_mime.h"
#include "features/room_info/room_avatar_picker.h"
#include "features/room_info/room_info_screen.h"
#include "features/room_info/room_message_sections.h"
#include "foundation/records/wire_values.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "people_test_support.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The length is passed because several samples contain zero bytes. Without it "RIFF\0\0\0\0WEBP"
// would end at the first zero and come out as 4 bytes instead of 12.
QByteArray notesBytes(const char* data, int size) { return QByteArray(data, size); }

// A stream that sends one fixed value when somebody listens. Sending from the listen callback
// means the value cannot be lost before a listener is there, and the callback keeps its own copy,
// so later changes to the caller's variable do not reach it.
template <class T>
Stream<T> notesStream(T value) {
    StreamController<T> controller;
    controller.setOnListen([value](auto send) { send(value); });
    return controller.stream();
}

TEST(RoomAvatarMime, ByContentAndOnlyWhenTheMarkIsWhole) {
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> want;
    };
    // The cut samples end just short of a whole mark. WebP needs 12 bytes, "RIFF", four length
    // bytes of any value and "WEBP", so 12 pass and 11 do not. "RIFF" alone is not enough, as the
    // wave sample shows, and a mark counts only at the very start.
    const Case cases[] = {
        {"jpeg", notesBytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), u"image/jpeg"_s},
        {"png", notesBytes("\x89PNG\r\n\x1a\n", 8), u"image/png"_s},
        {"webp", notesBytes("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), u"image/webp"_s},
        {"webp, just its marks", notesBytes("RIFF\0\0\0\0WEBP", 12), u"image/webp"_s},
        {"gif", notesBytes("GIF89a\x01\x00", 8), std::nullopt},
        {"wave in riff", notesBytes("RIFF\x24\x00\x00\x00WAVEfmt ", 16), std::nullopt},
        {"10-byte riff", notesBytes("RIFF\0\0\0\0WE", 10), std::nullopt},
        {"jpeg cut at 2", notesBytes("\xFF\xD8", 2), std::nullopt},
        {"png cut at 3", notesBytes("\x89PN", 3), std::nullopt},
        {"riff cut at 3", notesBytes("RIF", 3), std::nullopt},
        {"webp cut at 11", notesBytes("RIFF\0\0\0\0WEB", 11), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
        {"png mark later", notesBytes("x\x89PNG", 5), std::nullopt},
    };
    // An expectation, not an assertion, so one wrong sample does not hide the ones after it.
    for (const auto& c : cases) EXPECT_EQ(roomAvatarMimeOf(c.bytes), c.want) << c.name;
}

class RoomAvatarPickerTest : public ::testing::Test {
protected:
    // Writes only the head and then stretches the file to the wanted size, so a file at the limit
    // needs no 5 MiB buffer. The checks are expectations because gtest's fatal assertions cannot
    // be used in a function that returns a value.
    QString file(const QString& name, const QByteArray& head, qint64 size) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        EXPECT_TRUE(f.resize(size));
        return path;
    }
    // Removes itself and the files in it when the test ends.
    QTemporaryDir dir;
    // Shared with the pickers under test, so the selection can be changed after a picker has been
    // built.
    std::shared_ptr<FakeFilePicker> files = std::make_shared<FakeFilePicker>();
};

TEST_F(RoomAvatarPickerTest, TakesFiveMebibytesAndRefusesOneByteMoreWithoutReadingIt) {
    const QByteArray png = notesBytes("\x89PNG\r\n\x1a\n", 8);
    // Exactly at the limit, which must still be accepted; the refusal starts one byte higher.
    files->files = {file(u"a.png"_s, png, kRoomAvatarMaxBytes)};
    PlatformRoomAvatarPicker picker(files);
    const auto image = await(picker.pick(nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes.size(), kRoomAvatarMaxBytes);
    EXPECT_EQ(image->name, u"a.png"_s);
    EXPECT_EQ(roomAvatarMimeOf(image->bytes), u"image/png"_s);

    // A reader that must not be called proves the refusal comes from the length alone.
    bool read = false;
    // The second argument stands in for the picker's file reader; here it only notes that it was
    // called.
    PlatformRoomAvatarPicker watched(files, [&read](const QString&, qint64) -> std::optional<QByteArray> {
        read = true;
        return std::nullopt;
    });
    files->files = {file(u"b.png"_s, png, kRoomAvatarMaxBytes + 1)};
    // Caught by hand because the text is checked too. A normal return reaches ADD_FAILURE, and an
    // exception of another type leaves the test and fails it.
    try {
        await(watched.pick(nullptr));
        ADD_FAILURE() << "took a file over the limit";
    } catch (const MirtUploadRejected& e) {
        EXPECT_EQ(e.message(), u"圖片超過 5MB，請選擇較小的圖片"_s);
    }
    EXPECT_FALSE(read);
}

TEST_F(RoomAvatarPickerTest, KeepsAnyNameAndGivesNoneWhenCancelled) {
    // The name travels beside the bytes; the content decides the type.
    files->files = {file(u"x.bin"_s, notesBytes("\xFF\xD8\xFF\xE0", 4), 64)};
    // The name "x.bin" says nothing about a picture, yet the pick succeeds and the type still
    // comes out as JPEG from the first bytes.
    PlatformRoomAvatarPicker picker(files);
    const auto image = await(picker.pick(nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->name, u"x.bin"_s);
    EXPECT_EQ(roomAvatarMimeOf(image->bytes), u"image/jpeg"_s);

    // An empty selection is how the fake dialog reports a cancel; the result is then empty and
    // nothing is thrown.
    files->files = {};
    EXPECT_FALSE(await(picker.pick(nullptr)));

    // A file that cannot be read fails as a failure of the picker, not as a refusal.
    files->files = {dir.filePath(u"gone.png"_s)};
    EXPECT_THROW(await(picker.pick(nullptr)), MirtError);
}

// The picture sheet over a fixed owner's group: its entries by the room's picture and the members'.
TEST(RoomAvatarSheet, EntriesByPictureAndCandidates) {
    // The two flags are independent, so all four pairs are tried: the member entry must follow the
    // members' pictures alone and the removal the room's own picture alone.
    struct Case {
        bool roomPicture;
        bool memberPicture;
    };
    for (const auto& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "room " << c.roomPicture << ", member " << c.memberPicture);
        MirtRoomDetailRes detail;
        detail.room.id = 5;
        detail.room.type = MirtRoomType::group;
        detail.room.name = u"設計組"_s;
        detail.room.myRole = MirtMemberRole::owner;
        detail.room.memberCount = 2;
        if (c.roomPicture) detail.room.avatar = u"/files/room.png"_s;
        for (qint64 id : {1, 2}) {
            MirtMemberView m;
            m.id = id;
            m.name = id == 1 ? u"安娜"_s : u"Ben"_s;
            if (c.memberPicture && id == 2) m.avatar = u"/files/ben.png"_s;
            detail.members << m;
        }
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        // There is no repository here, so what the screen draws has to come from the overridden
        // room providers.
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtPlatformAdaptersProvider.overrideWithValue(FakePlatform().adapters()));
        o.push_back(mirtRoomProvider.overrideWith(
            [room = detail.room](Ref, qint64) { return notesStream(std::optional<MirtRoomView>(room)); }));
        // The captured detail lives in the lambda and not in the coroutine's frame. That holds
        // here because the body never suspends: it has copied the detail before the call returns.
        o.push_back(mirtRoomDetailProvider.overrideWith(
            [detail](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> { co_return MirtRoomDetailRes(detail); }));
        ProviderContainer container(std::move(o));
        QWidget page;
        page.resize(480, 800);
        auto* screen = new RoomInfoScreen(container, 5, {}, MirtClock::system(), &page);
        screen->resize(page.size());
        page.show();
        ASSERT_TRUE(waitUntil([] { return bool(mirtFindKey(u"memberTile_2"_s)); }));
        peopleClick(u"roomAvatarButton"_s);
        ASSERT_TRUE(waitUntil([] { return bool(mirtFindKey(u"avatarFromGallery"_s)); }));
        EXPECT_EQ(bool(mirtFindKey(u"avatarFromMember"_s)), c.memberPicture);
        EXPECT_EQ(bool(mirtFindKey(u"avatarRemove"_s)), c.roomPicture);
        // The sheet is closed as a user would close it, and the next line waits until it is gone.
        // Otherwise its entries could still be found by key in the next round and answer for the
        // wrong case.
        QTest::keyClick(MirtBottomSheet::of(mirtFindKey(u"avatarFromGallery"_s).widget), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([] { return !mirtFindKey(u"avatarFromGallery"_s); }));
        // The order matters: the screen refers to the container, so it goes first, and draining
        // the events afterwards keeps work posted by this round out of the next.
        delete screen;
        container.dispose();
        drainEvents();
    }
}

// A message in room 5 from Ben, user 2, at a fixed time. Tests change single fields afterwards,
// such as the sender to 42 for a blocked one.
MirtMessageView noteMessage(QString id, MirtMessageKind kind, QString text = {}) {
    MirtMessageView m;
    m.id = std::move(id);
    m.roomId = 5;
    m.kind = kind;
    m.text = std::move(text);
    m.senderId = 2;
    m.senderName = u"Ben"_s;
    m.createdAt = u"2026-03-01T08:00:00.000Z"_s;
    return m;
}

TEST(RoomMessageSummary, ByKind) {
    using K = MirtMessageKind;
    MirtFileRef report;
    report.name = u"report.pdf"_s;
    auto withFile = noteMessage(u"1"_s, K::file);
    withFile.files = {report};
    auto recalled = noteMessage(u"2"_s, K::image);
    recalled.recalledAt = u"2026-03-01T09:00:00.000Z"_s;
    struct Case {
        MirtMessageView message;
        QString want;
    };
    // A recall wins over the kind, so the recalled image does not read "[圖片]". Media show their
    // label even when they carry text, as the image with "說明" does, and a file adds its name only
    // if it has one. Text, system, poll and unknown kinds show their own text.
    const Case cases[] = {
        {recalled, u"此訊息已收回"_s},
        {noteMessage(u"3"_s, K::image, u"說明"_s), u"[圖片]"_s},
        {noteMessage(u"4"_s, K::video), u"[影片]"_s},
        {noteMessage(u"5"_s, K::audio), u"[語音]"_s},
        {noteMessage(u"6"_s, K::sticker), u"[貼圖]"_s},
        {noteMessage(u"7"_s, K::file), u"[檔案]"_s},
        {withFile, u"[檔案] report.pdf"_s},
        {noteMessage(u"8"_s, K::text, u"午餐吃什麼"_s), u"午餐吃什麼"_s},
        {noteMessage(u"9"_s, K::system, u"安娜 加入了群組"_s), u"安娜 加入了群組"_s},
        {noteMessage(u"10"_s, K::poll, u"投票：聚餐"_s), u"投票：聚餐"_s},
        {noteMessage(u"11"_s, K::unknown, u"新功能"_s), u"新功能"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(roomMessageSummary(c.message), c.want) << c.message.id.toStdString();
}

MirtTodoAssignee noteAssignee(qint64 id, QString name, bool done) {
    MirtTodoAssignee a;
    a.id = id;
    a.name = std::move(name);
    // The time alone marks the part as finished; there is no separate flag.
    if (done) a.doneAt = u"2026-03-02T08:00:00.000Z"_s;
    return a;
}

MirtMessageView noteTodo(QString id, QList<MirtTodoAssignee> assignees, MirtTodoDoneMode mode = MirtTodoDoneMode::any,
                         bool done = false) {
    auto m = noteMessage(std::move(id), MirtMessageKind::text, u"待辦 "_s + id);
    MirtTodoView t;
    t.setAt = m.createdAt;
    t.setBy = m.senderId;
    t.assignees = std::move(assignees);
    t.doneMode = mode;
    // The to-do's own time, apart from those of its assignees: where everyone must finish, one
    // assignee can be done while this is still empty.
    if (done) t.doneAt = u"2026-03-02T09:00:00.000Z"_s;
    m.todo = t;
    m.todoVer = 1;
    return m;
}

// The sections over fixed pins, to-dos and blocks, signed in as user 1 with user 42 blocked.
class RoomNotesSectionTest : public ::testing::Test {
protected:
    // Replaces the data behind the sections by the fixture's fields. Tests fill those fields
    // before they show a section.
    void SetUp() override {
        MirtMeRes me;
        me.user.id = kMe;
        me.blockedUserIds = {42};
        auto blocks = std::make_shared<MirtBlocks>(nullptr, std::make_shared<MirtBlockPending>(), 1,
                                                   std::make_shared<qint64>(0), kMe, AuthState::authenticated(me));
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtBlocksProvider.overrideWith([blocks](Ref) { return blocks; }));
        // Captures the fixture, so the list is read when the provider runs and not in SetUp. The
        // stream then holds a copy, so a test that changes the field later must invalidate the
        // provider to have it read again.
        o.push_back(mirtRoomPinsProvider.overrideWith([this](Ref, qint64) { return notesStream(pins); }));
        o.push_back(mirtRoomTodosProvider.overrideWith([this](Ref, qint64) { return notesStream(todos); }));
        o.push_back(mirtTodoBusyProvider.overrideWith([this](Ref) { return notesStream(busy); }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        page.resize(420, 700);
        // The page takes ownership of the layout, which is what showPins() and showTodos() add
        // their section to.
        new QVBoxLayout(&page);
        page.show();
    }
    // The section refers to the container and so is deleted before the container is disposed of.
    // Deleting a null pointer is harmless, so tests may already have removed the section.
    void TearDown() override {
        delete section;
        container->dispose();
        drainEvents();
    }
    RoomMessageSectionActions actions() {
        RoomMessageSectionActions a;
        a.open = [this](const QString& id) { opened << id; };
        a.unpin = [this](const QString& id) { unpinned << id; };
        return a;
    }
    // Overwrites the section pointer, so a test that shows a second section must delete the first
    // one itself; otherwise the old rows would stay on the page and could be found by key.
    void showPins(bool readOnly = false) {
        section = new RoomPinsSection(*container, 5, kMe, readOnly, actions());
        page.layout()->addWidget(section);
        ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"pinsHeading"_s)); }));
    }
    void showTodos(bool readOnly = false) {
        section = new RoomTodosSection(*container, 5, kMe, readOnly, actions());
        page.layout()->addWidget(section);
        ASSERT_TRUE(waitUntil([&] { return bool(mirtFindKey(u"todosHeading"_s)); }));
    }
    // A missing key or a widget that is no label gives an empty string, so a comparison fails with
    // a message instead of crashing.
    QString text(const QString& key) {
        auto* label = qobject_cast<QLabel*>(mirtFindKey(key).widget.data());
        return label ? label->text() : QString();
    }
    // Gives null when the key is missing or belongs to another class of widget; check it before
    // use where the row may be absent.
    template <class W>
    W* find(const QString& key) {
        return qobject_cast<W*>(mirtFindKey(key).widget.data());
    }
    // The rows' keys from top to bottom.
    QStringList rowOrder(const QString& prefix) {
        QList<QWidget*> rows;
        for (auto* w : section->findChildren<QWidget*>()) {
            if (w->objectName().startsWith(prefix) && w->isVisible()) rows << w;
        }
        // Child widgets are listed in the order of the widget tree, not by place, so they are
        // sorted by height on the page. y() is relative to the parent, which makes this right only
        // for rows with the same parent.
        std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        QStringList keys;
        for (auto* w : rows) keys << w->objectName();
        return keys;
    }

    static constexpr qint64 kMe = 1;
    QList<MirtMessageView> pins;
    QList<MirtMessageView> todos;
    // Ids of the to-dos whose box must be off for now; the others stay usable.
    QSet<QString> busy;
    std::unique_ptr<ProviderContainer> container;
    QWidget page;
    QWidget* section = nullptr;
    QStringList opened;
    QStringList unpinned;
};

TEST_F(RoomNotesSectionTest, ThreePinsOfFourAndABlockedOne) {
    auto blocked = noteMessage(u"p2"_s, MirtMessageKind::text, u"秘密"_s);
    blocked.senderId = 42;
    auto system = noteMessage(u"p3"_s, MirtMessageKind::system, u"已置頂"_s);
    // The sender is the blocked user 42 here too, so only the kind of the message can keep its
    // text visible.
    system.senderId = 42;
    // Four pins against a limit of three: p4 gets no row, and the heading counts the three shown,
    // not the four received.
    pins = {noteMessage(u"p1"_s, MirtMessageKind::image), blocked, system, noteMessage(u"p4"_s, MirtMessageKind::text)};
    showPins();
    EXPECT_EQ(text(u"pinsHeading"_s), u"置頂訊息（3／3）"_s);
    EXPECT_EQ(rowOrder(u"pinTile_"_s), (QStringList{u"pinTile_p1"_s, u"pinTile_p2"_s, u"pinTile_p3"_s}));
    EXPECT_EQ(find<QLabel>(u"pinTitle_p1"_s)->accessibleName(), u"[圖片]"_s);
    // The expected time goes through the same formatter as the row, so the test does not depend on
    // the machine's time zone.
    EXPECT_EQ(text(u"pinSubtitle_p1"_s), u"Ben・"_s + mirtArchiveTimeLabel(*mirtParseTime(u"2026-03-01T08:00:00.000Z"_s)));

    // The blocked sender's pin: no name, no subtitle, no opening; it still unpins.
    EXPECT_EQ(find<QLabel>(u"pinTitle_p2"_s)->accessibleName(), u"已封鎖的使用者"_s);
    EXPECT_FALSE(mirtFindKey(u"pinSubtitle_p2"_s));
    peopleClick(u"pinTile_p2"_s);
    // The blocked pin's row ignores the tap, while the button on the same row still reports its id
    // below.
    EXPECT_TRUE(opened.isEmpty());
    peopleClick(u"unpin_p2"_s);
    EXPECT_EQ(unpinned, QStringList{u"p2"_s});
    // A system line is never a blocked user's.
    EXPECT_EQ(find<QLabel>(u"pinTitle_p3"_s)->accessibleName(), u"已置頂"_s);

    peopleClick(u"pinTile_p1"_s);
    EXPECT_EQ(opened, QStringList{u"p1"_s});
}

TEST_F(RoomNotesSectionTest, ReadOnlyPinsStillOpenAndNoPinsSayNothingPinned) {
    pins = {noteMessage(u"p1"_s, MirtMessageKind::text, u"規則"_s)};
    showPins(true);
    // Read-only turns off the unpin button alone; the row goes on opening its message.
    EXPECT_FALSE(find<QToolButton>(u"unpin_p1"_s)->isEnabled());
    peopleClick(u"pinTile_p1"_s);
    EXPECT_EQ(opened, QStringList{u"p1"_s});
    // Set to null after deleting, because TearDown deletes whatever this still points to.
    delete section;
    section = nullptr;

    pins = {};
    // The running stream still holds the old list with p1, so without this the new section would
    // show that pin again.
    container->invalidate(mirtRoomPinsProvider(5));
    showPins();
    EXPECT_EQ(text(u"pinsHeading"_s), u"置頂訊息（0／3）"_s);
    EXPECT_EQ(text(u"pinsEmpty"_s), u"沒有置頂訊息"_s);
}

TEST_F(RoomNotesSectionTest, ToDosInEachState) {
    using D = MirtTodoDoneMode;
    // Everyone must finish and I ticked my part: my box ticked, not struck, after the open ones.
    const auto mine = noteTodo(u"t1"_s, {noteAssignee(kMe, u"安娜"_s, true), noteAssignee(3, u"Cleo"_s, false)}, D::all);
    const auto open = noteTodo(u"t2"_s, {noteAssignee(kMe, u"安娜"_s, false)});
    const auto others = noteTodo(u"t3"_s, {noteAssignee(3, u"Cleo"_s, false), noteAssignee(4, u"Dan"_s, false)});
    // Finished as a whole though it has no assignees, so the tick comes from the to-do's own time.
    const auto done = noteTodo(u"t4"_s, {}, D::any, true);
    auto hidden = noteTodo(u"t5"_s, {});
    hidden.senderId = 42;
    todos = {mine, open, others, done, hidden};
    showTodos();
    // Five to-dos go in, and the blocked sender's t5 is left out of the rows and the counts, which
    // leaves 4. Of these t1, t2 and t3 are open, t1 because Cleo has not finished her part, so 3
    // of 4.
    EXPECT_EQ(text(u"todosHeading"_s), u"待辦（3 項未完成／共 4）"_s);
    EXPECT_EQ(rowOrder(u"todoTile_"_s),
              (QStringList{u"todoTile_t2"_s, u"todoTile_t3"_s, u"todoTile_t1"_s, u"todoTile_t4"_s}));

    struct Want {
        QString id;
        bool ticked, enabled, struck;
    };
    // The tick follows my own part, the strike follows the whole to-do, so t1 is ticked but not
    // struck. The box is off for t3 because it is assigned only to others, while t4 without
    // assignees stays open to me.
    for (const auto& w : {Want{u"t1"_s, true, true, false}, Want{u"t2"_s, false, true, false},
                          Want{u"t3"_s, false, false, false}, Want{u"t4"_s, true, true, true}}) {
        auto* box = find<QCheckBox>(u"todoTileCheck_"_s + w.id);
        // Stops here if the box is missing, since the checks below read through the pointer.
        ASSERT_TRUE(box) << w.id.toStdString();
        EXPECT_EQ(box->isChecked(), w.ticked) << w.id.toStdString();
        EXPECT_EQ(box->isEnabled(), w.enabled) << w.id.toStdString();
        EXPECT_EQ(find<QLabel>(u"todoTitle_"_s + w.id)->font().strikeOut(), w.struck) << w.id.toStdString();
    }
    EXPECT_EQ(find<QCheckBox>(u"todoTileCheck_t2"_s)->accessibleName(), u"待辦事項：待辦 t2"_s);
    // Assignees show behind the sender; without any, the sender alone.
    EXPECT_TRUE(mirtFindKey(u"todoAssignees_t3"_s));
    // An exact match: nothing may be added after the sender's name when nobody is assigned.
    EXPECT_EQ(text(u"todoSender_t4"_s), u"Ben"_s);

    // Not mine to tick: the tap tells why and does not open the message.
    peopleClick(u"todoTileCheck_t3"_s);
    // The box is disabled, so the tap has to be noticed in another way than by the box's own
    // click; the tooltip is the visible result.
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_FALSE(QToolTip::text().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    // The tooltip belongs to the whole application, so it is hidden here to keep it from lasting
    // into later steps.
    QToolTip::hideText();
    // The row itself opens.
    peopleClick(u"todoTile_t3"_s);
    EXPECT_EQ(opened, QStringList{u"t3"_s});
}

TEST_F(RoomNotesSectionTest, ToDoBoxesOffWhileReadOnlyOrBusy) {
    // Without assignees both boxes would be open to me, so a disabled one can only come from the
    // busy set or from read-only.
    todos = {noteTodo(u"t1"_s, {}), noteTodo(u"t2"_s, {})};
    busy = {u"t2"_s};
    showTodos();
    EXPECT_TRUE(find<QCheckBox>(u"todoTileCheck_t1"_s)->isEnabled());
    // Busy works by id: t2 is locked while t1 beside it stays enabled.
    EXPECT_FALSE(find<QCheckBox>(u"todoTileCheck_t2"_s)->isEnabled());
    delete section;
    section = nullptr;

    busy = {};
    // This provider takes no room, unlike those for pins and to-dos, so it is invalidated as a
    // whole. The set is emptied first so that read-only alone explains the disabled box that
    // follows.
    container->invalidate(mirtTodoBusyProvider);
    showTodos(true);
    EXPECT_FALSE(find<QCheckBox>(u"todoTileCheck_t1"_s)->isEnabled());
    peopleClick(u"todoTile_t1"_s);
    EXPECT_EQ(opened, QStringList{u"t1"_s});
    delete section;
    section = nullptr;

    todos = {};
    container->invalidate(mirtRoomTodosProvider(5));
    showTodos();
    // With nothing to count the heading drops its numbers instead of showing 0 of 0.
    EXPECT_EQ(text(u"todosHeading"_s), u"待辦"_s);
    EXPECT_EQ(text(u"todosEmpty"_s), u"沒有待辦"_s);
}

}  // namespace

namespace {

// The screen hands its sections read-only for an archived room: nothing unpins or ticks, while the
// rows still open the conversation at the message, in place of the page.
TEST(RoomInfoNotesScreen, AnArchivedRoomLocksUnpinAndBoxesButRowsOpen) {
    MirtRoomDetailRes detail;
    detail.room.id = 5;
    detail.room.type = MirtRoomType::group;
    detail.room.name = u"2025 尾牙籌備"_s;
    detail.room.myRole = MirtMemberRole::owner;
    detail.room.temporary = true;
    detail.room.archiveAt = u"2026-01-01T00:00:00.000Z"_s;
    detail.room.archivedAt = detail.room.archiveAt;
    const QList<MirtMessageView> pins = {noteMessage(u"p1"_s, MirtMessageKind::text, u"場地確認"_s)};
    // No assignees, so in a room that is not archived its box could be ticked; the disabled box
    // checked below thus comes from the archiving.
    const QList<MirtMessageView> todos = {noteTodo(u"t1"_s, {})};
    QStringList went;
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtRoomProvider.overrideWith(
        [room = detail.room](Ref, qint64) { return notesStream(std::optional<MirtRoomView>(room)); }));
    o.push_back(mirtRoomDetailProvider.overrideWith(
        [detail](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> { co_return MirtRoomDetailRes(detail); }));
    o.push_back(mirtRoomPinsProvider.overrideWith([pins](Ref, qint64) { return notesStream(pins); }));
    o.push_back(mirtRoomTodosProvider.overrideWith([todos](Ref, qint64) { return notesStream(todos); }));
    // Holds a reference to the list, which is declared before the container and therefore outlives
    // it.
    o.push_back(mirtPageNavigatorProvider.overrideWith([&went](Ref) {
        auto nav = std::make_shared<MirtPageNavigator>();
        nav->go = [&went](const QString& l) { went << u"go "_s + l; };
        nav->push = [&went](const QString& l) { went << u"push "_s + l; };
        return nav;
    }));
    o.push_back(mirtPushNavigatorProvider.overrideWith([](Ref) {
        auto nav = std::make_shared<MirtPushNavigator>();
        nav->setRouter({}, {}, [](qint64 room, const QString& id) { return u"/chats/%1?msg=%2"_s.arg(room).arg(id); });
        return nav;
    }));
    ProviderContainer container(std::move(o));
    QWidget page;
    page.resize(480, 1200);
    auto* screen = new RoomInfoScreen(container, 5, {}, MirtClock::system(), &page);
    screen->resize(page.size());
    page.show();
    // Pins and to-dos arrive through separate streams, so both rows are awaited before anything is
    // checked or clicked.
    ASSERT_TRUE(waitUntil([] { return bool(mirtFindKey(u"pinTile_p1"_s)) && bool(mirtFindKey(u"todoTile_t1"_s)); }));
    // No editable picture in an archived group either.
    EXPECT_FALSE(mirtFindKey(u"roomAvatarButton"_s));
    EXPECT_FALSE(qobject_cast<QToolButton*>(mirtFindKey(u"unpin_p1"_s).widget.data())->isEnabled());
    EXPECT_FALSE(qobject_cast<QCheckBox*>(mirtFindKey(u"todoTileCheck_t1"_s).widget.data())->isEnabled());
    peopleClick(u"pinTile_p1"_s);
    peopleClick(u"todoTile_t1"_s);
    // Exactly two entries in the order of the taps, both "go" and neither "push", so each row
    // takes the place of the page.
    EXPECT_EQ(went, (QStringList{u"go /chats/5?msg=p1"_s, u"go /chats/5?msg=t1"_s}));
    // The same order as in the sheet test: the screen first, as it refers to the container, then
    // the container, then the events still waiting.
    delete screen;
    container.dispose();
    drainEvents();
}

}  // namespace
