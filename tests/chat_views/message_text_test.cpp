/*
 * Exercises the view that shows a chat message's text, from link scanning to its life as a row in
 * a timeline. A test usually builds an input with textInput, hands it to a MessageText with four
 * collaborators in fixed order (URL opener, image factory, page state, menu callback), and reads
 * the outcome from shownText or the body's QTextDocument. The page state is the one thing shared
 * between views, so it carries whatever must survive when a view is destroyed and rebuilt. Clicks,
 * menus and image loads finish through the event loop, so tests drain or await it before
 * asserting.
 */
#include "core/widgets/key_finder.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/lists/timeline_view.h"
#include "features/chat/logic/mirt_zavo_lookups.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/message/message_text.h"
#include "features/chat/views/message/mirt_page_view_state.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/printers.h"

#include <QtCore/QAbstractListModel>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QTextBlock>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// User 7 is "me" in these tests, which the mention test relies on. Passing {} as the id makes an
// unsent message, and the default id lets two views stand for the same message.
MessageTextInput textInput(const QString& text, const QString& id = u"m1"_s) {
    MessageTextInput in;
    in.text = text;
    in.storageId = id;
    in.myUserId = 7;
    in.textColor = QColor(0x1d1b20);
    in.mentionColor = QColor(0x00695c);
    in.linkColor = QColor(0x1565c0);
    in.selectable = true;
    in.zavoBase = u"https://zavo.test"_s;
    return in;
}

// 1,200 characters on a few lines: folded by length.
QString longText() {
    // The last line usually overshoots 1200, so left() trims the result to exactly 1200 UTF-16
    // units. The numbered lines keep the content from being one repeated string.
    QString out;
    for (int i = 0; out.size() < 1200; ++i) out += u"第%1段 這是一段很長的訊息內容。\n"_s.arg(i);
    return out.left(1200);
}

// Records what a view asks to open instead of opening it. The callable from opener() points back
// at this object, so the object must outlive the views that hold it; declaring it before the view
// ensures that.
struct OpenedUrls {
    QList<QUrl> urls;
    MirtUrlOpenerFn opener() {
        return [this](QUrl url) -> QCoro::Task<bool> {
            urls.append(url);
            co_return true;
        };
    }
};

// The format of the first fragment whose text contains the needle.
std::optional<QTextCharFormat> formatOf(const MessageText& view, const QString& needle) {
    // A fragment is a run of characters sharing one format, so the needle must lie wholly inside
    // one run. Text that straddles a link's edge is not found.
    const QTextDocument* doc = view.body()->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(needle)) return it.fragment().charFormat();
        }
    }
    // Callers assert on the optional before reading it, so a missing needle fails the test instead
    // of dereferencing nothing.
    return std::nullopt;
}

}  // namespace

TEST(MirtZavoLookups, FindsSearchableReferencesOncePerItemInOrder) {
    // Links number 12 to the stored id 501. That is why #動物12 is keyed by id below, while numbers
    // without a stored reference are keyed as "no".
    const QList<MirtZavoRef> stored{{MirtZavoRefType::ani, 501, u"12"_s}};
    struct Case {
        QString text;
        QList<QString> keys;
    };
    // Three mentions of number 12 collapse into one key, and seven different numbers yield the
    // first five, so both the duplicate rule and the cap are pinned here.
    const Case cases[] = {
        {u""_s, {}},
        {u"#動物12 與 #動物12 還有 #動物12"_s, {u"ani:id:501"_s}},
        {u"#動物1 #動物2 #動物3 #動物4 #動物5 #動物6 #動物7"_s,
         {u"ani:no:1"_s, u"ani:no:2"_s, u"ani:no:3"_s, u"ani:no:4"_s, u"ani:no:5"_s}},
        // Not searchable: no card.
        {u"請看 #請款5"_s, {}},
        // Inside a web address it is part of the link, not a reference.
        {u"https://x.test/#動物3 和 #動物4"_s, {u"ani:no:4"_s}},
    };
    for (const auto& c : cases) {
        QList<QString> keys;
        for (const auto& ref : mirtZavoLookups(c.text, {}, {}, stored)) keys.append(ref.key());
        EXPECT_EQ(keys, c.keys) << c.text.toStdString();
    }
}

