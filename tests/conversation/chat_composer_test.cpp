// The composer: keys, typing signals, sending and failed drafts, mentions, the project-item lookup.
#include "core/providers/app_providers.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/completer.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/inert_composer_sender.h"

#include <QtGui/QInputMethodEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Records what the composer asks; sends and searches may be held until the test answers them.
class RecordingSender final : public InertComposerSender {
public:
    // One searchZavo() call. The answer is shared, so a copy of the entry completes the same
    // waiting search.
    struct Search {
        MirtZavoRefType type;
        QString query;
        std::shared_ptr<Completer<QList<MirtZavoCard>>> answer;
    };

    // Filled at the start of send(), so held and refused requests are counted here as well as
    // successful ones.
    QList<MirtSendRequest> sent;
    QList<qint64> typings;
    QList<Search> searches;
    // Read when a send starts. Turning it off later does not release sends already held; those
    // wait for their entry in heldSends.
    bool holdSends = false;
    std::optional<QString> refuse;  // the next sends fail with this text
    // In call order. The string a test completes one with is ignored: completing only lets send()
    // go on to its own result.
    QList<std::shared_ptr<Completer<QString>>> heldSends;
    // Held sends and searches whose answer has been handed back to the composer.
    int sendsAnswered = 0;
    // Raised after the wait ends, just before the cards are returned. Tests wait on it when an
    // answer should change nothing, since there is no visible effect to wait for.
    int searchesAnswered = 0;

    QCoro::Task<QString> send(qint64, MirtSendRequest request) override {
        sent.append(request);
        // Copied before any suspension, so a held send succeeds or fails by what refuse was at the
        // call, even if the test changes it in the meantime.
        const auto failure = refuse;
        if (holdSends) {
            auto held = std::make_shared<Completer<QString>>();
            // Stored before the suspension, so a test can find the held send as soon as the call
            // that started it returns.
            heldSends.append(held);
            auto waiting = held->future();
            co_await waiting;
            ++sendsAnswered;
        }
        if (failure) throw ChatSendRejected(*failure);
        co_return u"c%1"_s.arg(sent.size());
    }
    void typing(qint64 roomId) override { typings.append(roomId); }
    // Unlike send(), this holds each search: no cards come back until the test completes the
    // recorded answer.
    QCoro::Task<QList<MirtZavoCard>> searchZavo(MirtZavoRefType type, QString query) override {
        auto answer = std::make_shared<Completer<QList<MirtZavoCard>>>();
        searches.append({type, query, answer});
        auto waiting = answer->future();
        auto cards = co_await waiting;
        ++searchesAnswered;
        co_return cards;
    }
};

ChatMemberOption member(qint64 id, const QString& name, const QString& email = {}) {
    ChatMemberOption m;
    m.id = id;
    m.name = name;
    m.email = email;
    return m;
}

MirtZavoCard aniCard(qint64 id, const QString& no, const QString& label) {
    MirtZavoCard card;
    card.type = MirtZavoRefType::ani;
    card.id = id;
    card.no = no;
    card.label = label;
    card.project = u"北區"_s;
    // The menu row's object name is built on this key: card id 2 gives "ani:id:2", and its row is
    // found as "zavo_ani:id:2".
    card.key = u"ani:id:"_s + QString::number(id);
    return card;
}

class ChatComposerTest : public ::testing::Test {
protected:
    // Reads zavoEnabled at this moment, so a test that wants it off must set it before the first
    // make(). The sender is shared with the container, which lets a test change its behaviour
    // while the composer is running.
    void makeContainer() {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(mirtComposerSenderProvider.overrideWithValue(sender));
        overrides.push_back(mirtZavoEnabledProvider.overrideWithValue(zavoEnabled));
        overrides.push_back(mirtHideStickersProvider.overrideWithValue(false));
        overrides.push_back(mirtImageProviderFactory.overrideWithValue(std::make_shared<FakeImageFactory>()));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(std::make_shared<InMemoryPreferencesStore>()));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    ~ChatComposerTest() override {
        composer.reset();
        // The container is already gone in the test that lets the composer outlive it.
        if (container) container->dispose();
        // Runs in the destructor body, while clock and sender still exist, so work queued by the
        // teardown can still use them.
        drainEvents();
    }

