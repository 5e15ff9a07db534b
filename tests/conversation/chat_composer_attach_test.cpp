// The composer's files: size limits and batches with the reply target, picking, Control+V with an
// image, and voice recording on the desktop with its bar, all over recording fakes.
#include "core/providers/app_providers.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/buzz/buzz_providers.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/fake_platform_adapters.h"
#include "support/inert_composer_sender.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Records each queued message; the calls listed in failAt (0-based) are refused.
class AttachSender final : public InertComposerSender {
public:
    QList<MirtSendRequest> sent;
    QSet<int> failAt;

    QCoro::Task<QString> send(qint64, MirtSendRequest request) override {
        // The number is taken before the append, and refused calls are recorded too, so each call
        // uses one up. Clearing the list starts the numbering again at 0.
        const int call = int(sent.size());
        sent.append(request);
        // Thrown inside the coroutine, so the caller meets it when it awaits the task and not at
        // the call itself.
        if (failAt.contains(call)) throw ChatSendRejected(u"聊天室已封存"_s);
        co_return u"c%1"_s.arg(call);
    }
};

// A recorder whose permission, start and file the test decides; the file is written on stop.
struct RecorderScript {
    bool permission = true;
    bool grantOnRequest = false;
    bool startAnswer = true;
    bool startThrows = false;
    int made = 0;
    int permissionRequests = 0;
    int cancels = 0;
    QString folder;
    QString lastPath;
};

class ScriptedRecorder final : public MirtVoiceRecorder {
public:
    explicit ScriptedRecorder(std::shared_ptr<RecorderScript> script) : _s(std::move(script)) {}
    QCoro::Task<bool> start() override {
        // The path is set before the start can fail, and its number is the count of recorders made
        // so far, so each recorder has its own file.
        _s->lastPath = _s->folder + u"/mirt_voice_%1.m4a"_s.arg(_s->made);
        if (_s->startThrows) throw MirtError(u"裝置忙碌"_s);
        co_return _s->startAnswer;
    }
    QCoro::Task<std::optional<QString>> stop() override {
        QFile file(_s->lastPath);
        file.open(QIODevice::WriteOnly);
        // The bytes are no real sound. They only put a file on disk, so that a test can see
        // whether it is kept or deleted.
        file.write(QByteArray(4000, 'a'));
        co_return std::optional<QString>(_s->lastPath);
    }
    QCoro::Task<void> cancel() override {
        ++_s->cancels;
        co_return;
    }
    // A plain query changes nothing. A request is counted and may grant the permission, and the
    // answer given is the one after that grant.
    QCoro::Task<bool> hasPermission(bool request) override {
        if (request) {
            ++_s->permissionRequests;
            if (_s->grantOnRequest) _s->permission = true;
        }
        co_return _s->permission;
    }

private:
    std::shared_ptr<RecorderScript> _s;
};

ChatLocalAttachment fileOf(const QString& path, const QString& mime, qint64 size) {
    ChatLocalAttachment a;
    a.path = path;
    // Without a slash lastIndexOf gives -1, so the name is then the whole path.
    a.name = path.mid(path.lastIndexOf(u'/') + 1);
    a.mime = mime;
    // The size is only stated, so a 12 MiB attachment needs no such file on disk.
    a.size = size;
    return a;
}

MirtMessageView replyTarget() {
    MirtMessageView m;
    m.id = u"m42"_s;
    m.senderName = u"Ben"_s;
    m.text = u"看看這個"_s;
    return m;
}

class ComposerAttachTest : public ::testing::Test {
protected:
    ComposerAttachTest() {
        script->folder = dir.path();
        std::vector<ProviderOverride> overrides;
        overrides.push_back(mirtComposerSenderProvider.overrideWithValue(sender));
        overrides.push_back(mirtHideStickersProvider.overrideWithValue(false));
        overrides.push_back(mirtBuzzEnabledProvider.overrideWithValue(false));
        overrides.push_back(mirtImageProviderFactory.overrideWithValue(std::make_shared<FakeImageFactory>()));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(std::make_shared<InMemoryPreferencesStore>()));
        overrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        // This source runs over the fake picker and clipboard, so what a test puts into them
        // passes through its own code on the way to the composer.
        overrides.push_back(mirtAttachmentSourceProvider.overrideWithValue(
            mirtPlatformAttachmentSource(platform.adapters(), dir.path())));
        // The factory captures a copy of the shared pointer and not the fixture, so each recorder
        // keeps the script alive by itself.
        auto s = script;
        overrides.push_back(mirtVoiceRecorderFactory.overrideWithValue(MirtVoiceRecorderFactory([s] {
            ++s->made;
            return std::make_unique<ScriptedRecorder>(s);
        })));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    ~ComposerAttachTest() override {
        // The composer goes first, because it refers to the container and may still cancel a
        // recording on its way out. The events are drained last, while the sender, script and
        // folder exist for any work that is left. A test that has already destroyed its composer
        // is fine, as the reset then does nothing.
        composer.reset();
        container->dispose();
        drainEvents();
    }

