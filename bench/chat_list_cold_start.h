#pragma once

// What the chat list's cold-start benchmarks and their measured process share: the sizes, the
// stored token, the container overrides of the measured path and the watch for the first paint
// that shows the rows.

#include "bench_container.h"
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"

#include <QtWidgets/QAbstractItemView>

#include <memory>
#include <vector>

namespace coldstart {

using namespace Qt::StringLiterals;

constexpr int kRooms = 500;
constexpr int kPerRoom = 100;
constexpr qint64 kMe = 1;
constexpr int kWidth = 400;
constexpr int kHeight = 720;

// Notes the first paint of its target's viewport that shows at least rows rows.
class PaintWatch final : public QObject {
public:
    PaintWatch(QAbstractItemView* view, int rows) : _view(view), _rows(rows) {}
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == _view->viewport() && _view->model() &&
            _view->model()->rowCount() >= _rows)
            painted = true;
        return false;
    }

private:
    QAbstractItemView* _view;
    int _rows;
};

// The measured path's container: a stored token, preferences in memory, the account answered by
// base, a socket that never connects and the user's database in cacheDir.
inline std::vector<ProviderOverride> overrides(const QUrl& base, const QString& cacheDir) {
    return benchOverrides(base, u"tok"_s, cacheDir, false);
}

}  // namespace coldstart
