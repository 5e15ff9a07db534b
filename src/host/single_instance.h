#pragma once

#include <QtCore/QObject>

#include <functional>

class QLocalServer;
class QLocalSocket;

// One running program per user. A second start hands the word "activate" to the running one
// over a local socket in the user's private runtime folder and ends; the running one reads at
// most 16 bytes from a connection and acts only on that exact word (a line of its own).
class SingleInstance final : public QObject {
public:
    enum class Claim { primary, handedOver, unavailable };

    // "velkin-instance" in XDG_RUNTIME_DIR when that is a folder of this user's closed to
    // others, else "instance" in the user's private temporary folder; empty when neither exists.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance, or hands "activate" to the one that runs and answers within
    // 1 s. A socket nobody answers on is stale: it is removed and this process takes its place.
    // Unavailable when no socket can be had (the program then runs on its own).
    Claim claim();

    // Runs on the UI thread for each "activate" a later start hands over.
    void setOnActivate(std::function<void()> onActivate) { _onActivate = std::move(onActivate); }

private:
    void acceptConnections();
    void readWord(QLocalSocket* socket);

    QString _path;
    QLocalServer* _server;
    std::function<void()> _onActivate;
};

// Hands "activate" to the instance listening at `socketPath`; true when it answered in time.
bool mirtHandOverActivation(const QString& socketPath, int timeoutMs);
