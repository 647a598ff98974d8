// Small GETs per second that the loopback test server answers on one core,
// and how long it takes to join the chunks of a large upload on the final
// MOVE (with the checksum check). The server runs on the main thread;
// clients on their own threads use plain blocking sockets with keep-alive,
// so the client side is not the bottleneck.
//
// Run: ./build/bin/benchtestserver [connections=8] [seconds=3] [join MiB=512, 0: none]

#include "server/testserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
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
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using FHC::TestServer::Server;

namespace {
std::atomic<bool> running { true };
std::atomic<long> completed { 0 };
std::atomic<long> failed { 0 };

/// A connection to the server on the loopback; -1 when it cannot be had.
int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void client(quint16 port, const std::string &request)
{
    const int fd = connectTo(port);
    if (fd < 0) {
        ++failed;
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

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/// One request on a connection of its own, the body sent from memory; the status code, or 0.
int exchange(quint16 port, const std::string &head, const QByteArray &body)
{
    const int fd = connectTo(port);
    int status = 0;
    if (fd >= 0) {
        std::string message = head;
        size_t sent = 0;
        bool ok = send(fd, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size());
        while (ok && sent < size_t(body.size())) {
            const ssize_t n = send(fd, body.constData() + sent, size_t(body.size()) - sent, 0);
            ok = n > 0;
            sent += ok ? size_t(n) : 0;
        }
        char answer[512];
        const ssize_t n = ok ? recv(fd, answer, sizeof answer - 1, 0) : -1;
        if (n > 12) {
            answer[n] = 0;
            status = std::atoi(answer + 9);
        }
        close(fd);
    }
    return status;
}

/// Runs `work` on a thread of its own while the server answers on this one.
int whileServing(const std::function<int()> &work)
{
    auto result = std::async(std::launch::async, work);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

/// Uploads `mib` MiB in four chunks, then times the MOVE that joins them and checks their SHA1.
bool joinChunks(Server &server, int mib)
{
    const std::string auth = "Authorization: Basic " + QByteArray("alice:secret").toBase64().toStdString() + "\r\n";
    const std::string directory = "/remote.php/dav/uploads/alice/77";
    const quint16 port = server.port();
    auto head = [&](const char *method, const std::string &path, const std::string &fields, qint64 length) {
        return std::string(method) + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + fields + "Content-Length: " + std::to_string(length)
            + "\r\nConnection: close\r\n\r\n";
    };
    if (whileServing([&] { return exchange(port, head("MKCOL", directory, std::string(), 0), QByteArray()); }) != 201)
        return false;
    QByteArray chunk(mib / 4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
    QCryptographicHash whole(QCryptographicHash::Sha1);
    for (int i = 0; i < 4; ++i) {
        chunk[0] = char(i); // each chunk its own
        whole.addData(chunk);
        const std::string path = directory + "/000000000000000" + std::to_string(i);
        if (whileServing([&] { return exchange(port, head("PUT", path, std::string(), chunk.size()), chunk); }) != 201)
            return false;
    }
    const std::string fields = "Destination: /remote.php/dav/files/alice/joined.bin\r\nFH-Checksum: SHA1:" + whole.result().toHex().toStdString() + "\r\n";
    QElapsedTimer timer;
    timer.start();
    const double cpu0 = cpuSeconds();
    const int status = whileServing([&] { return exchange(port, head("MOVE", directory + "/.file", fields, 0), QByteArray()); });
    const double seconds = timer.elapsed() / 1000.0;
    std::printf("join of %d MiB in 4 chunks on MOVE, SHA1 checked: %.3f s, %.0f MiB/s, cpu %.3f s, status %d\n", mib, seconds, mib / seconds,
        cpuSeconds() - cpu0, status);
    return status == 201;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int connections = argc > 1 ? std::atoi(argv[1]) : 8;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int joinMib = argc > 3 ? std::atoi(argv[3]) : 512;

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
    const bool joined = joinMib <= 0 || joinChunks(server, joinMib);
    std::fflush(stdout);
    std::_Exit(failed.load() == 0 && joined ? 0 : 1);
}
