// The my-to-dos page (its groups, the empty open part, a failed first load) and the
// message-to-task dialog (loading, a board chosen, a failed board load).
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/todos/mirt_message_to_task_dialog.h"
#include "features/todos/my_todos_screen.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The value is copied into the listen callback and sent when a listener attaches, so it is not
// added before anyone is there to receive it. Nothing here sends a second value or closes the
// stream, so whatever reads it stays on this one value.
template <class T>
Stream<T> galleryMyTodoStream(T value) {
    StreamController<T> controller;
    controller.setOnListen([value](auto send) { send(value); });
    return controller.stream();
}

// An assignee counts as done by having a doneAt at all; when `done` is false the field is left
// unset rather than given an empty string.
MirtTodoAssignee galleryMyTodoAssignee(qint64 id, QString name, bool done = false) {
    MirtTodoAssignee a;
    a.id = id;
    a.name = std::move(name);
    if (done) a.doneAt = u"2026-03-03T08:00:00.000Z"_s;
    return a;
}

// The task's own doneAt and those of its assignees are independent inputs, and nothing here
// derives one from the other. A caller has to keep them consistent with the mode: under `all`, a
// task with one assignee still open should be passed std::nullopt.
MirtMessageView galleryMyTodo(qint64 id, qint64 room, QString sender, QString text, std::optional<QString> doneAt,
                              QList<MirtTodoAssignee> assignees = {}, MirtTodoDoneMode mode = MirtTodoDoneMode::any,
                              qint64 setBy = 2) {
    MirtMessageView m;
    m.id = QString::number(id);
    m.roomId = room;
    m.senderId = setBy;
    m.senderName = std::move(sender);
    m.text = std::move(text);
    m.createdAt = u"2026-03-02T09:00:00.000Z"_s;
    MirtTodoView t;
    t.setAt = m.createdAt;
    t.setBy = setBy;
    t.doneAt = std::move(doneAt);
    t.assignees = std::move(assignees);
    t.doneMode = mode;
    // The view is copied into the message here, so every field of `t` has to be set before this
    // line.
    m.todo = t;
    m.todoVer = 1;
    return m;
}

// Signed out as far as the page knows (no loads), with a list already held as loaded.
std::shared_ptr<ProviderContainer> galleryMyTodosContainer(MirtMyTodosState state) {
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    // A real client over default settings, so code that asks for one gets an object even though
    // the scene has no server behind it.
    o.push_back(apiClientProvider.overrideWith(
        [](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, MirtClock::system()); }));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    // The state is captured by copy because the container keeps this callback after the function
    // has returned.
    o.push_back(mirtMyTodosProvider.overrideWith([state](Ref) { return galleryMyTodoStream(state); }));
    // The room list is empty, so the room names for this page have to come from the state's own
    // roomNames.
    o.push_back(mirtRoomsProvider.overrideWith([](Ref) { return galleryMyTodoStream(QList<MirtRoomView>{}); }));
    // An empty set means that no to-do is shown in the middle of being changed.
    o.push_back(mirtTodoBusyProvider.overrideWith([](Ref) { return galleryMyTodoStream(QSet<QString>{}); }));
    return std::make_shared<ProviderContainer>(std::move(o));
}