TEST(MessageTextView, LinksOpenOnlyWebAddressesThroughTheOpener) {
    OpenedUrls opened;
    // Holds three targets: the first address without its trailing ")." , the upper-case one, which
    // ends before the full-width comma, and the #動物9 reference. The javascript text yields none.
    auto in = textInput(u"看 https://example.com/a). 或 javascript:alert(1) 或 HTTP://EXAMPLE.COM/X，好 #動物9"_s);
    // With an ftp base the reference still counts as a link target, but its address must be
    // refused when clicked.
    in.zavoBase = u"ftp://zavo.test"_s;
    MessageText view(in, {opened.opener(), nullptr, nullptr, {}});
    ASSERT_EQ(view.linkTargets().size(), 3);
    EXPECT_EQ(view.linkTargets()[0], QUrl(u"https://example.com/a"_s));
    // Scheme and host come out in lower case because they are case-insensitive; the path keeps its
    // capital X.
    EXPECT_EQ(view.linkTargets()[1].toString(), u"http://example.com/X"_s);
    // The cut characters stay plain text after the link.
    EXPECT_TRUE(view.shownText().contains(u"https://example.com/a). 或 javascript:alert(1)"_s));
    ASSERT_TRUE(formatOf(view, u"). 或"_s));
    EXPECT_FALSE(formatOf(view, u"). 或"_s)->isAnchor());

    // The number in the anchor is an index into linkTargets. Index 2 is the reference on the ftp
    // base, so this loop should add two URLs, not three.
    for (int i = 0; i < 3; ++i) Q_EMIT view.body()->anchorClicked(QUrl(u"mirt-link:%1"_s.arg(i)));
    // A forged anchor and the reference page on a non-web base never reach the opener.
    Q_EMIT view.body()->anchorClicked(QUrl(u"javascript:alert(1)"_s));
    // Index 9 lies beyond the three targets, so the handler has to check the range before looking
    // one up.
    Q_EMIT view.body()->anchorClicked(QUrl(u"mirt-link:9"_s));
    drainEvents();
    // Comparing the whole list also catches a refused address, a repeated opening or a changed
    // order.
    EXPECT_EQ(opened.urls, (QList<QUrl>{view.linkTargets()[0], view.linkTargets()[1]}));
}

// The body's measured heights are kept per width, and a new text measures anew.
TEST(MessageTextView, TheBodysHeightFollowsItsTextAndFont) {
    MessageText view(textInput(u"短"_s), {});
    auto* body = view.body();
    const int oneLine = body->heightForWidth(200);
    // The second request for the same width must agree with the first, whether it is measured or
    // taken from the kept heights.
    EXPECT_EQ(body->heightForWidth(200), oneLine);
    const int oneLineWidth = body->sizeHint().width();

    view.setInput(textInput(QString(u"這是一段會換行的訊息。"_s).repeated(8)));
    EXPECT_GT(body->heightForWidth(200), 2 * oneLine);
    EXPECT_GT(body->sizeHint().width(), oneLineWidth);
    // The same text at two widths must give two heights. A kept height that ignored the width
    // would make them equal.
    EXPECT_LT(body->heightForWidth(2000), body->heightForWidth(200));

    // Going back to the first text must bring back the first numbers; a height or width left over
    // from the long text would show here.
    view.setInput(textInput(u"短"_s));
    EXPECT_EQ(body->heightForWidth(200), oneLine);
    EXPECT_EQ(body->sizeHint().width(), oneLineWidth);

    // No frame or padding around the text.
    view.show();
    drainEvents();
    // A frame, margin or scroll bar would make the viewport smaller than the widget. The view is
    // shown first so that its layout has been applied.
    EXPECT_EQ(body->viewport()->geometry(), body->rect());
}

