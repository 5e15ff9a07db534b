/*
 * Builds the composer's attachment choices and turns a chosen one into attachments. The value
 * strings given to the entries are what mirtPickAttachments later compares, so the two must stay
 * in step. The two context menu overloads share one helper, which adds the paste action to the
 * menu Qt makes for the field.
 */
#include "features/chats/composer/mirt_attach_menu.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTextEdit>

using namespace Qt::StringLiterals;

std::vector<MirtMenuEntry> mirtAttachMenuItems(bool desktopMode, bool pasteWanted) {
    std::vector<MirtMenuEntry> out;
    out.push_back(MirtMenuEntry::item(u"attachImage"_s, u"圖片／影片"_s, u"image"_s, u"image_outlined"_s));
    if (!desktopMode) {
        out.push_back(MirtMenuEntry::item(u"attachCamera"_s, u"拍照"_s, u"camera"_s, u"photo_camera"_s));
    }
    if (pasteWanted) {
        out.push_back(MirtMenuEntry::item(u"attachPaste"_s, u"貼上圖片"_s, u"paste"_s, u"content_copy"_s));
    }
    out.push_back(MirtMenuEntry::item(u"attachFile"_s, u"檔案"_s, u"file"_s, u"attach_file"_s));
    return out;
}

QCoro::Task<QList<ChatLocalAttachment>> mirtPickAttachments(std::shared_ptr<MirtAttachmentSource> source,
                                                            QString value) {
    if (value == u"image") {
        // The by-value source stays in the coroutine's frame, so it outlives the wait for the
        // picker.
        auto picking = source->pickImages();
        co_return co_await picking;
    }
    if (value == u"camera") {
        auto taking = source->takePhoto();
        const auto photo = co_await taking;
        co_return photo ? QList<ChatLocalAttachment>{*photo} : QList<ChatLocalAttachment>{};
    }
    auto picking = source->pickFiles();
    co_return co_await picking;
}

namespace {

QMenu* attachAddPaste(QMenu* menu, bool paste, std::function<void()> onPaste) {
    // With the switch off, the standard menu goes back unchanged and onPaste is dropped.
    if (!paste) return menu;
    menu->addSeparator();
    QAction* action = menu->addAction(u"貼上圖片"_s);
    action->setObjectName(u"pasteImageAction"_s);
    // With the menu as context, the connection ends when the menu is deleted, so the captured
    // pointer cannot dangle. The menu is hidden before onPaste runs.
    QObject::connect(action, &QAction::triggered, menu, [menu, onPaste = std::move(onPaste)] {
        menu->hide();
        if (onPaste) onPaste();
    });
    return menu;
}

}  // namespace

QMenu* mirtPasteImageContextMenu(QTextEdit* field, bool paste, std::function<void()> onPaste) {
    return attachAddPaste(field->createStandardContextMenu(), paste, std::move(onPaste));
}

QMenu* mirtPasteImageContextMenu(QLineEdit* field, bool paste, std::function<void()> onPaste) {
    return attachAddPaste(field->createStandardContextMenu(), paste, std::move(onPaste));
}

bool mirtClipboardHasText(const MirtClipboard& clipboard) { return !clipboard.text().isEmpty(); }
