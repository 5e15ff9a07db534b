#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

// One item another program shared: a copy the app may read and delete, in a folder of its own
// directly inside a "mirt_shared" folder.
struct MirtSharedFile {
    QString path;
    std::optional<QString> name;  // none: the last component of the path
    bool operator==(const MirtSharedFile&) const = default;
};

// What one take yields.
struct MirtSharedBatch {
    QList<MirtSharedFile> files;
    int skipped = 0;  // items the platform itself could not take
    bool isEmpty() const { return files.isEmpty() && skipped == 0; }
    bool operator==(const MirtSharedBatch&) const = default;
};

// How shared items reach the app from the operating system.
class MirtSharePlatform {
public:
    virtual ~MirtSharePlatform() = default;
    // Everything waiting, forgotten once returned.
    virtual QCoro::Task<MirtSharedBatch> takePending() = 0;
    // Run whenever new items wait; none to stop.
    virtual void setOnShared(std::function<void()> callback) = 0;
};

// The only platform of this build: nothing is ever shared into the app.
class MirtNoopSharePlatform final : public MirtSharePlatform {
public:
    QCoro::Task<MirtSharedBatch> takePending() override { co_return MirtSharedBatch{}; }
    void setOnShared(std::function<void()>) override {}
};

extern const Provider<std::shared_ptr<MirtSharePlatform>> mirtSharePlatformProvider;

// The app's own folder for shared files; the only place share folders are ever deleted from.
extern const Provider<QString> mirtShareRootProvider;

// Deletes the item folder that holds `filePath`, only when that folder is a real folder (not a
// link) directly inside a folder named "mirt_shared" inside `shareRoot`, all resolved first (links
// and ".."); links inside are removed as links, never followed. Answers whether it deleted.
bool mirtDeleteShareFolder(const QString& filePath, const QString& shareRoot);