TEST(MessageTextView, MentionsOfMeAndEveryoneAreMarked) {
    auto in = textInput(u"@小明 @阿華 @所有人 好"_s);
    // Id 7 matches myUserId and id 8 does not, so the three entries cover me, another person and
    // everyone.
    in.mentions = {MirtMentionUser{7, u"小明"_s}, MirtMentionUser{8, u"阿華"_s}, MirtMentionAll{u"所有人"_s}};
    MessageText view(in, {});
    const std::pair<QString, bool> cases[] = {{u"@小明"_s, true}, {u"@阿華"_s, false}, {u"@所有人"_s, true}};
    for (const auto& [label, marked] : cases) {
        const auto format = formatOf(view, label);
        ASSERT_TRUE(format) << label.toStdString();
        EXPECT_EQ(format->foreground().color(), in.mentionColor);
        // All three labels share the mention colour, so the background brush is what sets the
        // marked ones apart.
        EXPECT_EQ(format->background().style() != Qt::NoBrush, marked) << label.toStdString();
    }
}

TEST(MessageTextView, FoldingIsRememberedPerMessageInThePage) {
    auto page = std::make_shared<MirtPageViewState>();
    const QString text = longText();
    {
        // The inner scope destroys this view before the next one is built, which leaves the page
        // state as the only link between them.
        MessageText view(textInput(text), {{}, nullptr, page, {}});
        view.resize(360, 400);
        view.show();
        EXPECT_TRUE(view.isFolded());
        EXPECT_TRUE(view.shownText().endsWith(u"…"_s));
        EXPECT_LT(view.shownText().size(), 700);
        auto* toggle = view.findChild<QPushButton*>(u"textFoldToggle"_s);
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->text(), u"查看全文"_s);
        // The body is as tall as its text: nothing is cut off below.
        view.resize(360, view.heightForWidth(360));
        drainEvents();
        EXPECT_GE(view.body()->viewport()->height(), qCeil(view.body()->document()->size().height()));
        toggle->click();
        // Read straight after the click without draining events: unfolding has to take effect
        // within the click itself.
        EXPECT_EQ(view.shownText(), text);
        EXPECT_EQ(toggle->text(), u"收合"_s);
    }
    // Rebuilt for the same message in the same page: still open.
    MessageText again(textInput(text), {{}, nullptr, page, {}});
    EXPECT_TRUE(again.isExpanded());

    // An unsent message folds and opens but leaves nothing behind.
    MessageText local(textInput(text, {}), {{}, nullptr, page, {}});
    local.toggle();
    EXPECT_TRUE(local.isExpanded());
    // With no id to file the state under, toggling must not write an entry that other unsent
    // messages would then share.
    EXPECT_FALSE(page->value(MessageText::storageKey(u""_s)));

    // A short text has no button and no "…".
    MessageText shortText(textInput(u"短訊息"_s), {{}, nullptr, page, {}});
    shortText.show();
    const auto* noToggle = shortText.findChild<QPushButton*>(u"textFoldToggle"_s);
    // The view may leave the button out or merely hide it; both are accepted.
    EXPECT_TRUE(!noToggle || !noToggle->isVisible());
    EXPECT_EQ(shortText.shownText(), u"短訊息"_s);
}

