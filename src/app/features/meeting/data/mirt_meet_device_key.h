#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

// "^[0-9a-f]{32}$": 16 random bytes in lower-case hexadecimal.
extern const QString mirtMeetDeviceKeyRe;

// A new key from 16 draws of 0 … 255 (the system's secure source when none is given).
QString mirtMeetNewDeviceKey(const std::function<int()>& drawByte = {});

// Where the key is kept.
class MirtMeetDeviceKeyStore {
public:
    virtual ~MirtMeetDeviceKeyStore() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<void> write(QString key) = 0;
};

// The preference "mirt_meet_device".
class MirtMeetDeviceKeyPrefs final : public MirtMeetDeviceKeyStore {
public:
    static inline const QString key = QStringLiteral("mirt_meet_device");
    explicit MirtMeetDeviceKeyPrefs(std::shared_ptr<PreferencesStore> store) : _store(std::move(store)) {}
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString key) override;

private:
    std::shared_ptr<PreferencesStore> _store;
};

// This installation's stable key, sent with meeting joins. Read from the store at most once per
// run; concurrent callers share one load. A stored text of another shape is replaced and
// written; when the store cannot be read, a key for this run only is used and not written.
// Never fails.
class MirtMeetDeviceKey {
public:
    explicit MirtMeetDeviceKey(std::shared_ptr<MirtMeetDeviceKeyStore> store);
    QCoro::Task<QString> get();

    struct State;

private:
    std::shared_ptr<State> _s;
};