// Without the open items the two done ones are still added, so the `empty` look is a page whose
// open part is empty, not a page with nothing on it.
MirtMyTodosState galleryMyTodosState(bool withOpen) {
    MirtMyTodosState s;
    // Marks the list as the result of a finished load. The failed look passes a default state
    // instead and does not set this.
    s.loaded = true;
    // The keys have to cover the room ids given to the items below: room 1 holds 11 and 14, room 2
    // holds 12 and 15, and room 3 holds 13.
    s.roomNames = {{1, u"產品設計組"_s}, {2, u"行銷企劃"_s}, {3, u"林雅婷"_s}};
    // Nobody is signed in here, so "mine" reads the assignees of id 0 as none of them.
    if (withOpen) {
        // One of the two assignees is done, but the mode is `all`, so the task itself stays open
        // and its doneAt is std::nullopt.
        s.items << galleryMyTodo(11, 1, u"林雅婷"_s, u"週五前把首頁設計稿定稿，並同步給前端；記得附上各尺寸的標註與切圖"_s,
                                 std::nullopt, {galleryMyTodoAssignee(2, u"王小明"_s), galleryMyTodoAssignee(3, u"陳怡君"_s, true)},
                                 MirtTodoDoneMode::all);
        s.items << galleryMyTodo(12, 2, u"王小明"_s, u"整理客戶回饋，列出下一版的優先順序"_s, std::nullopt,
                                 {galleryMyTodoAssignee(1, u"林雅婷"_s)});
        // Open with no assignees at all, next to one item with two and one with a single assignee.
        s.items << galleryMyTodo(13, 3, u"林雅婷"_s, u"預訂三樓會議室"_s, std::nullopt);
    }
    // Both levels are done here: the only assignee has a doneAt and so has the task.
    s.items << galleryMyTodo(14, 1, u"陳怡君"_s, u"寄出尾牙邀請函"_s, u"2026-03-03T10:00:00.000Z"_s,
                             {galleryMyTodoAssignee(3, u"陳怡君"_s, true)});
    // Done without any assignee, so only the task's own doneAt puts it among the done items. It is
    // one day later than item 14, which gives the two different completion times.
    s.items << galleryMyTodo(15, 2, u"王小明"_s, u"更新官網的價格頁"_s, u"2026-03-04T10:00:00.000Z"_s);
    return s;
}

enum class GalleryMyTodosLook { groups, empty, failed };

// The look decides two things: which state the container is built from, and what is done to the
// finished screen afterwards.
void galleryMyTodos(GalleryStage& stage, GalleryMyTodosLook look) {
    MirtMyTodosState state = look == GalleryMyTodosLook::failed ? MirtMyTodosState{}
                                                                 : galleryMyTodosState(look == GalleryMyTodosLook::groups);
    auto container = galleryMyTodosContainer(state);
    // The screen is given the container itself and not a share of its ownership. Without this
    // entry the last shared pointer would go when the function returns, while the screen is still
    // in use.
    stage.keep.push_back(container);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new MyTodosScreen(*container, {});
    layout->addWidget(screen);
    if (look == GalleryMyTodosLook::groups) {
        // The done group opened, as after a tap on its header.
        QMetaObject::invokeMethod(screen, [screen] {
            // The header is looked up by object name, so this string has to follow any renaming in
            // the screen. The call is queued, so it runs from the event loop after the scene has
            // been built, and it is dropped if the screen is destroyed first.
            auto* header = screen->findChild<QWidget*>(u"myTodosDoneToggle"_s);
            const QPointF at(10, 10);
            QMouseEvent release(QEvent::MouseButtonRelease, at, header->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            // sendEvent delivers before it returns and takes no ownership, which is why the event
            // can live on the stack. With postEvent it would have to be allocated on the heap.
            QCoreApplication::sendEvent(header, &release);
        }, Qt::QueuedConnection);
    }
    if (look == GalleryMyTodosLook::failed) {
        // The look a failed first load leaves (the gallery has no server to fail).
        screen->findChild<QWidget*>(u"myTodosFailed"_s)->show();
        // The spinner has to be hidden by hand as well, because only the widgets are switched here
        // and the page's state is left as it was given.
        screen->findChild<MirtSpinner*>(u"myTodosLoading"_s)->hide();
    }
}

// The task dialog: boards from a board list that never answers (loading), or a board chosen.
enum class GalleryToTaskLook { loading, chosen, error };

// Unlike the container of the to-dos page, this one replaces no streams. What the dialog shows
// comes from its own load or from the state handed to preview().
std::shared_ptr<ProviderContainer> galleryToTaskContainer() {
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(apiClientProvider.overrideWith(
        [](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, MirtClock::system()); }));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    return std::make_shared<ProviderContainer>(std::move(o));
}