TEST(MessageTextView, TheJumpTargetOpensAndRemembersOnlyWhenItBecomesOne) {
    auto page = std::make_shared<MirtPageViewState>();
    auto created = textInput(longText(), u"a"_s);
    // Being highlighted from the start opens the text but writes nothing to the page. The write
    // belongs to the change from not highlighted to highlighted, tested next with message b.
    created.highlighted = true;
    MessageText view(created, {{}, nullptr, page, {}});
    EXPECT_TRUE(view.isExpanded());
    EXPECT_FALSE(page->value(u"mirtTextExpanded_a"_s));

    MessageText later(textInput(longText(), u"b"_s), {{}, nullptr, page, {}});
    EXPECT_TRUE(later.isFolded());
    // Starting from the view's current input keeps every other field equal, so the highlight is
    // the single change setInput sees.
    auto now = later.input();
    now.highlighted = true;
    later.setInput(now);
    EXPECT_TRUE(later.isExpanded());
    EXPECT_EQ(page->value(u"mirtTextExpanded_b"_s), QVariant(true));
    // A value that is not exactly true reads as folded.
    page->setValue(u"mirtTextExpanded_c"_s, u"true"_s);
    // The stored value is the string "true", not the boolean, and must not be converted.
    EXPECT_TRUE(MessageText(textInput(longText(), u"c"_s), {{}, nullptr, page, {}}).isFolded());
}

TEST(MessageTextView, SecondaryClickCopiesASelectionOrOpensTheMessageMenu) {
    QList<QPoint> menus;
    MessageText view(textInput(u"可以複製的文字"_s),
                     {{}, nullptr, nullptr, [&](QWidget* context, QPoint at) {
                          // The callback receives the MessageText itself as context, not the inner
                          // body or viewport that got the event.
                          EXPECT_EQ(context->objectName(), u"messageText"_s);
                          menus.append(at);
                      }});
    view.resize(300, 80);
    view.show();
    auto* body = view.body();
    const QPoint at(10, 8);
    // Two requests in one pass of the loop open one menu.
    for (int i = 0; i < 2; ++i) {
        // The event is sent to the viewport, with the position in viewport coordinates and again
        // in global ones, as Qt delivers a real right click.
        QContextMenuEvent nothingSelected(QContextMenuEvent::Mouse, at, body->viewport()->mapToGlobal(at));
        QApplication::sendEvent(body->viewport(), &nothingSelected);
    }
    drainEvents();
    EXPECT_EQ(menus.size(), 1);

    body->selectAll();
    QContextMenuEvent selected(QContextMenuEvent::Mouse, at, body->viewport()->mapToGlobal(at));
    QApplication::sendEvent(body->viewport(), &selected);
    drainEvents();
    // Still one: with a selection the request goes to the copy menu and the message menu callback
    // is left alone.
    EXPECT_EQ(menus.size(), 1);
    QMenu* copyMenu = nullptr;
    // A menu popup is a top-level window, so it is searched for among those. The visibility check
    // skips a menu that has been closed but not yet deleted.
    for (auto* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == u"textSelectionMenu"_s && w->isVisible()) copyMenu = qobject_cast<QMenu*>(w);
    }
    ASSERT_TRUE(copyMenu);
    // An open popup would keep grabbing input, so it is closed before the test ends.
    copyMenu->close();
}

TEST(MessageTextView, InlineEmojisAreKeyedImagesAndNeverScannedForLinks) {
    auto images = std::make_shared<FakeImageFactory>();
    auto in = textInput(u"嗨[表情]#動物5"_s);
    // The emoji is keyed by its start in the raw text: 嗨 is at 0, so [表情] starts at 1 and its key
    // is bubbleEmoji_1.
    in.inlineEmojis = {{1, fakeStickerRef(u"s1"_s, 64, 64, u"https://cdn.test/s/1.png"_s)}};
    MessageText view(in, {{}, images, nullptr, {}});
    view.resize(300, 80);
    view.show();
    drainEvents();
    const MirtKeyHit hit = mirtFindKey(u"bubbleEmoji_1"_s, &view);
    ASSERT_TRUE(hit) << mirtVisibleKeys(&view).join(u", "_s).toStdString();
    EXPECT_TRUE(hit.painted);
    // The reference right after the emoji is judged with U+FFFC before it.
    ASSERT_EQ(view.linkTargets().size(), 1);
    // One emoji, one image request, even after layout and painting.
    EXPECT_EQ(images->requests.size(), 1);
}

