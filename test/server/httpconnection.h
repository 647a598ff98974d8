#pragma once

#include "server/httprequest.h"
#include "server/httpresponse.h"
#include "server/httpserver.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace FHC {
namespace TestServer {

class HttpServer;

/**
 * One client connection: reads requests one after another, hands each to the
 * server once its body is complete, and writes the answer before reading on.
 * While an answer is being written the socket is not read, so a client that
 * pipelines uploads is held back by TCP rather than by our memory.
 */
class HttpConnection : public QObject
{
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpServer *server, quint64 id);
    ~HttpConnection() override;

private slots:
    void slotReadyRead();
    void slotBytesWritten();
    void slotDisconnected();

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, ChunkTrailer, Responding, Draining, Closed };

    void process();
    void processRequests();
    bool parseHead(int headEnd);
    bool consumeBody();
    bool consumeChunked();
    bool appendBody(const char *data, qint64 size);
    qint64 bodyAllowance() const;
    bool interruptBodyIfDue();
    void drainBody();
    void dispatch();
    void answer(HttpResponse response);
    void endAnswer();
    void startResponse(HttpResponse response);
    void writeHead();
    void pump();
    void responseDone();
    void fail(int status, const QByteArray &message);
    void closeConnection();
    void endInFlight();
    qint64 pendingBytes() const;
    qint64 throttledBudget() const;
    void scheduleThrottled();

    QPointer<QTcpSocket> _socket;
    HttpServer *_server;
    quint64 _id;
    State _state = State::Head;
    QByteArray _buffer;
    std::unique_ptr<HttpRequest> _request;
    qint64 _bodyRemaining = 0;
    qint64 _chunkRemaining = 0;
    bool _keepAlive = true;
    bool _inProcess = false;
    bool _inFlight = false; // counted by the server from dispatch to the end of the answer
    bool _answerPending = false; // dispatched, and its end not yet reported
    qint64 _firstByteNs = -1;
    std::shared_ptr<HeldAnswer> _held; // while a gate keeps the request
    std::optional<HttpServer::BodyInterruption> _interruption; // of the request being read
    bool _drainAfterAnswer = false; // an early answer: read and drop the rest of the body, then close

    HttpResponse _response;
    bool _headOnly = false;
    qint64 _bodyToSend = 0;
    qint64 _bodySent = 0;
    bool _closeAfterResponse = false;
    QTimer _throttle; // wakes a rate-limited body when its next bytes are due
};

} // namespace TestServer
} // namespace FHC