    // A second call replaces the composer but keeps the container, the clock and what the sender
    // has recorded. The new composer is built before the old one is destroyed, so the two exist
    // together for a moment.
    ChatComposer& make(MirtRoomType type = MirtRoomType::group, QList<ChatMemberOption> members = {}) {
        if (!container) makeContainer();
        ChatComposerParams params;
        params.roomId = 7;
        params.roomType = type;
        params.members = std::move(members);
        params.onSent = [this] { ++sentCalls; };
        composer = std::make_unique<ChatComposer>(*container, clock, std::move(params));
        // The height matters to the panel test: 0.4 of 600 is the 240 it expects.
        composer->resize(520, 600);
        composer->show();
        input()->setFocus();
        return *composer;
    }
    MirtEmojiTextEdit* input() const { return composer->findChild<MirtEmojiTextEdit*>(u"composerInput"_s); }
    QString text() const { return composer->controller().text(); }
    // Key presses carrying each character, as a keyboard or an input method's commit would.
    void type(const QString& s) {
        for (const QChar c : s) {
            // One press and release per UTF-16 unit. ASCII gets its real key code; a character
            // such as 動 has none and goes as Key_unknown, with only the event's text carrying it.
            const int k = c.unicode() < 128 ? int(QTest::asciiToKey(char(c.unicode()))) : int(Qt::Key_unknown);
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(input(), &press);
            QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(input(), &release);
        }
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(input(), k, m); }
    bool shown(const QString& key) const {
        auto* w = composer->findChild<QWidget*>(key);
        // Asks whether the widget would be visible if the composer were, so the result does not
        // hang on the window's own state. A widget that does not exist counts as not shown.
        return w && w->isVisibleTo(composer.get());
    }
    // Returns the object names in child order, which the tests read as the order of the offers.
    // The menu must exist already; having no matching rows gives an empty list.
    QStringList rowKeys(const QString& menu, const QString& prefix) const {
        QStringList keys;
        for (auto* row : composer->findChild<QWidget*>(menu)->findChildren<QAbstractButton*>()) {
            if (row->objectName().startsWith(prefix) && row->parent()) keys.append(row->objectName());
        }
        return keys;
    }
    void click(const QString& key) {
        auto* button = composer->findChild<QAbstractButton*>(key);
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The clock and the sender are declared ahead of the container and the composer, so they are
    // destroyed after them.
    FakeClock clock;
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<ChatComposer> composer;
    int sentCalls = 0;
    bool zavoEnabled = true;
};

// ---- keys ----

TEST_F(ChatComposerTest, EnterSendsShiftEnterBreaksBlankSendsNothing) {
    make();
    type(u"   "_s);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), u"   "_s) << "no line break on a blank field";
    EXPECT_TRUE(sender->sent.isEmpty());
    // Spaces alone count as nothing to send, so the microphone keeps the place of the send button.
    EXPECT_TRUE(shown(u"micButton"_s));
    EXPECT_FALSE(shown(u"sendButton"_s));

    // The caret goes to 3, after the third character, so that the line break below lands at the
    // end of the text.
    composer->controller().setValue(MirtTextValue::collapsed(u"第一行"_s, 3));
    EXPECT_TRUE(shown(u"sendButton"_s));
    key(Qt::Key_Return, Qt::ShiftModifier);
    type(u"two"_s);
    EXPECT_EQ(text(), u"第一行\ntwo"_s);
    EXPECT_TRUE(sender->sent.isEmpty());

    // The keypad's Enter has its own key code and arrives with a modifier set; it must send just
    // as Return does.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(text(), QString()) << "the draft is taken before the send";
    ASSERT_TRUE(waitUntil([&] { return sentCalls == 1; }));
    ASSERT_EQ(sender->sent.size(), 1);
    EXPECT_EQ(sender->sent[0].text, u"第一行\ntwo"_s);
}

TEST_F(ChatComposerTest, EnterWhileComposingOnlyCommits) {
    make();
    type(u"ni"_s);
    // Preedit text is still owned by the input method and is not yet part of the field, so the
    // Enter that follows belongs to the composition.
    QInputMethodEvent preedit(u"你"_s, {});
    QCoreApplication::sendEvent(input(), &preedit);
    key(Qt::Key_Return);
    EXPECT_TRUE(sender->sent.isEmpty());
    EXPECT_FALSE(text().contains(u'\n'));

    // An event with a commit string and no preedit ends the composition. The next Enter is then an
    // ordinary one and sends "ni" plus the committed character.
    QInputMethodEvent commit;
    commit.setCommitString(u"你"_s);
    QCoreApplication::sendEvent(input(), &commit);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    EXPECT_EQ(sender->sent[0].text, u"ni你"_s);
}

