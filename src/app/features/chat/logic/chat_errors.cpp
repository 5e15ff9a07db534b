#include "features/chat/logic/chat_errors.h"

using namespace Qt::StringLiterals;

MirtChatDisposed::MirtChatDisposed() : MirtDisposedError(u"Velkin資料層已關閉"_s) {}

MirtTodoBusy::MirtTodoBusy() : MirtError(u"待辦正在更新，請稍候再試"_s) {}