    ChatComposer& make(std::optional<MirtMessageView> reply = {}) {
        ChatComposerParams params;
        params.roomId = 7;
        params.roomType = MirtRoomType::group;
        params.replyTo = std::move(reply);
        // Counts the calls of the callback, not the messages: five messages from one send add 1.
        params.onSent = [this] { ++sentCalls; };
        // A second call replaces the composer, and the old one is destroyed only after the new one
        // has been built.
        composer = std::make_unique<ChatComposer>(*container, clock, std::move(params));
        composer->resize(520, 400);
        composer->show();
        // The notices then time out by the fake clock, so a slow run does not lose one before it
        // is read.
        MirtSnackBarHost::of(composer.get())->setClock(clock);
        return *composer;
    }
    // The notices shown, in order, each taken away to let the next show.
    QStringList toasts() {
        QStringList out;
        auto* host = MirtSnackBarHost::of(composer.get());
        // Reading empties the queue, so a later call returns only the notices that came after this
        // one. Hiding the current notice is what lets the next in, and the loop ends when none
        // follows.
        while (host->current()) {
            out.append(host->current()->text());
            host->hideCurrent();
        }
        return out;
    }
    bool hasToast() const { return MirtSnackBarHost::of(composer.get())->current() != nullptr; }
    bool send(QList<ChatLocalAttachment> files) { return await(composer->sendAttachments(std::move(files))); }
    bool shown(const QString& key) const {
        auto* w = composer->findChild<QWidget*>(key);
        // Visibility is judged relative to the composer, so it does not depend on the composer's
        // own window. A widget that does not exist counts as not shown.
        return w && w->isVisibleTo(composer.get());
    }
    void click(const QString& key) {
        auto* button = composer->findChild<QAbstractButton*>(key);
        // A failed assertion leaves only this helper. The test is marked as failed but carries on
        // after the click.
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString ownTemp(const QString& ext) {
        // Written to the system's temporary folder with the mirt_ prefix, like the composer's own
        // files: the first is mirt_91. Whether an unsent file may be deleted depends on more than
        // the name, so the folder matters here.
        const QString path = QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
                             u"/mirt_9%1."_s.arg(++tempCount) + ext;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return path;
    }

    QTemporaryDir dir;
    FakeClock clock;
    FakePlatform platform;
    std::shared_ptr<AttachSender> sender = std::make_shared<AttachSender>();
    std::shared_ptr<RecorderScript> script = std::make_shared<RecorderScript>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<ChatComposer> composer;
    int sentCalls = 0;
    int tempCount = 0;
};

// ---- size limits and batches ----

TEST_F(ComposerAttachTest, OversizeFilesAreSkippedWithOneNotice) {
    make();
    const auto big = fileOf(u"/data/big.jpg"_s, u"image/jpeg"_s, 12 * kMiB);
    EXPECT_FALSE(send({big}));
    // One oversize file gets a notice made from its own type and size. The message is optional,
    // and reading it here requires that the file is over the limit.
    EXPECT_EQ(toasts(), QStringList{*mirtFileTooLargeMessage(big.mime, big.size)});
    EXPECT_TRUE(sender->sent.isEmpty());
    EXPECT_EQ(sentCalls, 0);

    // The 12 MiB picture and the 6 MiB recording are over their limits and the 2 MiB document is
    // not. The result is false although the document was sent, because not everything went.
    EXPECT_FALSE(send({big, fileOf(u"/data/ok.pdf"_s, u"application/pdf"_s, 2 * kMiB),
                       fileOf(u"/data/long.m4a"_s, u"audio/mp4"_s, 6 * kMiB)}));
    EXPECT_EQ(toasts(), QStringList{u"有 2 個檔案超過大小上限，已略過"_s});
    ASSERT_EQ(sender->sent.size(), 1);
    EXPECT_EQ(sender->sent[0].attachments[0].name, u"ok.pdf"_s);
    EXPECT_EQ(sentCalls, 1) << "what was sent still counts as sent";
}

TEST_F(ComposerAttachTest, BatchesGoInOrderWithTheReplyOnTheFirst) {
    make(replyTarget());
    QList<ChatLocalAttachment> files;
    for (int i = 0; i < 20; ++i) files.append(fileOf(u"/data/p%1.png"_s.arg(i), u"image/png"_s, 1000));
    // Put among the pictures to show that a document does not split their batches.
    files.insert(5, fileOf(u"/data/a.pdf"_s, u"application/pdf"_s, 1000));
    files.append(fileOf(u"/data/b.pdf"_s, u"application/pdf"_s, 1000));
    EXPECT_TRUE(send(files));
    ASSERT_EQ(sender->sent.size(), 5);
    QList<qsizetype> sizes;
    for (const auto& r : sender->sent) sizes.append(r.attachments.size());
    // The 20 pictures go first in groups of at most nine, 9 + 9 + 2, and then each document goes
    // in a message of its own.
    EXPECT_EQ(sizes, (QList<qsizetype>{9, 9, 2, 1, 1}));
    ASSERT_TRUE(sender->sent[0].replyTo);
    EXPECT_EQ(sender->sent[0].replyTo->id, u"m42"_s);
    // The reply is used up by the first message that is queued, so the later ones must not repeat
    // it.
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(sender->sent[i].replyTo) << i;
    EXPECT_EQ(sentCalls, 1);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(ComposerAttachTest, AFailedBatchPassesTheReplyOnAndIsToldOnce) {
    make(replyTarget());
    const QString pasted = ownTemp(u"png"_s);
    // The picture is sent first and refused, and the document then goes through as the second
    // call.
    sender->failAt = {0};
    EXPECT_FALSE(send({fileOf(pasted, u"image/png"_s, 1000), fileOf(u"/data/a.pdf"_s, u"application/pdf"_s, 10)}));
    ASSERT_EQ(sender->sent.size(), 2);
    EXPECT_TRUE(sender->sent[0].replyTo);
    ASSERT_TRUE(sender->sent[1].replyTo) << "the first batch failed, so the second carries the reply";
    EXPECT_EQ(sentCalls, 1);
    // A single refusal shows just its reason. With two, as below, one notice gives the count and
    // the reason.
    EXPECT_EQ(toasts(), QStringList{u"聊天室已封存"_s});
    EXPECT_FALSE(QFile::exists(pasted)) << "a pasted picture that was not queued is deleted";

    QFile user(dir.filePath(u"mirt_123.pdf"_s));  // named like ours, but the user's own folder
    user.open(QIODevice::WriteOnly);
    user.close();
    // Restarts the sender's numbering, so that 0 and 1 refuse both files of the next send.
    sender->sent.clear();
    sender->failAt = {0, 1};
    EXPECT_FALSE(send({fileOf(user.fileName(), u"application/pdf"_s, 10),
                       fileOf(u"/data/b.pdf"_s, u"application/pdf"_s, 10)}));
    EXPECT_EQ(toasts(), QStringList{u"有 2 則無法傳送：聊天室已封存"_s});
    EXPECT_EQ(sentCalls, 1) << "nothing was sent this time";
    EXPECT_TRUE(user.exists()) << "a file the user picked is never deleted";
}

TEST_F(ComposerAttachTest, NothingGoesOutOfALockedComposer) {
    make();
    // This is a copy, so the lock takes effect only when the parameters are handed back.
    auto params = composer->params();
    params.locked = true;
    composer->setParams(params);
    EXPECT_FALSE(send({fileOf(u"/data/a.pdf"_s, u"application/pdf"_s, 10)}));
    EXPECT_FALSE(send({}));
    EXPECT_TRUE(sender->sent.isEmpty());
}

// ---- picking and pasting ----

TEST_F(ComposerAttachTest, PickedFilesAreSentAndACancelledPickSendsNothing) {
    make();
    QFile picked(dir.filePath(u"報告.pdf"_s));
    picked.open(QIODevice::WriteOnly);
    picked.write("%PDF-1.4");
    picked.close();
    platform.filePicker->files = {picked.fileName()};
    click(u"attachButton"_s);
    // Kept outside the wait because the menu opens some time after the click. The wait looks it up
    // again on each try and leaves the pointer here for the checks below.
    MirtPopupMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = composer->findChild<MirtPopupMenu*>(u"attachMenu"_s);
        return menu && menu->isVisible();
    }));
    QStringList entries;
    for (auto* entry : menu->findChildren<QAbstractButton*>()) entries.append(entry->objectName());
    // Comparing the whole list catches an entry too many or out of place, not only a missing one.
    EXPECT_EQ(entries, (QStringList{u"attachImage"_s, u"attachFile"_s, u"composerPoll"_s}))
        << "the desktop offers no camera and no paste; no buzz without the feature";
    QTest::mouseClick(menu->findChild<QAbstractButton*>(u"attachFile"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    EXPECT_EQ(sender->sent[0].attachments[0].name, u"報告.pdf"_s);
    EXPECT_EQ(sender->sent[0].attachments[0].mime, u"application/pdf"_s);

    platform.filePicker->files = {};
    composer->attach(u"image"_s);
    // The picker has to be asked before its answer is changed below. Otherwise this pick, meant to
    // be cancelled, would receive the file.
    ASSERT_TRUE(waitUntil([&] { return platform.filePicker->asked.size() == 2; }));
    // A later pick has gone all the way to its send: the cancelled one, answered first, sent
    // nothing and said nothing.
    platform.filePicker->files = {picked.fileName()};
    composer->attach(u"file"_s);
    // Waits for at least two so that a surplus send ends the wait and is caught by the exact count
    // after it, instead of running into the timeout.
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() >= 2; }));
    EXPECT_EQ(sender->sent.size(), 2);
    EXPECT_EQ(platform.filePicker->asked.size(), 3);
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(ComposerAttachTest, ControlVSendsTheClipboardImageUnlessTextIsThere) {
    make();
    auto* input = composer->findChild<QWidget*>(u"composerInput"_s);
    // Beside text, a picture of its own size, so that a send of it could be told apart.
    QImage beside(20, 10, QImage::Format_RGB32);
    beside.fill(Qt::darkRed);
    platform.clipboard->imageValue = beside;
    platform.clipboard->textValue = u"一段文字"_s;
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);

    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    platform.clipboard->imageValue = image;
    platform.clipboard->textValue.clear();
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // The later paste's picture has been sent: anything the first paste sent went before it.
    ASSERT_TRUE(waitUntil([&] {
        // Looks for the 40 by 30 picture anywhere in the list. If the first paste had wrongly sent
        // its 20 by 10 picture, the wait would still end and the count below would report it.
        return std::any_of(sender->sent.cbegin(), sender->sent.cend(), [](const MirtSendRequest& r) {
            return r.attachments.size() == 1 && QImage(r.attachments[0].path).size() == QSize(40, 30);
        });
    }));
    ASSERT_EQ(sender->sent.size(), 1) << "text on the clipboard: only the text is pasted";
    const auto& pasted = sender->sent[0].attachments;
    ASSERT_EQ(pasted.size(), 1);
    EXPECT_EQ(pasted[0].name, u"貼上的圖片.png"_s);
    EXPECT_EQ(pasted[0].mime, u"image/png"_s);
    // Reads the file back from disk, which shows that the clipboard picture was really written
    // there before it was sent.
    EXPECT_TRUE(QImage(pasted[0].path).size() == QSize(40, 30));
}