TEST_F(ChatComposerTest, HeldEnterSendsOnceAndLeavesTheFieldEmpty) {
    make();
    type(u"hi"_s);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    QCoreApplication::sendEvent(input(), &press);
    for (int i = 0; i < 5; ++i) {
        // The last argument marks the press as auto-repeat. The first press has already taken the
        // draft, so the five repeats meet an empty field and must neither send nor insert
        // anything.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_s, true);
        QCoreApplication::sendEvent(input(), &repeat);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    QCoreApplication::sendEvent(input(), &release);
    ASSERT_TRUE(waitUntil([&] { return sentCalls == 1; }));
    type(u"x"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 2; }));
    EXPECT_EQ(sender->sent[0].text, u"hi"_s);
    EXPECT_EQ(sender->sent[1].text, u"x"_s) << "the repeats left no line breaks behind";
}

TEST_F(ChatComposerTest, EscapeHidesTheLookupMenuThenClosesThePanel) {
    make();
    click(u"emojiButton"_s);
    EXPECT_EQ(composer->panel(), ComposerPanel::emoji);
    EXPECT_TRUE(shown(u"emojiPanel"_s));
    // Opens the lookup menu while the emoji panel is still open, so Escape has two things to close
    // and the order can be seen.
    type(u"#動物"_s);
    EXPECT_TRUE(shown(u"zavoMenu"_s));

    key(Qt::Key_Escape);
    EXPECT_FALSE(shown(u"zavoMenu"_s));
    EXPECT_EQ(composer->panel(), ComposerPanel::emoji);
    key(Qt::Key_Escape);
    EXPECT_EQ(composer->panel(), ComposerPanel::none);
    EXPECT_FALSE(shown(u"emojiPanel"_s));

    // The dismissal holds only for the query it was made on; the added digit changes the query and
    // so lifts it.
    type(u"1"_s);
    EXPECT_TRUE(shown(u"zavoMenu"_s)) << "a new query shows the dismissed menu again";
}

TEST_F(ChatComposerTest, PanelsToggleAndSwitch) {
    make();
    click(u"stickerButton"_s);
    EXPECT_EQ(composer->panel(), ComposerPanel::sticker);
    EXPECT_TRUE(shown(u"stickerPanel"_s));
    // The tooltip changes with the state: while the panel is open, the button offers to collapse
    // it.
    EXPECT_EQ(composer->findChild<QAbstractButton*>(u"stickerButton"_s)->toolTip(), u"收起貼圖"_s);
    EXPECT_EQ(composer->findChild<QWidget*>(u"stickerPanel"_s)->maximumHeight(), 240) << "0.4 of the window";
    click(u"emojiButton"_s);
    EXPECT_EQ(composer->panel(), ComposerPanel::emoji);
    EXPECT_FALSE(shown(u"stickerPanel"_s));
    // The button of the open panel closes it, whereas the other panel's button switched over
    // without passing through none.
    click(u"emojiButton"_s);
    EXPECT_EQ(composer->panel(), ComposerPanel::none);

    // A taller window: the picker is made again for the new height, at most 280.
    composer->resize(520, 1000);
    click(u"emojiButton"_s);
    auto* picker = composer->findChild<MirtEmojiPicker*>(u"emojiPicker"_s);
    ASSERT_TRUE(picker);
    // 0.4 of 1000 would be 400, so the cap decides. The config and the widget's limit are both
    // checked, because either could keep the 240 of the earlier window.
    EXPECT_EQ(picker->config().height, 280);
    EXPECT_EQ(picker->maximumHeight(), 280);
}

// ---- typing signals ----

