// The to-do views: the conversation's to-do bar, collapsed and open; the assignment dialog.
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/todos/mirt_todo_assign_dialog.h"
#include "features/todos/mirt_todo_bar.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shows the to-do bar, closed and open, and the assignment dialog in several looks, all without a
// server. Small builders make messages, assignees and members; galleryTodoContainer puts them
// behind the providers, with the to-dos as a stream that sends its one value when somebody
// listens. galleryTodoBar and galleryTodoAssign keep that container on the stage and build the
// widget on it. The registrars at the end pair these functions with a name and a size.
template <class T>
Stream<T> galleryTodoStream(T value) {
    StreamController<T> controller;
    // The value is captured by copy because a listener may come after this function has returned.
    controller.setOnListen([value](auto send) { send(value); });
    return controller.stream();
}

// The done flag closes the to-do as a whole and is separate from the ticks of its assignees, which
// come with the list. The sender is also recorded as the one who set the to-do.
MirtMessageView galleryTodoMessage(qint64 id, qint64 sender, QString name, QString text, bool done,
                                   QList<MirtTodoAssignee> assignees = {}, MirtTodoDoneMode mode = MirtTodoDoneMode::any) {
    MirtMessageView m;
    m.id = QString::number(id);
    m.roomId = 1;
    m.senderId = sender;
    m.senderName = std::move(name);
    m.text = std::move(text);
    m.createdAt = u"2026-03-02T09:00:00.000Z"_s;
    MirtTodoView t;
    t.setAt = m.createdAt;
    t.setBy = sender;
    if (done) t.doneAt = u"2026-03-03T10:00:00.000Z"_s;
    t.assignees = std::move(assignees);
    t.doneMode = mode;
    // This stores a copy, so t has to be complete by now.
    m.todo = t;
    m.todoVer = 1;
    return m;
}

MirtTodoAssignee galleryTodoAssignee(qint64 id, QString name, bool done = false) {
    MirtTodoAssignee a;
    a.id = id;
    a.name = std::move(name);
    // Without done, doneAt stays unset, which means this person has not ticked yet.
    if (done) a.doneAt = u"2026-03-03T08:00:00.000Z"_s;
    return a;
}

// The room's to-dos for the bar; nobody signed in (no ticks of one's own).
MirtMemberView galleryTodoMember(qint64 id, QString name, QString email) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    m.email = std::move(email);
    return m;
}

std::shared_ptr<ProviderContainer> galleryTodoContainer(QList<MirtMessageView> todos) {
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    // The settings are left at their defaults, so the client has no server address of its own; it
    // is there for code that asks for the provider.
    o.push_back(apiClientProvider.overrideWith(
        [](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, MirtClock::system()); }));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    // The room id is ignored, so any room gets the same list.
    o.push_back(mirtRoomTodosProvider.overrideWith([todos](Ref, qint64) { return galleryTodoStream(todos); }));
    // The lambda is a coroutine and captures nothing, so it does not depend on the lambda object
    // still existing when it resumes. Its five members are the people the dialog can offer, and
    // the last one has no email.
    o.push_back(mirtRoomDetailProvider.overrideWith([](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> {
        MirtRoomDetailRes detail;
        detail.members = {galleryTodoMember(1, u"林雅婷"_s, u"yating@team.test"_s),
                          galleryTodoMember(2, u"王小明"_s, u"xiaoming@team.test"_s),
                          galleryTodoMember(3, u"陳怡君"_s, u"yijun@team.test"_s),
                          galleryTodoMember(4, u"張家豪"_s, u"jiahao@team.test"_s),
                          galleryTodoMember(5, u"李佩珊"_s, QString())};
        co_return detail;
    }));
    return std::make_shared<ProviderContainer>(std::move(o));
}

// Four different cases for the bar. To-do 11 needs everyone, and with one of its two assignees
// ticked it is still open; 12 has one assignee and the default mode; 13 has nobody assigned; 14 is
// done although its assignee has no tick of their own.
QList<MirtMessageView> galleryTodoRoomList() {
    return {
        galleryTodoMessage(11, 1, u"林雅婷"_s, u"週五前把首頁設計稿定稿，並同步給前端"_s, false,
                           {galleryTodoAssignee(2, u"王小明"_s), galleryTodoAssignee(3, u"陳怡君"_s, true)},
                           MirtTodoDoneMode::all),
        galleryTodoMessage(12, 2, u"王小明"_s, u"整理客戶回饋，列出下一版的優先順序"_s, false,
                           {galleryTodoAssignee(1, u"林雅婷"_s)}),
        galleryTodoMessage(13, 3, u"陳怡君"_s, u"預訂三樓會議室"_s, false),
        galleryTodoMessage(14, 1, u"林雅婷"_s, u"寄出尾牙邀請函"_s, true, {galleryTodoAssignee(3, u"陳怡君"_s)}),
    };
}

