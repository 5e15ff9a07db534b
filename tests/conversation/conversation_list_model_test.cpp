// The conversation's list model tells its view only what changed: an edited message redraws its
// own row, a new or removed message moves rows, and nothing else is signalled.
#include "core/widgets/lists/list_roles.h"
#include "features/chats/conversation/timeline/conversation_list_model.h"

#include <gtest/gtest.h>

#include <QtTest/QAbstractItemModelTester>

using namespace Qt::StringLiterals;

namespace {

// Feeds a MirtConversationListModel one list after another and compares the signals it sends and
// the rows it ends up with against what each update should cause. listModelItems() turns short
// message descriptions into model items, and ListModelSignalLog writes the signals down as texts
// that are taken out after each update. The steps build on one another, so their order matters.
// Behind the messages the model keeps one more row, the top of the history, whose look is the
// second argument of setItems().
struct ListModelMessage {
    QString id;
    QString text;
    std::optional<QString> readLabel{};
};

QList<MirtConversationListModel::Item> listModelItems(const QList<ListModelMessage>& newestFirst) {
    QList<MirtConversationListModel::Item> out;
    for (const auto& m : newestFirst) {
        MirtMessageView view;
        view.id = m.id;
        view.text = m.text;
        MirtConversationListModel::Item item(m.id, MirtConversationRow{std::nullopt, ChatMessage::fromServer(view)});
        // The label belongs to the row's look and not to the message, so the step with two read
        // neighbours changes rows whose messages stay the same.
        item.look.readLabel = m.readLabel;
        out.append(std::move(item));
    }
    return out;
}

// Every structural or data signal the model sends, in order, as short texts.
class ListModelSignalLog {
public:
    // The handlers capture this and are connected without a context object, so they stay connected
    // when the log is destroyed. The model must not send these signals after that; in the test the
    // log is declared after the model and goes first.
    explicit ListModelSignalLog(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            // Both ends are inclusive: a single changed row 2 reads "changed 2-2".
            entries.append(u"changed %1-%2"_s.arg(a.row()).arg(b.row()));
        });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            entries.append(u"inserted %1-%2"_s.arg(a).arg(b));
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            entries.append(u"removed %1-%2"_s.arg(a).arg(b));
        });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, [this] { entries.append(u"layout"_s); });
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { entries.append(u"reset"_s); });
    }
    // Hands over the entries and leaves the log empty, so each step sees its own signals and none
    // from before.
    QStringList take() { return std::exchange(entries, {}); }

private:
    QStringList entries;
};

TEST(ConversationListModel, SignalsOnlyTheRowsAnUpdateTouched) {
    MirtConversationListModel model;
    // Checks the model's indexes and its insert and remove signals as they happen; in Fatal mode
    // an inconsistency aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ListModelSignalLog log(&model);
    model.setItems(listModelItems({{u"5"_s, u"e"_s}, {u"4"_s, u"d"_s}, {u"3"_s, u"c"_s}, {u"2"_s, u"b"_s}, {u"1"_s, u"a"_s}}));
    // The signals of the first fill are thrown away, as the comparison starts with the first step.
    log.take();

    MirtConversationListModel::Look ended;  // the top of the history shows its end
    // Differs from the default look, so the first step that passes it must redraw the last row:
    // with six messages in rows 0 to 5, that is row 6.
    ended.frame = 1;
    // Each update starts from the list the one before it left; rows are newest first.
    struct Step {
        const char* name;
        QList<ListModelMessage> next;
        MirtConversationListModel::Look top;
        QStringList expected;
    };
    // Row numbers hold for the list at the moment of the signal. In the last step 6, 5, 3, 2, 1, 0
    // loses message 2 at row 3, then gains 7 at row 0, which moves the edited 5 from row 1 to row
    // 2.
    const QList<Step> steps = {
        {"nothing changed",
         {{u"5"_s, u"e"_s}, {u"4"_s, u"d"_s}, {u"3"_s, u"c"_s}, {u"2"_s, u"b"_s}, {u"1"_s, u"a"_s}},
         {},
         {}},
        {"one message edited",
         {{u"5"_s, u"e"_s}, {u"4"_s, u"d"_s}, {u"3"_s, u"c edited"_s}, {u"2"_s, u"b"_s}, {u"1"_s, u"a"_s}},
         {},
         {u"changed 2-2"_s}},
        {"one appended",
         {{u"6"_s, u"f"_s}, {u"5"_s, u"e"_s}, {u"4"_s, u"d"_s}, {u"3"_s, u"c edited"_s}, {u"2"_s, u"b"_s},
          {u"1"_s, u"a"_s}},
         {},
         {u"inserted 0-0"_s}},
        {"one removed",
         {{u"6"_s, u"f"_s}, {u"5"_s, u"e"_s}, {u"3"_s, u"c edited"_s}, {u"2"_s, u"b"_s}, {u"1"_s, u"a"_s}},
         {},
         {u"removed 2-2"_s}},
        {"two neighbours read",
         {{u"6"_s, u"f"_s, u"已讀"_s}, {u"5"_s, u"e"_s, u"已讀"_s}, {u"3"_s, u"c edited"_s}, {u"2"_s, u"b"_s},
          {u"1"_s, u"a"_s}},
         {},
         {u"changed 0-1"_s}},
        {"an older page ends the history",
         {{u"6"_s, u"f"_s, u"已讀"_s}, {u"5"_s, u"e"_s, u"已讀"_s}, {u"3"_s, u"c edited"_s}, {u"2"_s, u"b"_s},
          {u"1"_s, u"a"_s}, {u"0"_s, u"z"_s}},
         ended,
         {u"inserted 5-5"_s, u"changed 6-6"_s}},
        {"appended, removed and edited at once",
         {{u"7"_s, u"g"_s}, {u"6"_s, u"f"_s, u"已讀"_s}, {u"5"_s, u"e edited"_s, u"已讀"_s}, {u"3"_s, u"c edited"_s},
          {u"1"_s, u"a"_s}, {u"0"_s, u"z"_s}},
         ended,
         {u"removed 3-3"_s, u"inserted 0-0"_s, u"changed 2-2"_s}},
    };
    for (const auto& step : steps) {
        model.setItems(listModelItems(step.next), step.top);
        // Compares the whole sequence, so an additional signal, a reset or a different order fails
        // as well.
        EXPECT_EQ(log.take(), step.expected) << step.name;
        QStringList shown;
        // Stops one short of the end, because the last row is the top of the history and not a
        // message.
        for (int r = 0; r + 1 < model.rowCount(); ++r) {
            shown.append(model.index(r, 0).data(MirtListRole::key).toString() + u' ' +
                         model.index(r, 0).data(Qt::DisplayRole).toString());
        }
        QStringList wanted;
        for (const auto& m : step.next) wanted.append(m.id + u' ' + m.text);
        EXPECT_EQ(shown, wanted) << step.name;
        EXPECT_EQ(model.itemAt(model.rowCount() - 1).look, step.top) << step.name;
    }
}

}  // namespace