TEST_F(ChatComposerTest, SteadyTypingSignalsAtMostOncePerThreeSeconds) {
    make();
    for (int i = 0; i < 10; ++i) {  // one key every 700 ms for 6.3 s
        type(u"a"_s);
        clock.advance(700);
    }
    // Keys at 0, 700, …, 6300 ms: signals at 0 and 3500 (the first key 3 s after 0) only.
    EXPECT_EQ(sender->typings, (QList<qint64>{7, 7}));
    sender->typings.clear();
    // The fake clock goes from 7000 to 12000 ms, well past the last signal at 3500. The throttle
    // would now let a signal through, so silence below means that none was asked for.
    clock.advance(5000);
    key(Qt::Key_Left);
    key(Qt::Key_Home);
    EXPECT_TRUE(sender->typings.isEmpty()) << "moving the caret is no typing";
    composer->controller().setValue(MirtTextValue::collapsed(QString(), 0));
    EXPECT_TRUE(sender->typings.isEmpty()) << "blanking the field is no typing";
    type(u"b"_s);
    EXPECT_EQ(sender->typings.size(), 1);
    // The window runs from the last signal, not the last key: "b" signals at 12000, "c" at 14999
    // is too early and does not restart the wait, and "d" at 15000 signals.
    clock.advance(2999);
    type(u"c"_s);
    EXPECT_EQ(sender->typings.size(), 1) << "2,999 ms after the last signal";
    clock.advance(1);
    type(u"d"_s);
    EXPECT_EQ(sender->typings.size(), 2) << "3,000 ms after it";
}

// ---- the long-text hint ----

TEST_F(ChatComposerTest, BridgedRoomHintCountsCodePointsOfTheSentForm) {
    struct Case {
        MirtRoomType room;
        QString text;
        int emojis;
        bool hint;
    };
    const QString wide = u"𠀀"_s;  // two UTF-16 units, one code point
    // The limit is 800 code points of the text as sent, where each picture becomes the four
    // characters [表情]. So 680 + 30 × 4 = 800 gives no hint and 681 + 120 = 801 does; 800 wide
    // characters are 1600 units and still fit. The plain group has no such hint at any of these
    // lengths.
    const QList<Case> cases = {
        {MirtRoomType::quillow, QString(800, u'a'), 0, false},
        {MirtRoomType::quillow, QString(801, u'a'), 0, true},
        {MirtRoomType::quillow, wide.repeated(800), 0, false},
        {MirtRoomType::quillow, wide.repeated(801), 0, true},
        {MirtRoomType::quillow, QString(680, u'a'), 30, false},  // 30 emoji count as 120
        {MirtRoomType::quillow, QString(681, u'a'), 30, true},
        {MirtRoomType::group, QString(900, u'a'), 0, false},
    };
    for (const auto& c : cases) {
        make(c.room);
        composer->controller().setValue(MirtTextValue::collapsed(c.text, c.text.size()));
        for (int i = 0; i < c.emojis; ++i) {
            ASSERT_TRUE(composer->controller().insertEmoji(
                fakeStickerRef(u"e%1"_s.arg(i), 64, 64, u"https://cdn.test/e%1.png"_s.arg(i))));
        }
        EXPECT_EQ(shown(u"bridgeTruncateHint"_s), c.hint) << c.text.size() << " units, " << c.emojis << " emoji";
    }
    // The room becoming bridged works the hint out again.
    make(MirtRoomType::group);
    composer->controller().setValue(MirtTextValue::collapsed(QString(801, u'a'), 801));
    EXPECT_FALSE(shown(u"bridgeTruncateHint"_s));
    // setParams() takes the whole set, so the current one is copied and one field changed. The
    // text is not touched, which shows that the room type alone brings the hint.
    auto params = composer->params();
    params.roomType = MirtRoomType::quillow;
    composer->setParams(params);
    EXPECT_TRUE(shown(u"bridgeTruncateHint"_s));
}

// ---- failed sends ----

