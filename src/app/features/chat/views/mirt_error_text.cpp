/*
 * Turns exceptions into the short texts a user reads and shows them, or plain messages, on the
 * snack bar host nearest to a widget. Errors whose message is meant for display pass it through,
 * known conditions get fixed sentences, and the rest reads as a general request to try again.
 */
#include "features/chat/views/mirt_error_text.h"

#include "core/network/api_error.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/search/chat_search.h"
#include "features/chat/models/mirt_sticker.h"

#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

// Compares the dynamic type, so a subclass does not match, unlike with dynamic_cast.
template <class T>
bool errorIsExactly(const std::exception& error) {
    return typeid(error) == typeid(T);
}

}  // namespace

QString mirtErrorText(const std::exception& error) {
    if (errorIsExactly<ChatSendRejected>(error) || errorIsExactly<ChatSendFailed>(error) ||
        errorIsExactly<MirtUploadRejected>(error) || errorIsExactly<MirtTodoConflict>(error)) {
        // The cast is unchecked: a type added to this list must derive from MirtError.
        return static_cast<const MirtError&>(error).message();
    }
    if (errorIsExactly<MirtTodoBusy>(error)) return u"待辦正在更新，請稍候再試"_s;
    if (errorIsExactly<MirtStickerNotLoadedError>(error)) return u"我的貼圖尚未載入完成，請稍後再試"_s;
    // Subclasses of ApiError count too, and an empty message gets a fixed sentence.
    if (const auto* api = dynamic_cast<const ApiError*>(&error)) {
        return api->message().isEmpty() ? u"連線失敗，請稍後再試"_s : api->message();
    }
    // The bad-state family: raised only where no session or chat repository exists.
    if (dynamic_cast<const MirtSearchUnavailable*>(&error) ||
        dynamic_cast<const MirtDisposedError*>(&error)) {
        return u"尚未登入"_s;
    }
    return u"請稍後再試"_s;
}

QString mirtErrorText(const std::exception_ptr& error) {
    if (!error) return u"請稍後再試"_s;
    try {
        // Rethrowing is how the object behind the pointer is reached; its text is taken while the
        // handler keeps it alive.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return mirtErrorText(e);
    } catch (...) {
        // Anything that is no exception object reads like an unknown failure.
        return u"請稍後再試"_s;
    }
}

void showMirtErrorOn(const QPointer<MirtSnackBarHost>& host, const QString& title,
                     const std::exception_ptr& error) {
    // A QPointer turns null when the host is destroyed, so a caller may fetch the host before an
    // await and use it afterwards.
    if (!host) return;
    host->show(MirtSnackBarSpec(title + u"失敗："_s + mirtErrorText(error), true),
               MirtSnackBarMode::replace);
}

void showMirtError(QWidget* context, const QString& title, const std::exception_ptr& error) {
    if (!context) return;
    // A missing host needs no test here, as the callee ignores null.
    showMirtErrorOn(MirtSnackBarHost::nearest(context), title, error);
}

void showMirtMessage(QWidget* context, const QString& text) {
    if (!context) return;
    if (auto* host = MirtSnackBarHost::nearest(context)) {
        host->show(MirtSnackBarSpec(text), MirtSnackBarMode::replace);
    }
}

void showMirtToast(QWidget* context, const QString& text) {
    if (!context) return;
    if (auto* host = MirtSnackBarHost::nearest(context)) host->show(MirtSnackBarSpec(text), MirtSnackBarMode::queue);
}
