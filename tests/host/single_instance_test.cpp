#include "host/single_instance.h"
#include "support/await.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// What a connection to the running instance got back: its answer, once the instance closed it.
QByteArray instanceReplyTo(const QString& path, const QByteArray& sent) {
    QLocalSocket client;
    client.connectToServer(path);
    QByteArray reply;
    QObject::connect(&client, &QLocalSocket::readyRead, [&] { reply += client.readAll(); });
    if (!waitUntil([&] { return client.state() == QLocalSocket::ConnectedState; })) return "<no connection>";
    client.write(sent);
    // The instance closes every connection once it has judged the word.
    if (!waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; })) return "<still open>";
    return reply + client.readAll();
}

// Only the exact word, within 16 bytes, activates; anything else is dropped unanswered.
TEST(SingleInstance, ActsOnlyOnTheExactWord) {
    QTemporaryDir dir;
    const QString path = dir.path() + u"/velkin-instance"_s;
    SingleInstance running(path);
    int activations = 0;
    running.setOnActivate([&] { ++activations; });
    ASSERT_EQ(running.claim(), SingleInstance::Claim::primary);

    // Each ends its line or fills the 16 bytes, so each is judged at once.
    const QList<QByteArray> refused = {"activatex\n", "activate\nactivate\n", "Activate\n", " activate\n",
                                       QByteArray(40, 'a'), "activate\r\n", QByteArray("activate\0\n", 10)};
    for (const auto& word : refused) {
        SCOPED_TRACE(word.toStdString());
        EXPECT_EQ(instanceReplyTo(path, word), "");
    }
    EXPECT_EQ(activations, 0);

    EXPECT_EQ(instanceReplyTo(path, "activate\n"), "ok\n");
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, ASecondClaimHandsOverAndAStaleOneTakesThePlace) {
    QTemporaryDir dir;
    const QString path = dir.path() + u"/velkin-instance"_s;
    {
        // What a program killed while running leaves: a socket file nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(mirtHandOverActivation(path, 1000));  // refused at once
    SingleInstance next(path);
    EXPECT_EQ(next.claim(), SingleInstance::Claim::primary);
    int activations = 0;
    next.setOnActivate([&] { ++activations; });
    EXPECT_EQ(instanceReplyTo(path, "activate\n"), "ok\n");
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(SingleInstance(u""_s).claim(), SingleInstance::Claim::unavailable);
}

}  // namespace