TEST_F(ChatComposerTest, FailedSendRestoresTheDraftWithItsEmojiPictures) {
    const auto sticker = fakeStickerRef(u"s1"_s, 64, 64, u"https://cdn.test/cat.png"_s);
    make(MirtRoomType::group, {member(5, u"Ben"_s)});
    // "@Be" leaves the mention menu open on Ben, so the next Enter picks him and does not send.
    type(u"@Be"_s);
    key(Qt::Key_Return);  // picks Ben
    type(u"看"_s);
    ASSERT_TRUE(composer->controller().insertEmoji(sticker));
    const QString before = text();
    sender->refuse = u"訊息太長"_s;
    key(Qt::Key_Return);
    // The press empties the field at once; it fills again only when the refusal has come back.
    ASSERT_TRUE(waitUntil([&] { return !text().isEmpty(); }));
    EXPECT_EQ(text(), before);
    EXPECT_EQ(composer->controller().value().selectionStart, before.size()) << "caret at the end";
    const auto entries = composer->controller().emojiMap();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].second, sticker);
    // The picture takes one position: "@Ben 看" is six units, so it sits at index 6. It may be
    // found as a child widget or as a rectangle the input reports under that name.
    EXPECT_TRUE(composer->findChild<QWidget*>(u"composerEmoji_"_s + QString::number(before.size() - 1)) ||
                input()->rectOf(u"composerEmoji_"_s + QString::number(before.size() - 1)));
    ASSERT_EQ(composer->mentions().size(), 1) << "the mentions come back with the text";
    EXPECT_EQ(sentCalls, 0);
    ASSERT_EQ(sender->sent.size(), 1);
    // The request carries the picture twice over: as the placeholder [表情] in the text and as an
    // entry in emojis.
    EXPECT_EQ(sender->sent[0].text, u"@Ben 看[表情]"_s);
    EXPECT_EQ(sender->sent[0].emojis.size(), 1);

    // A second try goes out the same way.
    sender->refuse.reset();
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sentCalls == 1; }));
    // Equal mentions show that the restored draft kept the link to the member, not just the
    // letters of the name.
    EXPECT_EQ(sender->sent[1].mentions, sender->sent[0].mentions);
}

TEST_F(ChatComposerTest, FailedDraftWaitsBesideNewerTextUntilTakenBack) {
    make();
    type(u"first"_s);
    // Both are set before Enter because send() reads them when it is called, not when it is
    // released.
    sender->holdSends = true;
    sender->refuse = u"傳送失敗"_s;
    key(Qt::Key_Return);
    ASSERT_EQ(sender->heldSends.size(), 1);
    type(u"second"_s);
    key(Qt::Key_Return);
    EXPECT_EQ(sender->sent.size(), 1) << "one text send at a time; the press is ignored, not queued";
    EXPECT_EQ(text(), u"second"_s);
    // Releases the held send, which then throws the refusal it copied at the start; the empty
    // string plays no part.
    sender->heldSends[0]->complete(QString());
    ASSERT_TRUE(waitUntil([&] { return composer->hasParkedDraft(); }));
    EXPECT_EQ(text(), u"second"_s) << "what was typed meanwhile stays";
    EXPECT_TRUE(shown(u"failedDraftBar"_s));

    click(u"restoreFailedDraft"_s);
    // The older draft goes in front, with a line break between it and the newer text, so neither
    // is lost.
    EXPECT_EQ(text(), u"first\nsecond"_s);
    EXPECT_FALSE(composer->hasParkedDraft());
    EXPECT_FALSE(shown(u"failedDraftBar"_s));
}

// ---- mentions ----