void galleryTodoBar(GalleryStage& stage, bool open) {
    auto container = galleryTodoContainer(galleryTodoRoomList());
    stage.keep.push_back(container);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new MirtTodoBar(*container, 1, false, [](const QString&) {});
    // The state is set before the bar enters the layout, so it is laid out in its final form.
    bar->setExpanded(open);
    layout->addWidget(bar);
    auto* below = new QLabel(u"（對話內容）"_s);
    below->setAlignment(Qt::AlignCenter);
    below->setEnabled(false);
    layout->addWidget(below, 1);
}

// All three looks start from the same dialog: chooser leaves it as it opens, summary types a
// search, and conflict shows a notice.
enum class GalleryAssignLook { chooser, summary, conflict };

void galleryTodoAssign(GalleryStage& stage, GalleryAssignLook look) {
    // The to-do list can be empty, because the dialog receives its message directly; from this
    // container it needs the room's members. Assignee 9 below is not among those, whose ids run
    // from 1 to 5.
    auto container = galleryTodoContainer({});
    stage.keep.push_back(container);
    stage.root->show();
    // Two assignees, one who has left the room and one who ticked it already.
    auto message = galleryTodoMessage(11, 1, u"林雅婷"_s, u"週五前把首頁設計稿定稿，並同步給前端"_s, false,
                                      {galleryTodoAssignee(2, u"王小明"_s, true), galleryTodoAssignee(9, u"周杰"_s)},
                                      MirtTodoDoneMode::all);
    auto* dialog = new MirtTodoAssignDialog(stage.root, *container, message);
    // Spawned rather than awaited, so the lines below can change the dialog while it is open.
    mirtSpawn(dialog->ask());
    // Of the five members only 王小明 has this character in the name.
    if (look == GalleryAssignLook::summary) dialog->findChild<QLineEdit*>(u"todoAssignSearch"_s)->setText(u"王"_s);
    if (look == GalleryAssignLook::conflict) {
        // The notice a refused save leaves (the gallery has no server to refuse it).
        auto* notice = dialog->findChild<QLabel*>(u"todoAssignNotice"_s);
        notice->setText(u"待辦已被其他人更新，已重新載入負責人，請確認後再儲存"_s);
        notice->show();
    }
}

}  // namespace

// These are static objects, so the scenes are registered during static initialisation.
static const GalleryRegistrar galleryTodoAssignChooserScene{GalleryScene{
    u"todo_assign_dialog_chooser"_s, QSize(720, 780), [](GalleryStage& stage) { galleryTodoAssign(stage, GalleryAssignLook::chooser); }}};
static const GalleryRegistrar galleryTodoAssignSummaryScene{GalleryScene{
    u"todo_assign_dialog_summary"_s, QSize(720, 700), [](GalleryStage& stage) { galleryTodoAssign(stage, GalleryAssignLook::summary); }}};
static const GalleryRegistrar galleryTodoAssignConflictScene{GalleryScene{
    u"todo_assign_dialog_conflict"_s, QSize(720, 780), [](GalleryStage& stage) { galleryTodoAssign(stage, GalleryAssignLook::conflict); }}};
// The same look as the chooser scene, at a width of 460 instead of 720.
static const GalleryRegistrar galleryTodoAssignCompactScene{GalleryScene{
    u"todo_assign_dialog_compact"_s, QSize(460, 700), [](GalleryStage& stage) { galleryTodoAssign(stage, GalleryAssignLook::chooser); }}};

static const GalleryRegistrar galleryTodoBarCollapsedScene{
    GalleryScene{u"todo_bar_collapsed"_s, QSize(560, 200), [](GalleryStage& stage) { galleryTodoBar(stage, false); }}};
// The same list as in the collapsed scene, with a taller stage to make room for the open rows.
static const GalleryRegistrar galleryTodoBarOpenScene{
    GalleryScene{u"todo_bar_open"_s, QSize(560, 420), [](GalleryStage& stage) { galleryTodoBar(stage, true); }}};
