#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace FHC {
namespace TestServer {

class HttpConnection;

/**
 * An event-driven HTTP/1.1 server on 127.0.0.1: keep-alive, pipelined requests
 * answered in order, Content-Length and chunked request bodies, streamed
 * response bodies, and optionally TLS.
 */
class HttpServer : public QTcpServer
{
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(HttpRequest &)>;
    // A request body cut short on purpose: once `afterBytes` of it have
    // arrived, the connection closes, or `answer` goes out at once while the
    // rest of the body is read and dropped.
    struct BodyInterruption
    {
        qint64 afterBytes = 0;
        std::optional<HttpResponse> answer;
        std::function<void(HttpRequest &)> acted; // told with the body as far as it came
    };
    // Asked once per request, when its head has arrived.
    using BodyInterrupter = std::function<std::optional<BodyInterruption>(HttpRequest &)>;
    // Told when an answer ends: when its first and last bytes went to the
    // socket (clockNs(); -1: none did, the connection ended first), and how
    // many bytes of its body did.
    using AnswerObserver = std::function<void(const HttpRequest &, qint64 firstByteNs, qint64 lastByteNs, qint64 bodyBytes)>;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    void setHandler(Handler handler) { _handler = std::move(handler); }
    void setAnswerObserver(AnswerObserver observer) { _answerObserver = std::move(observer); }
    void setBodyInterrupter(BodyInterrupter interrupter) { _bodyInterrupter = std::move(interrupter); }
    // Serves TLS with this certificate; without one the server speaks plain HTTP.
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    // QSslSocket::VerifyNone (default), QueryPeer (client certificate optional) or VerifyPeer (required).
    void setClientCertificateMode(QSslSocket::PeerVerifyMode mode, const QList<QSslCertificate> &trusted = {});
    void setSessionTickets(bool enabled) { _sessionTickets = enabled; }
    void setSpoolDirectory(const QString &dir) { _spoolDir = dir; }
    void setHashBodies(bool on) { _hashBodies = on; }
    bool isSecure() const { return !_certificate.isNull(); }

    bool listenOnLoopback(quint16 port = 0);

    // Used by connections.
    HttpResponse handle(HttpRequest &request);
    std::optional<BodyInterruption> bodyInterruption(HttpRequest &head)
    {
        return _bodyInterrupter ? _bodyInterrupter(head) : std::nullopt;
    }
    QString spoolDirectory() const { return _spoolDir; }
    bool hashBodies() const { return _hashBodies; }
    int openConnections() const { return _connections; }
    void requestStarted()
    {
        ++_inFlight;
        _peakInFlight = qMax(_peakInFlight, _inFlight);
    }
    void requestFinished() { --_inFlight; }
    void answerEnded(const HttpRequest &request, qint64 firstByteNs, qint64 lastByteNs, qint64 bodyBytes)
    {
        if (_answerObserver)
            _answerObserver(request, firstByteNs, lastByteNs, bodyBytes);
    }

    // Requests received in full and not yet answered in full.
    int requestsInFlight() const { return _inFlight; }
    int peakRequestsInFlight() const { return _peakInFlight; }
    void resetPeakRequestsInFlight() { _peakInFlight = _inFlight; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Handler _handler;
    AnswerObserver _answerObserver;
    BodyInterrupter _bodyInterrupter;
    QSslCertificate _certificate;
    QSslKey _key;
    QSslSocket::PeerVerifyMode _peerVerifyMode = QSslSocket::VerifyNone;
    QList<QSslCertificate> _trustedClientCertificates;
    bool _sessionTickets = true;
    QString _spoolDir;
    bool _hashBodies = true;
    int _connections = 0;
    int _inFlight = 0;
    int _peakInFlight = 0;
    quint64 _nextConnectionId = 1;
};

} // namespace TestServer
} // namespace FHC