TEST_F(ChatComposerTest, AtInAGroupOffersEveryoneFirstAndEightMembers) {
    QList<ChatMemberOption> members;
    for (int i = 1; i <= 10; ++i) members.append(member(i, u"Member %1"_s.arg(i), u"m%1@team.test"_s.arg(i)));
    members.append(member(20, u"Alan"_s));
    make(MirtRoomType::group, members);
    type(u"hi @"_s);
    ASSERT_TRUE(shown(u"mentionMenu"_s));
    const auto keys = rowKeys(u"mentionMenu"_s, u"mention_"_s);
    // Everyone plus eight members: eleven are in the room, so the cap cuts off the last three.
    ASSERT_EQ(keys.size(), 9);
    EXPECT_EQ(keys.first(), u"mention_all"_s);
    EXPECT_EQ(keys[1], u"mention_1"_s);

    type(u"al"_s);
    // Both entries match "al", but Alan now comes ahead of everyone; the order with everyone first
    // belongs to the bare @. A third letter, "all", drops Alan.
    EXPECT_EQ(rowKeys(u"mentionMenu"_s, u"mention_"_s), (QStringList{u"mention_20"_s, u"mention_all"_s}));
    type(u"l"_s);
    EXPECT_EQ(rowKeys(u"mentionMenu"_s, u"mention_"_s), (QStringList{u"mention_all"_s}));

    // Three backspaces take off "all" and leave "hi @", so "Me" starts a fresh query that matches
    // the numbered members.
    for (int i = 0; i < 3; ++i) key(Qt::Key_Backspace);
    type(u"Me"_s);
    click(u"mention_3"_s);
    // The pick replaces the typed "@Me" with the full name and adds a space, which ends the query
    // and shuts the menu.
    EXPECT_EQ(text(), u"hi @Member 3 "_s);
    EXPECT_FALSE(shown(u"mentionMenu"_s));
    type(u"ok"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    ASSERT_EQ(sender->sent[0].mentions.size(), 1);
    ASSERT_TRUE(sender->sent[0].mentions[0].user());
    EXPECT_EQ(sender->sent[0].mentions[0].user()->userId, 3);
    // Mentions leave with the message; left in place, they could be attached to the next one.
    EXPECT_TRUE(composer->mentions().isEmpty());
}

TEST_F(ChatComposerTest, MentionRules) {
    make(MirtRoomType::direct, {member(2, u"Alice"_s)});
    type(u"@"_s);
    EXPECT_EQ(rowKeys(u"mentionMenu"_s, u"mention_"_s), (QStringList{u"mention_2"_s})) << "no everyone in a direct room";
    composer->controller().setValue(MirtTextValue::collapsed(u"mail@"_s, 5));
    EXPECT_FALSE(shown(u"mentionMenu"_s)) << "an @ glued to a word opens nothing";

    // insertMention: no space in front at the start, one after other text.
    composer->controller().setValue(MirtTextValue::collapsed(QString(), 0));
    composer->insertMention(member(2, u"Alice"_s));
    EXPECT_EQ(text(), u"@Alice "_s);
    composer->controller().setValue(MirtTextValue::collapsed(u"hey"_s, 3));
    composer->insertMention(member(2, u"Alice"_s));
    EXPECT_EQ(text(), u"hey @Alice "_s);
    // The caret lands after the added space, so typing can go straight on.
    EXPECT_EQ(composer->controller().value().selectionStart, text().size());
}

TEST_F(ChatComposerTest, AtMostTwentyMentionsGoWithAMessage) {
    QList<ChatMemberOption> members;
    for (int i = 1; i <= 25; ++i) members.append(member(i, u"u%1"_s.arg(i)));
    make(MirtRoomType::group, members);
    for (const auto& m : members) composer->insertMention(m);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    // The text names 25 members, but the list that goes with the request stops at 20.
    EXPECT_EQ(sender->sent[0].mentions.size(), 20);
}

// ---- project-item lookup ----

TEST_F(ChatComposerTest, QuickDigitsMakeOneSearchAndAStaleAnswerIsDropped) {
    make();
    type(u"看 #1"_s);
    clock.advance(100);
    type(u"2"_s);
    // The second digit restarted the 200 ms wait: this is 299 ms after "1" but only 199 after "2",
    // so nothing may have been asked yet.
    clock.advance(199);
    EXPECT_TRUE(sender->searches.isEmpty());
    // The hint already says it is searching during the wait, before any request is made.
    EXPECT_EQ(composer->findChild<QLabel*>(u"zavoHint"_s)->text(), u"搜尋中…"_s);
    clock.advance(1);
    ASSERT_EQ(sender->searches.size(), 1);
    EXPECT_EQ(sender->searches[0].type, MirtZavoRefType::ani);
    EXPECT_EQ(sender->searches[0].query, u"12"_s);

    type(u"3"_s);  // the first answer is now stale
    clock.advance(200);
    ASSERT_EQ(sender->searches.size(), 2);
    EXPECT_EQ(sender->searches[1].query, u"123"_s);
    // The answer to "12" arrives while "123" is the current query, so its card must not appear.
    sender->searches[0].answer->complete({aniCard(1, u"12"_s, u"小白"_s)});
    ASSERT_TRUE(waitUntil([&] { return sender->searchesAnswered == 1; }));  // handed to the composer
    EXPECT_TRUE(rowKeys(u"zavoMenu"_s, u"zavo_"_s).isEmpty());
    sender->searches[1].answer->complete({aniCard(2, u"123"_s, u"小黑"_s)});
    ASSERT_TRUE(waitUntil([&] { return !rowKeys(u"zavoMenu"_s, u"zavo_"_s).isEmpty(); }));
    EXPECT_EQ(rowKeys(u"zavoMenu"_s, u"zavo_"_s), (QStringList{u"zavo_ani:id:2"_s}));

    // Enter picks the first card: the canonical text, one space, the reference recorded and sent.
    key(Qt::Key_Return);
    // The typed "#123" is rewritten from the picked card: the label of its type, then its number.
    EXPECT_EQ(text(), u"看 #動物123 "_s);
    EXPECT_FALSE(shown(u"zavoMenu"_s));
    // The pick closed the menu, so the same key now sends.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    EXPECT_EQ(sender->sent[0].zavoRefs, (QList<MirtZavoRef>{{MirtZavoRefType::ani, 2, u"123"_s}}));
}

TEST_F(ChatComposerTest, LookupRulesTabsAndRewrite) {
    make();
    type(u"a#12"_s);
    EXPECT_FALSE(shown(u"zavoMenu"_s)) << "# after an ASCII letter";
    // Emptying the field also ends the lookup, so the next case starts fresh.
    composer->controller().setValue(MirtTextValue::collapsed(QString(), 0));

    type(u"#H4x"_s);  // a home visit is searched by digits only
    // Lets the full wait pass, so that a search which was merely delayed would have shown up.
    clock.advance(200);
    EXPECT_TRUE(sender->searches.isEmpty());
    EXPECT_EQ(composer->findChild<QLabel*>(u"zavoHint"_s)->text(), u"家訪只能用編號搜尋"_s);
    composer->controller().setValue(MirtTextValue::collapsed(QString(), 0));

    // Choosing a tab searches again; an empty answer offers the rewrite, which Enter takes.
    type(u"#45"_s);
    clock.advance(200);
    ASSERT_EQ(sender->searches.size(), 1);
    sender->searches[0].answer->complete({});
    // The tab changes the type for the same digits, which would normally mean a new search; the
    // 200 ms below give it time to appear.
    click(u"zavoTab_reimbr"_s);
    EXPECT_TRUE(composer->findChild<QAbstractButton*>(u"zavoTab_reimbr"_s)->isChecked());
    clock.advance(200);
    EXPECT_EQ(sender->searches.size(), 1) << "that type cannot be searched";
    EXPECT_EQ(rowKeys(u"zavoMenu"_s, u"zavoRewrite"_s), (QStringList{u"zavoRewrite"_s}));
    type(u"6"_s);
    EXPECT_TRUE(composer->findChild<QAbstractButton*>(u"zavoTab_reimbr"_s)->isChecked()) << "more digits keep the tab";
    key(Qt::Key_Return);
    // The rewrite keeps the digits and puts the chosen type's label in front: "#456" becomes
    // "#請款456 ".
    EXPECT_EQ(text(), u"#請款456 "_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return sender->sent.size() == 1; }));
    EXPECT_TRUE(sender->sent[0].zavoRefs.isEmpty()) << "a rewrite records no reference";
}