namespace {

// Collects the image formats in document order. Neighbouring characters with equal formats merge
// into one fragment, so adjacent emojis are counted separately because their formats differ.
QList<QTextImageFormat> textEmojiFormats(const MessageText& view) {
    QList<QTextImageFormat> out;
    const QTextDocument* doc = view.body()->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat()) out.append(it.fragment().charFormat().toImageFormat());
        }
    }
    return out;
}

// The start is the emoji's offset in the raw text, the same number as in inlineEmojis. A resource
// that is not there gives a null image.
QImage textEmojiPicture(const MessageText& view, qint64 start) {
    return view.body()->document()->resource(QTextDocument::ImageResource, QUrl(u"mirt-emoji:%1"_s.arg(start))).value<QImage>();
}

}  // namespace

TEST(MessageTextView, InlineEmojisResolveTheirAddressKeepTheirRatioAndSayWhenTheyFail) {
    auto images = std::make_shared<FakeImageFactory>();
    auto in = textInput(u"[表情][表情][表情]"_s);
    // Each [表情] takes four characters, hence the starts 0, 4 and 8. The sizes are chosen so that
    // one ratio is above the range, one inside it and one below.
    in.inlineEmojis = {{0, fakeStickerRef(u"w"_s, 1000, 100, u"/stickers/wide.png"_s)},
                       {4, fakeStickerRef(u"f"_s, 64, 64, u"https://cdn.test/broken/f.png"_s)},
                       {8, fakeStickerRef(u"t"_s, 10, 100, u"https://cdn.test/s/tall.png"_s)}};
    MessageText view(in, {{}, images, nullptr, {}});
    view.resize(400, 80);
    view.show();
    drainEvents();
    // A relative address is the back end's.
    EXPECT_TRUE(images->urls.contains(mirtServiceAddresses().webAddress.resolved(QUrl(u"/stickers/wide.png"_s))))
        << images->urls.size();
    // Widths follow the ratio held to 0.5..2.
    const auto formats = textEmojiFormats(view);
    ASSERT_EQ(formats.size(), 3);
    // All widths are compared with one height: 1000/100 is 10 and is held to 2, 64/64 stays 1, and
    // 10/100 is 0.1 and is held to 0.5.
    const qreal h = formats[0].height();
    EXPECT_DOUBLE_EQ(formats[0].width(), 2 * h);
    EXPECT_DOUBLE_EQ(formats[1].width(), h);
    EXPECT_DOUBLE_EQ(formats[2].width(), h / 2);
    // A square picture in the wide box keeps its shape: it is fitted, not stretched.
    const QSizeF wide = textEmojiPicture(view, 0).deviceIndependentSize();
    EXPECT_NEAR(wide.width() / wide.height(), 2.0, 0.1);
    // The one that failed says so instead of leaving a blank.
    const QImage failed = textEmojiPicture(view, 4);
    // Counts pixels that are more than half opaque. A blank placeholder would give 0, while drawn
    // text or a symbol gives far more than 10.
    int inked = 0;
    for (int y = 0; y < failed.height(); ++y) {
        for (int x = 0; x < failed.width(); ++x) inked += failed.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    }
    EXPECT_GT(inked, 10);
}

TEST(MessageTextView, AnimatedInlineEmojisPlay) {
    auto images = std::make_shared<FakeImageFactory>();
    auto in = textInput(u"嗨[表情]"_s);
    auto sticker = fakeStickerRef(u"a"_s, 64, 64, u"https://cdn.test/s/still.png"_s);
    sticker.animUrl = u"https://cdn.test/anim/a.gif"_s;
    in.inlineEmojis = {{1, sticker}};
    MessageText view(in, {{}, images, nullptr, {}});
    view.resize(300, 80);
    view.show();
    // Polls because the picture changes after the view is shown. While there is no picture yet,
    // pixelColor returns an invalid colour, which does not equal green.
    EXPECT_TRUE(waitUntil([&] { return textEmojiPicture(view, 1).pixelColor(0, 0) == QColor(Qt::green); }));
}

