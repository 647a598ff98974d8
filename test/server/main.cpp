// The test server as a program of its own, for trying the client by hand and
// for tests and benchmarks that run the client as a separate process.

#include "server/forwardproxy.h"
#include "server/testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QTextStream>

#include <csignal>

using FHC::TestServer::Server;

// Exits with 2 for a bad command line and with 1 when something cannot be started or written.
// Otherwise the result is that of the event loop. Users and server settings are in place before
// the server starts, and the addresses are printed only after everything is listening.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quaystone-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A loopback file server speaking the Quaystone client's dialect."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption httpsOption(QStringLiteral("https"), QStringLiteral("Serve HTTPS with a certificate made at start."));
    const QCommandLineOption certOption(QStringLiteral("write-certificate"), QStringLiteral("Write the certificate (PEM) to this file, to trust it."), QStringLiteral("file"));
    const QCommandLineOption clientCertOption(QStringLiteral("client-certificate"), QStringLiteral("Ask for a TLS client certificate: optional or required."), QStringLiteral("mode"));
    const QCommandLineOption userOption(QStringLiteral("user"),
        QStringLiteral("A user as name:password; may be repeated. The other users find each user in their sharee searches."),
        QStringLiteral("name:password"));
    const QCommandLineOption rootOption(QStringLiteral("root"), QStringLiteral("Keep each user's files in DIR/<user> instead of memory, the app passwords issued (hashed) in DIR/.quaystone-app-passwords, the shares in DIR/.quaystone-shares, and the ETags and file ids, kept for what does not change while the server is stopped, in DIR/.quaystone-etags."), QStringLiteral("dir"));
    const QCommandLineOption controlOption(QStringLiteral("control"), QStringLiteral("Enable the JSON control endpoint under /__control/."));
    const QCommandLineOption noPushOption(QStringLiteral("no-push"), QStringLiteral("Do not offer push notifications."));
    const QCommandLineOption noLogOption(QStringLiteral("no-request-log"), QStringLiteral("Do not keep the request log (for load tests)."));
    const QCommandLineOption asyncOption(QStringLiteral("async-uploads"), QStringLiteral("Finish uploads asynchronously after this many milliseconds."), QStringLiteral("ms"));
    const QCommandLineOption oauthOption(QStringLiteral("oauth-client"), QStringLiteral("Accept only this OAuth2 client, as id:secret."), QStringLiteral("id:secret"));
    const QCommandLineOption proxyOption(QStringLiteral("proxy-port"), QStringLiteral("Also run a forward proxy (plain and CONNECT) on this port of 127.0.0.1; 0: any free port."), QStringLiteral("port"));
    const QCommandLineOption proxyUserOption(QStringLiteral("proxy-user"), QStringLiteral("A proxy user as name:password, asked for with 407; may be repeated."), QStringLiteral("name:password"));
    parser.addOptions({ portOption, httpsOption, certOption, clientCertOption, userOption, rootOption, controlOption, noPushOption, noLogOption, asyncOption, oauthOption, proxyOption, proxyUserOption });
    // Handles --help and unknown options itself by ending the process, so the code below sees only
    // options that were declared.
    parser.process(app);

    QTextStream err(stderr);
    Server::Options options;
    bool ok = false;
    options.port = static_cast<quint16>(parser.value(portOption).toUInt(&ok));
    // Text that is no unsigned number, such as "abc" or "-1", stops here; the default "0" passes
    // and asks for any free port.
    if (!ok) {
        err << "invalid port\n";
        return 2;
    }
    options.https = parser.isSet(httpsOption);
    // Without the option, the default of Server::Options stays. Any other word is refused rather
    // than ignored, so a typing error does not start a server that asks for no certificate.
    if (parser.isSet(clientCertOption)) {
        const QString mode = parser.value(clientCertOption);
        if (mode == QLatin1String("optional"))
            options.clientCertificates = QSslSocket::QueryPeer;
        else if (mode == QLatin1String("required"))
            options.clientCertificates = QSslSocket::VerifyPeer;
        else {
            err << "--client-certificate takes optional or required\n";
            return 2;
        }
    }
    options.mirrorRoot = parser.value(rootOption);
    options.control = parser.isSet(controlOption);
    options.push = !parser.isSet(noPushOption);

    Server server;
    server.log().setEnabled(!parser.isSet(noLogOption));
    // Users share what they own with each other, and share on what they may.
    server.mergeCapabilities(QJsonObject { { QStringLiteral("files_sharing"),
        QJsonObject { { QStringLiteral("api_enabled"), true }, { QStringLiteral("default_permissions"), 31 }, { QStringLiteral("resharing"), true } } } });
    for (const auto &spec : parser.values(userOption)) {
        const int colon = spec.indexOf(QLatin1Char(':'));
        // Refuses both a missing colon (-1) and an empty name (0). The split is at the first
        // colon, so a password may hold more of them: "anna:a:b" is user "anna" with password
        // "a:b", and "anna:" has an empty password.
        if (colon <= 0) {
            err << "--user takes name:password\n";
            return 2;
        }
        const QString name = spec.left(colon);
        server.addUser(name, spec.mid(colon + 1));
        // An account alone is not a share recipient; this entry is what lets the other users find
        // it.
        server.shares().addRecipient({ QStringLiteral("users"), name, name, 0, {}, false });
    }
    if (parser.isSet(oauthOption)) {
        const QString spec = parser.value(oauthOption);
        const int colon = spec.indexOf(QLatin1Char(':'));
        // Without a colon, left(-1) returns the whole text, so "myid" is a client id with an empty
        // secret.
        server.setOAuthClient(spec.left(colon), colon < 0 ? QString() : spec.mid(colon + 1));
    }
    if (parser.isSet(asyncOption))
        server.setAsyncUploads(true, parser.value(asyncOption).toInt());
    // The options are handed over here, so a change to them further down would come too late.
    if (!server.start(options)) {
        err << "cannot start: " << server.errorString() << '\n';
        return 1;
    }
    // Comes after the start because the certificate is made then. The file is closed at the end of
    // this block, before the "listening" line is printed, so whoever waits for that line can read
    // the whole file.
    if (parser.isSet(certOption)) {
        QFile out(parser.value(certOption));
        if (!out.open(QIODevice::WriteOnly) || out.write(server.certificate().certificate.toPem()) < 0) {
            err << "cannot write the certificate\n";
            return 1;
        }
    }
    // Declared outside the condition because it must live as long as the event loop runs. Without
    // --proxy-port it is never told to listen, which the output below checks.
    FHC::TestServer::ForwardProxy proxy;
    if (parser.isSet(proxyOption)) {
        // Proxy users are read only together with --proxy-port; on its own, --proxy-user has no
        // effect and is not even checked for its form. They are added before listening, so no
        // request can arrive while the list is incomplete.
        for (const auto &entry : parser.values(proxyUserOption)) {
            const int colon = entry.indexOf(QLatin1Char(':'));
            if (colon <= 0) {
                err << "--proxy-user takes name:password\n";
                return 2;
            }
            proxy.addUser(entry.left(colon), entry.mid(colon + 1));
        }
        // Each request on standard error, so a person sees what went through.
        QObject::connect(&proxy, &FHC::TestServer::ForwardProxy::requestLogged, [&err](const auto &request) {
            err << "proxy: " << request.method << ' ' << request.target << ' ' << request.status
                << (request.user.isEmpty() ? QString() : QStringLiteral(" as ") + request.user) << '\n';
            // Flushed for each request, as the stream would otherwise hold the text back in its
            // buffer.
            err.flush();
        });
        if (!proxy.listenOnLoopback(static_cast<quint16>(parser.value(proxyOption).toUInt()))) {
            err << "cannot start the proxy: " << proxy.errorString() << '\n';
            return 1;
        }
    }
    // With port 0 this line is how a person or a parent process learns the port that was chosen.
    QTextStream out(stdout);
    out << "Quaystone test server listening on " << server.url().toString() << '\n';
    if (proxy.isListening())
        out << "proxy: http://127.0.0.1:" << proxy.serverPort() << '\n';
    if (options.push)
        out << "push: " << server.pushUrl().toString() << '\n';
    // Needed before exec(), which blocks: the buffered lines would not reach a waiting parent
    // process until the program ends.
    out.flush();

    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