TEST_F(ChatComposerTest, AnswersAfterTheComposerWentAreDropped) {
    make();
    type(u"#12"_s);
    clock.advance(200);
    ASSERT_EQ(sender->searches.size(), 1);
    sender->holdSends = true;
    // The space ends the lookup, so Enter sends the text and does not act on the menu.
    type(u" 送出"_s);
    key(Qt::Key_Return);
    ASSERT_EQ(sender->heldSends.size(), 1);
    // A search and a send are both still waiting in the sender, which keeps their completers alive
    // without the composer.
    composer.reset();
    sender->searches[0].answer->complete({aniCard(1, u"12"_s, u"小白"_s)});
    sender->heldSends[0]->complete(QString());
    // Both answers have been handed back to what the composer left running.
    ASSERT_TRUE(waitUntil([&] { return sender->searchesAnswered == 1 && sender->sendsAnswered == 1; }));
    // The send did succeed, yet onSent must not be called on behalf of a composer that no longer
    // exists.
    EXPECT_EQ(sentCalls, 0);
}

TEST_F(ChatComposerTest, NoLookupWithProjectFeaturesOff) {
    // Must come before make(), which builds the container and fixes the value there.
    zavoEnabled = false;
    make();
    type(u"#99"_s);
    clock.advance(200);
    EXPECT_FALSE(shown(u"zavoMenu"_s));
    EXPECT_TRUE(sender->searches.isEmpty());
}

