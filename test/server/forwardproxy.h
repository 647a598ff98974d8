#pragma once

#include <QHash>
#include <QList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace FHC {
namespace TestServer {

/**
 * A forward HTTP proxy on 127.0.0.1: plain requests in absolute form and
 * CONNECT tunnels. With users added it asks for Basic proxy authentication
 * (407) and lets through only requests that carry a known user's password.
 * Every request head is logged, refused ones included.
 */
class ForwardProxy : public QTcpServer
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: an absolute URL, or host:port for CONNECT
        QString user; // the proxy user it authenticated as; empty: none
        bool hadCredentials = false; // it carried a Proxy-Authorization header
        int status = 0; // 407, 502, or 200 once passed on
        bool forwardedProxyAuthorization = false; // the header reached the server (never should)
    };

    explicit ForwardProxy(QObject *parent = nullptr);

    bool listenOnLoopback(quint16 port = 0);
    QString hostName() const { return QStringLiteral("127.0.0.1"); }

    /// A user the proxy accepts; without any, it asks nobody.
    void addUser(const QString &name, const QString &password);
    void setRealm(const QString &realm) { _realm = realm; }

    const QList<Request> &requests() const { return _requests; }
    int count(int status) const;
    void clearLog() { _requests.clear(); }

signals:
    void requestLogged(const FHC::TestServer::ForwardProxy::Request &request);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Connection;
    void readHead(Connection *connection);
    void handleHead(Connection *connection, const QByteArray &head);
    bool authenticate(const QByteArray &header, QString *user) const;
    void refuse(Connection *connection, int status, const QByteArray &reason, bool askCredentials);
    void openTunnel(Connection *connection, const QByteArray &host, quint16 port, const QByteArray &firstBytes);
    void logRequest(const Request &request);

    QHash<QString, QString> _users;
    QString _realm = QStringLiteral("Quaystone test proxy");
    QList<Request> _requests;
};

} // namespace TestServer
} // namespace FHC
