/*
 * Sorts caught errors by type and passes on to the fault report those that are not in the list of
 * shown ones.
 */
#include "features/chat/logic/chat_error_report.h"

#include "features/chat/logic/chat_errors.h"
#include "features/chat/models/mirt_sticker.h"
#include "foundation/async/spawn.h"

using namespace Qt::StringLiterals;

bool mirtChatErrorIsShown(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered first, as not shown.
    if (!error) return false;
    try {
        // Rethrowing is how the stored type is recovered; classes derived from a listed one match
        // too.
        std::rethrow_exception(error);
    } catch (const ChatSendFailed&) {
        return true;
    } catch (const ChatSendRejected&) {
        return true;
    } catch (const MirtTodoBusy&) {
        return true;
    } catch (const MirtChatDisposed&) {
        return true;
    } catch (const MirtTodoConflict&) {
        return true;
    } catch (const MirtUploadRejected&) {
        return true;
    } catch (const MirtStickerNotLoadedError&) {
        return true;
    } catch (...) {
        return false;
    }
}

void reportChatError(std::exception_ptr error, const QString& stackTrace, const QString& reason) {
    if (mirtChatErrorIsShown(error)) return;
    mirtReportCaught(std::move(error), stackTrace, reason);
}