namespace {

// One message per row; row 0 is the newest.
class TextRowsModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list has no children below its rows, so a valid parent must report 0.
        return parent.isValid() ? 0 : static_cast<int>(texts.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
        // The key follows from the row number, which is stable here because rows are not inserted
        // or moved once the list is running.
        if (role == MirtListRole::key) return u"r%1"_s.arg(index.row());
        return {};
    }
    // Filling this emits no model signals, so it must be complete before the model is given to a
    // list.
    QList<QString> texts;
};

// Builds each row as a MessageText on one shared page state, reading the text directly from the
// model rather than through data(). It holds a reference to the model, which must outlive it.
class TextRows : public MirtTimelineRowFactory {
public:
    TextRows(const TextRowsModel& model, std::shared_ptr<MirtPageViewState> page)
        : _model(model), _page(std::move(page)) {}
    QWidget* create(const QModelIndex& index, QWidget* parent) override {
        // The message id depends on the row alone, so a row built a second time looks up the same
        // page entry as the first.
        auto* row = new MessageText(textInput(_model.texts[index.row()], u"id%1"_s.arg(index.row())),
                                    {{}, nullptr, _page, {}}, parent);
        row->setObjectName(u"row_%1"_s.arg(index.row()));
        return row;
    }
    void update(QWidget*, const QModelIndex&) override {}

private:
    const TextRowsModel& _model;
    std::shared_ptr<MirtPageViewState> _page;
};

}  // namespace

TEST(MessageTextView, ExpandingInTheTimelineKeepsTheTopEdgeAndSurvivesScrolling) {
    FakeClock clock;
    auto page = std::make_shared<MirtPageViewState>();
    TextRowsModel model;
    // Row 0 is the long, foldable message; the 60 short ones after it give the list enough height
    // to scroll row 0 out of reach.
    model.texts = {longText()};
    for (int i = 0; i < 60; ++i) model.texts.append(u"較早的訊息 %1"_s.arg(i));
    TextRows rows(model, page);
    MirtTimelineView list(clock);
    list.resize(400, 600);
    list.setParkedLimit(0);  // rows that leave are rebuilt, so only the page remembers
    list.setRowFactory(&rows);
    list.setModel(&model);
    list.show();
    drainEvents();

    auto* text = qobject_cast<MessageText*>(list.rowWidget(u"r0"_s));
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->isFolded());
    // The row was found just above, so the optional holds a value; it is read before the click as
    // the reference for the comparison below.
    const qreal top = *list.visibleTop(u"r0"_s);
    text->findChild<QPushButton*>(u"textFoldToggle"_s)->click();
    // Unfolding makes the row taller, and the list is given two frames to settle before positions
    // are compared.
    await(list.afterFrame());
    await(list.afterFrame());
    ASSERT_TRUE(text->isExpanded());
    ASSERT_TRUE(list.visibleTop(u"r0"_s));
    EXPECT_NEAR(*list.visibleTop(u"r0"_s), top, 1.0);
    // Offset 0 is the newest end. With the top edge held, the extra height goes downwards, so the
    // list is no longer resting at that end.
    EXPECT_GT(list.offset(), 0);

    list.jumpTo(list.maxOffset());
    await(list.afterFrame());
    // From here on the earlier text pointer must not be used, as its widget has left the list. The
    // row is looked up afresh after scrolling back.
    EXPECT_FALSE(list.rowWidget(u"r0"_s));
    list.jumpTo(0);
    await(list.afterFrame());
    auto* back = qobject_cast<MessageText*>(list.rowWidget(u"r0"_s));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isExpanded());
}
