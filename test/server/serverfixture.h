#pragma once

// What the WebDAV self-tests share: a started server with the user alice and
// a client logged in as her.

#include "server/testclient.h"
#include "server/testserver.h"

#include <QUrl>

#include <memory>

class ServerFixture
{
protected:
    std::unique_ptr<FHC::TestServer::Server> _server;
    std::unique_ptr<TestClient> _client;
    const QString alice = QStringLiteral("alice");

    // alice's password is "pw"; false when the server did not start.
    bool startServerWithAlice(const QString &displayName = QString(), const FHC::TestServer::Server::Options &options = {})
    {
        _server = std::make_unique<FHC::TestServer::Server>();
        if (!_server->start(options))
            return false;
        _server->addUser(alice, QStringLiteral("pw"), displayName);
        _client = std::make_unique<TestClient>();
        _client->setBasic(alice, QStringLiteral("pw"));
        return true;
    }
    void stopServer()
    {
        _client.reset();
        _server.reset();
    }

    QUrl at(const QString &path) const
    {
        QUrl u = _server->url();
        u.setPath(path);
        return u;
    }
    QUrl dav(const QString &path) const { return at(QStringLiteral("/remote.php/dav/files/alice") + path); }
};
