/*
 * Accepts client sockets, reads one request head at a time and either refuses it or turns the
 * connection into a byte relay to a loopback server. readHead() cuts heads out of the buffer,
 * handleHead() checks credentials and target, and then refuse() or openTunnel() answers. Once
 * tunnelling is set, nothing is parsed any more: bytes go straight across in both directions. A
 * 407 is the one refusal that leaves the connection open, so the client can repeat its request
 * with credentials.
 */
#include "server/forwardproxy.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace FHC {
namespace TestServer {

namespace {
    constexpr int maxProxyHeadSize = 64 * 1024;

    // Gives the first field with that name, compared without case. A missing field and an empty
    // one both come back empty, so callers can't tell them apart.
    QByteArray headerValue(const QList<QByteArray> &lines, const QByteArray &name)
    {
        for (const QByteArray &line : lines) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    // These fields concern the hop between client and proxy. handleHead() drops them and writes
    // its own "Connection: close" instead.
    bool isHopHeader(const QByteArray &line)
    {
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        return name == "proxy-authorization" || name == "proxy-connection" || name == "connection"
            || name == "keep-alive";
    }

    // The proxy serves the loopback test servers only; it is no open relay.
    // Names below "localhost." are loopback too (RFC 6761): Qt sends requests
    // for them through an application-wide proxy, which it never does for
    // "localhost" or a loopback address.
    bool isLoopback(const QString &host)
    {
        return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))
            || QHostAddress(host).isLoopback();
    }

    // A name such as "a.localhost" is connected to by address, so the relay does not depend on the
    // system resolver knowing it.
    QString upstreamHost(const QByteArray &host)
    {
        return host.endsWith(".localhost") ? QStringLiteral("127.0.0.1") : QString::fromLatin1(host);
    }
}

// State of one client connection. The lambdas on the client's signals share ownership of it, which
// is why the other methods can work with a plain pointer.
struct ForwardProxy::Connection
{
    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    // Holds bytes received but not yet used: part of a head, or what came behind the head while
    // the upstream is still connecting.
    QByteArray buffer;
    qint64 bodyToSkip = 0; // of a refused request
    bool tunnelling = false;
};

ForwardProxy::ForwardProxy(QObject *parent)
    : QTcpServer(parent)
{
}

bool ForwardProxy::listenOnLoopback(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

void ForwardProxy::addUser(const QString &name, const QString &password)
{
    _users.insert(name, password);
}

int ForwardProxy::count(int status) const
{
    return static_cast<int>(std::count_if(_requests.cbegin(), _requests.cend(),
        [status](const Request &request) { return request.status == status; }));
}

void ForwardProxy::incomingConnection(qintptr socketDescriptor)
{
    auto client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(socketDescriptor)) {
        delete client;
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->client = client;
    // The mode is looked at on every read, because handleHead() can switch the connection to
    // tunnelling between two of them.
    connect(client, &QTcpSocket::readyRead, this, [this, connection] {
        if (connection->tunnelling) {
            // Until the server is reached, the rest waits behind the request's head.
            if (connection->upstream && connection->upstream->state() == QAbstractSocket::ConnectedState)
                connection->upstream->write(connection->client->readAll());
            else
                connection->buffer += connection->client->readAll();
            return;
        }
        connection->buffer += connection->client->readAll();
        readHead(connection.get());
    });
    connect(client, &QTcpSocket::disconnected, this, [connection] {
        if (connection->upstream)
            connection->upstream->disconnectFromHost();
        connection->client->deleteLater();
    });
}

// Loops because one read can bring the rest of a refused body and the next head together. It stops
// when more bytes are needed or when handleHead() has opened a tunnel.
void ForwardProxy::readHead(Connection *connection)
{
    while (!connection->tunnelling) {
        // A refused request's body must go before the search for a head, or its content would be
        // parsed as one. With 10 bytes to skip and 4 in the buffer, 6 are left for the next read.
        if (connection->bodyToSkip > 0) {
            const qint64 skipped = qMin<qint64>(connection->bodyToSkip, connection->buffer.size());
            connection->buffer.remove(0, static_cast<int>(skipped));
            connection->bodyToSkip -= skipped;
            if (connection->bodyToSkip > 0)
                return;
        }
        const int end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (connection->buffer.size() > maxProxyHeadSize)
                connection->client->abort();
            return;
        }
        const QByteArray head = connection->buffer.left(end);
        connection->buffer.remove(0, end + 4);
        handleHead(connection, head);
    }
}

