/*
 * Gives the errors with fixed wording their texts, so the places that throw them pass none.
 */
#include "features/chat/logic/chat_errors.h"

using namespace Qt::StringLiterals;

MirtChatDisposed::MirtChatDisposed() : MirtDisposedError(u"Velkin資料層已關閉"_s) {}

MirtTodoBusy::MirtTodoBusy() : MirtError(u"待辦正在更新，請稍候再試"_s) {}

MirtReactionKindsFull::MirtReactionKindsFull()
    : MirtError(u"每則訊息最多 20 種表情，可以選擇既有的表情"_s) {}
