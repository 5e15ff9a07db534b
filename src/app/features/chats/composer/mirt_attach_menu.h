#pragma once

#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/views/mirt_chat_ui_services.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

class QLineEdit;
class QMenu;
class QTextEdit;
class MirtClipboard;

// Where attachments come from: "image" always, "camera" only off the desktop, "paste" when the
// caller asks for it, "file" always; in that order.
std::vector<MirtMenuEntry> mirtAttachMenuItems(bool desktopMode, bool pasteWanted);
// The attachments for a chosen entry: "image" picks pictures, "camera" takes a photo (none when
// cancelled), anything else picks files. Callers handle "paste" themselves.
QCoro::Task<QList<ChatLocalAttachment>> mirtPickAttachments(std::shared_ptr<MirtAttachmentSource> source,
                                                            QString value);
// The field's own context menu, with "貼上圖片" added at its end when the switch is on. The caller
// owns the menu.
QMenu* mirtPasteImageContextMenu(QTextEdit* field, bool paste, std::function<void()> onPaste);
QMenu* mirtPasteImageContextMenu(QLineEdit* field, bool paste, std::function<void()> onPaste);
// Whether the clipboard holds text that is not empty (an image alone is no text).
bool mirtClipboardHasText(const MirtClipboard& clipboard);