// ---- stickers ----

TEST_F(ChatComposerTest, AStickerCarriesTheReplyOnlyOnce) {
    make();
    MirtMessageView target;
    target.id = u"m1"_s;
    target.senderName = u"Ben"_s;
    target.text = u"午餐？"_s;
    auto params = composer->params();
    params.replyTo = target;
    composer->setParams(params);
    EXPECT_TRUE(shown(u"replyBar"_s));

    const auto sticker = fakeStickerRef(u"s1"_s, 64, 64, u"https://cdn.test/s.png"_s);
    composer->sendSticker(sticker);
    ASSERT_TRUE(waitUntil([&] { return sentCalls == 1; }));
    // The test leaves the params alone between the two sends, so the missing reply on the second
    // shows that the first used it up.
    composer->sendSticker(sticker);
    ASSERT_TRUE(waitUntil([&] { return sentCalls == 2; }));
    ASSERT_EQ(sender->sent.size(), 2);
    EXPECT_TRUE(sender->sent[0].replyTo.has_value());
    EXPECT_FALSE(sender->sent[1].replyTo.has_value());

    // While one sticker is queuing, another tap is ignored.
    sender->holdSends = true;
    composer->sendSticker(sticker);
    composer->sendSticker(sticker);
    // Three, not four: two earlier sends and the one now held. The second tap never reached the
    // sender.
    EXPECT_EQ(sender->sent.size(), 3);
    // Index 0 is the third sticker, because the first two were sent while holdSends was off and
    // were never held.
    sender->heldSends[0]->complete(QString());
    ASSERT_TRUE(waitUntil([&] { return sentCalls == 3; }));
}

TEST_F(ChatComposerTest, LockedShowsOnlyTheBarAndSendsNothing) {
    make(MirtRoomType::direct);
    type(u"hello"_s);
    auto params = composer->params();
    params.locked = true;
    composer->setParams(params);
    EXPECT_TRUE(shown(u"directLockBanner"_s));
    EXPECT_FALSE(shown(u"composerInput"_s));
    // Called directly, since the hidden input gets no keys: the lock must stop the send itself,
    // not just hide the field.
    composer->sendText();
    EXPECT_TRUE(sender->sent.isEmpty());
    EXPECT_EQ(text(), u"hello"_s) << "the text is kept while locked";
    // params still has locked set from above, so only the wording of the banner changes.
    params.peerBlocked = true;
    composer->setParams(params);
    EXPECT_TRUE(composer->findChild<QWidget*>(u"directLockBanner"_s)
                    ->findChildren<QLabel*>()
                    .last()
                    ->text()
                    .startsWith(u"你已封鎖對方"_s));
    // peerBlocked stays true here and the input still comes back, so locked alone decides which of
    // the two is shown.
    params.locked = false;
    composer->setParams(params);
    EXPECT_TRUE(shown(u"composerInput"_s));
}

// The pane may keep its composer a moment past the container (a sign-out tearing down the
// scope): a pending lookup's timer and later keys then find no container and do nothing with it.
TEST_F(ChatComposerTest, OutlivingItsContainerTheComposerStaysQuiet) {
    make();
    type(u"看 #12"_s);
    EXPECT_EQ(composer->findChild<QLabel*>(u"zavoHint"_s)->text(), u"搜尋中…"_s);
    // The lookup's wait is still pending on the fake clock, so its timer will fire with no
    // container left.
    container.reset();

    clock.advance(ChatComposer::kZavoDebounceMs);
    // With no container to search through, the lookup ends as one that found nothing, and the hint
    // does not stay on searching.
    ASSERT_TRUE(waitUntil([&] { return composer->findChild<QLabel*>(u"zavoHint"_s)->text() == u"找不到符合的資料"_s; }));
    EXPECT_TRUE(sender->searches.isEmpty());

    // The space closes the lookup, so the Enter below is a real attempt to send.
    type(u" 好"_s);
    key(Qt::Key_Return);
    EXPECT_EQ(text(), u"看 #12 好"_s) << "nothing to send with: the draft stays in the field";
    composer->toggleRecord();
    EXPECT_FALSE(composer->recording());
    EXPECT_TRUE(sender->sent.isEmpty());
}

}  // namespace