// ---- voice ----

TEST_F(ComposerAttachTest, TapTapSendsAVoiceMessageOfTheRecordedLength) {
    make();
    click(u"micButton"_s);
    // The start passes through permission and recorder coroutines, so recording is awaited and not
    // expected right after the click.
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    EXPECT_TRUE(shown(u"recordingBar"_s));
    clock.advance(1200);
    EXPECT_EQ(composer->findChild<QLabel*>(u"recordingElapsed"_s)->text(), u"0:01"_s);
    EXPECT_EQ(composer->findChild<QLabel*>(u"recordingHint"_s)->text(), u"錄音中，再按一次麥克風送出"_s);
    // Brings the total to 3000 ms, which is both the 0:03 on the bar and the length sent with the
    // file.
    clock.advance(1800);
    EXPECT_EQ(composer->findChild<QLabel*>(u"recordingElapsed"_s)->text(), u"0:03"_s);
    click(u"micButton"_s);
    // Checked before any waiting: the bar must not stay until the recorder has stopped and the
    // file is sent.
    EXPECT_FALSE(shown(u"recordingBar"_s)) << "the bar goes at once";
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    const auto& voice = sender->sent[0].attachments;
    ASSERT_EQ(voice.size(), 1);
    EXPECT_EQ(voice[0].durationMs, std::optional<qint64>(3000));
    EXPECT_EQ(voice[0].mime, u"audio/mp4"_s);
    EXPECT_EQ(voice[0].path, script->lastPath);
    EXPECT_EQ(sentCalls, 1);
}