void galleryToTask(GalleryStage& stage, GalleryToTaskLook look) {
    auto container = galleryToTaskContainer();
    stage.keep.push_back(container);
    // The root is shown before the dialog is created, so the dialog opens over a parent that is
    // already visible.
    stage.root->show();
    MirtMessageView m;
    m.id = u"77"_s;
    m.roomId = 1;
    m.senderName = u"林雅婷"_s;
    m.text = u"首頁改版：請依附件的設計稿調整導覽列與頁尾\n細節見討論串"_s;
    // Gives two attachments, ids 1 and 2, named design-1.png and design-2.png.
    for (int i = 0; i < 2; ++i) {
        MirtFileRef f;
        f.id = QString::number(i + 1);
        f.name = u"design-%1.png"_s.arg(i + 1);
        m.files << f;
    }
    auto* dialog = new MirtMessageToTaskDialog(stage.root, *container, m, std::nullopt, nullptr);
    // Waiting for an answer here would block the scene, since nobody answers the dialog. The task
    // is started and left running while the function goes on.
    mirtSpawn(dialog->ask());
    if (look == GalleryToTaskLook::error) return;  // signed out here: the board list fails
    // What a server would bring (the gallery has none).
    MirtMessageToTaskState state;
    state.boardsLoading = look == GalleryToTaskLook::loading;
    if (look == GalleryToTaskLook::chosen) {
        // The chosen ids below have to exist in these lists: board 1 is one of the boards, group
        // 11 one of the groups, and assignee 2 one of the members.
        state.boards = {{1, u"開發看板"_s}, {3, u"設計看板"_s}};
        state.boardId = 1;
        state.groups = {{11, u"待辦"_s}, {12, u"進行中"_s}};
        state.groupId = 11;
        // Member 4 has no name, so the dialog also has to cope with a member known only by id.
        state.members = {{1, u"林雅婷"_s}, {2, u"王小明"_s}, {4, std::nullopt}};
        state.assignees = {2};
    }
    // Queued so that the state is applied from the event loop, after ask() has been started and
    // this function has returned. The state is captured by copy because the local one is gone by
    // then.
    QMetaObject::invokeMethod(dialog, [dialog, state] { dialog->preview(state); }, Qt::QueuedConnection);
}

}  // namespace

// These registrars are constructed during static initialisation. The lambda only does its work
// later, when it is called with a stage, so no widget is created before the application exists.
static const GalleryRegistrar galleryMyTodosGroupsScene{GalleryScene{
    u"my_todos_groups"_s, QSize(520, 720), [](GalleryStage& stage) { galleryMyTodos(stage, GalleryMyTodosLook::groups); }}};
static const GalleryRegistrar galleryMyTodosEmptyScene{GalleryScene{
    u"my_todos_empty"_s, QSize(520, 560), [](GalleryStage& stage) { galleryMyTodos(stage, GalleryMyTodosLook::empty); }}};
static const GalleryRegistrar galleryMyTodosFailedScene{GalleryScene{
    u"my_todos_failed"_s, QSize(520, 480), [](GalleryStage& stage) { galleryMyTodos(stage, GalleryMyTodosLook::failed); }}};
static const GalleryRegistrar galleryToTaskLoadingScene{GalleryScene{
    u"to_task_dialog_loading"_s, QSize(640, 640), [](GalleryStage& stage) { galleryToTask(stage, GalleryToTaskLook::loading); }}};
static const GalleryRegistrar galleryToTaskChosenScene{GalleryScene{
    u"to_task_dialog_board"_s, QSize(640, 720), [](GalleryStage& stage) { galleryToTask(stage, GalleryToTaskLook::chosen); }}};
static const GalleryRegistrar galleryToTaskErrorScene{GalleryScene{
    u"to_task_dialog_error"_s, QSize(640, 560), [](GalleryStage& stage) { galleryToTask(stage, GalleryToTaskLook::error); }}};
