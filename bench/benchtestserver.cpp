// Small GETs per second that the loopback test server answers on one core.
// The server runs on the main thread; clients on their own threads use plain
// blocking sockets with keep-alive, so the client side is not the bottleneck.
//
// Run: ./build/bin/benchtestserver [connections=8] [seconds=3]

#include "server/testserver.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using FHC::TestServer::Server;

namespace {
std::atomic<bool> running { true };
std::atomic<long> completed { 0 };
std::atomic<long> failed { 0 };

void client(quint16 port, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ++failed;
        close(fd);
        return;
    }
    std::string buffer;
    char chunk[16384];
    while (running) {
        if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            break;
        // One whole answer: head, then Content-Length bytes.
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                goto done;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        {
            const size_t lengthAt = buffer.find("Content-Length: ");
            const size_t length = lengthAt < headEnd ? std::stoul(buffer.substr(lengthAt + 16)) : 0;
            while (buffer.size() < headEnd + 4 + length) {
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    goto done;
                buffer.append(chunk, static_cast<size_t>(n));
            }
            if (buffer.compare(0, 12, "HTTP/1.1 200") == 0)
                ++completed;
            else
                ++failed;
            buffer.erase(0, headEnd + 4 + length);
        }
    }
done:
    close(fd);
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int connections = argc > 1 ? std::atoi(argv[1]) : 8;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;

    Server server;
    server.log().setEnabled(false);
    server.http().setHashBodies(false);
    Server::Options options;
    options.push = false;
    if (!server.start(options)) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    server.createFile(QStringLiteral("alice"), QStringLiteral("/small.txt"), QByteArray(100, 'x'));
    const std::string request = "GET /remote.php/dav/files/alice/small.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
        + QByteArray("alice:secret").toBase64().toStdString() + "\r\n\r\n";

    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < connections; ++i)
        clients.emplace_back(client, server.port(), request);
    QTimer::singleShot(seconds * 1000, &app, [] {
        running = false;
        QCoreApplication::quit();
    });
    app.exec();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Answer the last requests so the blocking clients return.
    std::thread([&] { for (auto &c : clients) c.join(); }).detach();
    QTimer::singleShot(0, [] {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::printf("%d connections, %.1f s: %ld small GETs answered, %.0f per second, %ld failed\n", connections, elapsed,
        completed.load(), completed.load() / elapsed, failed.load());
    std::fflush(stdout);
    std::_Exit(failed.load() == 0 ? 0 : 1);
}