TEST_F(ComposerAttachTest, ShortOrCancelledRecordingsSendNothing) {
    make();
    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    clock.advance(500);
    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return hasToast(); }));
    EXPECT_EQ(toasts(), QStringList{u"錄音時間太短"_s});
    // The recorder writes its file on stop, so one did exist here and had to be removed.
    EXPECT_FALSE(QFile::exists(script->lastPath)) << "the short recording's file is deleted";

    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    clock.advance(799);
    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return hasToast(); }));
    EXPECT_EQ(toasts(), QStringList{u"錄音時間太短"_s}) << "799 ms is still too short";

    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    // Long enough to be sent, so only the cancel button can be what holds it back.
    clock.advance(5000);
    click(u"cancelRecord"_s);
    EXPECT_FALSE(composer->recording());
    ASSERT_TRUE(waitUntil([&] { return script->cancels == 1; }));
    EXPECT_TRUE(sender->sent.isEmpty());
    // The earlier notices were taken off by toasts(), so this shows that a cancel adds none of its
    // own.
    EXPECT_TRUE(toasts().isEmpty());

    // A recording still running when the room turns read-only is cancelled.
    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    auto params = composer->params();
    params.readOnly = true;
    composer->setParams(params);
    // Turning read-only ends the recording within setParams, so this is checked without waiting.
    // Only the recorder's own cancel comes later.
    EXPECT_FALSE(composer->recording());
    ASSERT_TRUE(waitUntil([&] { return script->cancels == 2; }));

    // One running when the conversation locks goes after the frame that shows the locked bar.
    params.readOnly = false;
    composer->setParams(params);
    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    params.locked = true;
    composer->setParams(params);
    // Here the wait comes before the check of recording(), the reverse of the read-only case,
    // since a lock does not end the recording at once.
    ASSERT_TRUE(waitUntil([&] { return script->cancels == 3; }));
    EXPECT_FALSE(composer->recording());

    // And one running when the composer goes.
    params.locked = false;
    composer->setParams(params);
    click(u"micButton"_s);
    ASSERT_TRUE(waitUntil([&] { return composer->recording(); }));
    composer.reset();
    // The composer is gone, so the shared script is the only place left to see that its recorder
    // was cancelled.
    ASSERT_TRUE(waitUntil([&] { return script->cancels == 4; }));
    EXPECT_TRUE(sender->sent.isEmpty());
}