// Each path sets the status and logs the request before it writes an answer or opens a tunnel, so
// the log has the entry by the time the client sees a reply.
void ForwardProxy::handleHead(Connection *connection, const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    const QByteArray authorization = headerValue(lines, "Proxy-Authorization");
    request.hadCredentials = !authorization.isEmpty();

    // Credentials are checked before the target, so an unknown user gets 407 even for a host that
    // would be refused.
    if (!_users.isEmpty() && !authenticate(authorization, &request.user)) {
        request.status = 407;
        logRequest(request);
        // The connection stays open after a 407, so readHead() has to know how much body follows.
        // Without a Content-Length this is 0.
        connection->bodyToSkip = headerValue(lines, "Content-Length").toLongLong();
        refuse(connection, 407, "Proxy Authentication Required", true);
        return;
    }

    if (request.method == "CONNECT") {
        // "localhost:8080" splits into host "localhost" and port 8080. A missing colon, an empty
        // host or a port that is no number gives 400; a host that is not loopback gives 403.
        const int colon = request.target.lastIndexOf(':');
        const QString host = QString::fromLatin1(request.target.left(colon));
        const quint16 port = static_cast<quint16>(request.target.mid(colon + 1).toUInt());
        if (colon <= 0 || port == 0 || !isLoopback(host)) {
            request.status = colon <= 0 || port == 0 ? 400 : 403;
            logRequest(request);
            refuse(connection, request.status, "Refused", false);
            return;
        }
        request.status = 200;
        logRequest(request);
        // The empty first bytes tell openTunnel() that this is a CONNECT. Whatever the client sent
        // behind the head stays in the buffer until the upstream is connected.
        openTunnel(connection, host.toLatin1(), port, QByteArray());
        return;
    }

    const QUrl url(QString::fromLatin1(request.target));
    if (url.scheme() != QLatin1String("http") || !isLoopback(url.host())) {
        request.status = url.scheme() == QLatin1String("http") ? 403 : 400;
        logRequest(request);
        refuse(connection, request.status, "Refused", false);
        return;
    }
    // To the server in origin form, without the proxy's own headers; one
    // request per upstream connection keeps the relay a plain byte pipe.
    QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (path.isEmpty())
        path = "/";
    QByteArray forwarded = request.method + ' ' + path + ' ' + requestLine.value(2, "HTTP/1.1") + "\r\n";
    for (const QByteArray &line : qAsConst(lines)) {
        if (!line.isEmpty() && !isHopHeader(line))
            forwarded += line + "\r\n";
    }
    forwarded += "Connection: close\r\n\r\n";
    // Looked up in the rebuilt head before body bytes are added, so a body that mentions the field
    // does not count.
    request.forwardedProxyAuthorization = forwarded.toLower().contains("proxy-authorization");
    request.status = 200;
    logRequest(request);
    // Body bytes that came with the head travel along; the rest follows through the tunnel. A URL
    // without a port means 80.
    openTunnel(connection, url.host().toLatin1(), static_cast<quint16>(url.port(80)), forwarded + connection->buffer);
    connection->buffer.clear();
}

bool ForwardProxy::authenticate(const QByteArray &header, QString *user) const
{
    if (!header.startsWith("Basic "))
        return false;
    const QString pair = QString::fromUtf8(QByteArray::fromBase64(header.mid(6).trimmed()));
    // Split at the first colon, so a password may contain more of them: "ann:a:b" is user "ann"
    // with password "a:b". An empty name is refused.
    const int colon = pair.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QString name = pair.left(colon);
    if (!_users.contains(name) || _users.value(name) != pair.mid(colon + 1))
        return false;
    *user = name;
    return true;
}

void ForwardProxy::refuse(Connection *connection, int status, const QByteArray &reason, bool askCredentials)
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (askCredentials)
        answer += "Proxy-Authenticate: Basic realm=\"" + _realm.toUtf8() + "\"\r\n";
    answer += "Content-Length: 0\r\n";
    if (!askCredentials)
        answer += "Connection: close\r\n";
    answer += "\r\n";
    connection->client->write(answer);
    // Data already written is still sent before the socket closes.
    if (!askCredentials)
        connection->client->disconnectFromHost();
}

// Connects to the server and wires both sockets together. Closing either side closes the other.
void ForwardProxy::openTunnel(Connection *connection, const QByteArray &host, quint16 port, const QByteArray &firstBytes)
{
    connection->tunnelling = true;
    // As a child of the client socket, the upstream is deleted along with it.
    auto upstream = new QTcpSocket(connection->client);
    connection->upstream = upstream;
    const bool isConnect = firstBytes.isEmpty();
    QTcpSocket *client = connection->client;
    // Tells a failed connect from an error after the relay began. Only the first may be answered
    // with 502; later on, that text would land in the middle of the server's data.
    auto reached = std::make_shared<bool>(false);
    connect(upstream, &QTcpSocket::connected, this, [client, upstream, isConnect, firstBytes, connection, reached] {
        *reached = true;
        // The client of a CONNECT waits for this line before it treats the connection as a tunnel.
        // For a plain request the server's own answer is the first thing it gets.
        if (isConnect)
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        upstream->write(firstBytes + connection->buffer);
        connection->buffer.clear();
    });
    connect(upstream, &QTcpSocket::readyRead, this, [client, upstream] { client->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, this, [client] { client->disconnectFromHost(); });
    connect(upstream, &QAbstractSocket::errorOccurred, this, [client, reached](QAbstractSocket::SocketError) {
        if (!*reached && client->state() == QAbstractSocket::ConnectedState) {
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
        }
    });
    upstream->connectToHost(upstreamHost(host), port);
}

void ForwardProxy::logRequest(const Request &request)
{
    // Appended before the signal, so a slot already finds the request in requests().
    _requests.append(request);
    emit requestLogged(request);
}

} // namespace TestServer
} // namespace FHC