TEST_F(ComposerAttachTest, WithoutAMicrophoneNoRecordingStarts) {
    // Each row sets the recorder's answers and gives the notice and the number of permission
    // requests expected. A request is made only when the first query says no, so the rows with
    // permission expect 0.
    const struct {
        const char* what;
        bool permission, grantOnRequest, startAnswer, startThrows;
        QString notice;
        int requests;
    } cases[] = {
        {"permission granted when asked", false, true, true, false, u"已取得麥克風權限，再按一次開始錄音"_s, 1},
        {"no input device answers", false, false, true, false, u"需要麥克風權限才能錄音"_s, 1},
        {"the recorder does not start", true, false, false, false, u"需要麥克風權限才能錄音"_s, 0},
        {"the recorder fails", true, false, true, true, u"無法開始錄音："_s + mirtErrorText(std::make_exception_ptr(MirtError(u"裝置忙碌"_s))), 0},
    };
    for (const auto& c : cases) {
        // A new composer for each row, so that no notice or recording state carries over from the
        // row before.
        make();
        script->permission = c.permission;
        script->grantOnRequest = c.grantOnRequest;
        script->startAnswer = c.startAnswer;
        script->startThrows = c.startThrows;
        // The script is shared by all rows, so its count has to start again for each one.
        script->permissionRequests = 0;
        click(u"micButton"_s);
        ASSERT_TRUE(waitUntil([&] { return hasToast(); })) << c.what;
        EXPECT_EQ(toasts(), QStringList{c.notice}) << c.what;
        EXPECT_EQ(script->permissionRequests, c.requests) << c.what;
        // Holds for the first row too: a permission granted just now starts nothing, and its
        // notice asks for a second tap.
        EXPECT_FALSE(composer->recording()) << c.what;
        EXPECT_FALSE(shown(u"recordingBar"_s)) << c.what;
    }
}

}  // namespace
