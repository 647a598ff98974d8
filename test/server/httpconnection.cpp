/*
 * Serves HTTP/1.x requests one after another on a single socket, plain or TLS, as a state machine
 * driven by the socket's signals. process() reads a head and then a body, by length or in chunks;
 * dispatch() hands the request to the server, and the answer runs through answer(),
 * startResponse() and writeHead() to pump(), which sends the body. responseDone() then returns to
 * reading heads, drains or closes. No further request is read during an answer, so _request,
 * _response and the counters belong to one exchange at a time. The object owns its socket and
 * deletes itself once that disconnects.
 */
#include "server/httpconnection.h"

#include "server/heldanswer.h"
#include "server/httpserver.h"

#include <QDateTime>
#include <QLocale>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <limits>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace FHC {
namespace TestServer {

namespace {
    constexpr int maxHeadSize = 64 * 1024;
    // Bounds what Qt reads ahead. When it is full, TCP slows the sender down instead of a large
    // upload piling up in memory.
    constexpr qint64 socketReadBuffer = 1024 * 1024;
    // pump() adds nothing more while this much is still unsent, so a big file is not loaded whole
    // for a slow client.
    constexpr qint64 writeHighWater = 1024 * 1024;
    constexpr qint64 devicePiece = 256 * 1024;

    // The text is built at most once per second and reused in between. The C locale keeps day and
    // month names English, as HTTP demands, whatever the system's language.
    QByteArray currentHttpDate()
    {
        static qint64 cachedSecond = -1;
        static QByteArray cached;
        const auto now = QDateTime::currentDateTimeUtc();
        const qint64 second = now.toSecsSinceEpoch();
        if (second != cachedSecond) {
            cachedSecond = second;
            cached = QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
        }
        return cached;
    }

    // Every Content-Length field and list element must give the same number:
    // with differing ones, the next request could hide in this one's body.
    qint64 contentLength(const QList<QByteArray> &fields, bool *ok)
    {
        // -1 stands for no value seen yet. "5, 5" gives 5, while "5, 6" fails at the second
        // element and leaves ok false.
        qint64 length = -1;
        *ok = false;
        for (const auto &field : fields) {
            for (const auto &element : field.split(',')) {
                bool valid = false;
                const qint64 value = element.trimmed().toLongLong(&valid);
                if (!valid || value < 0 || (length >= 0 && value != length))
                    return -1;
                length = value;
            }
        }
        *ok = true;
        return length;
    }

    // Printable ASCII without HTTP's separators. Bytes from 128 up fail too, whether char is
    // signed (negative, so below 33) or not. The zero byte is caught before strchr(), which would
    // otherwise find its own terminator.
    bool isToken(const QByteArray &s)
    {
        if (s.isEmpty())
            return false;
        for (char c : s) {
            if (c <= 32 || c >= 127 || strchr("()<>@,;:\\\"/[]?={}", c))
                return false;
        }
        return true;
    }
}

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer *server, quint64 id)
    : QObject(server)
    , _socket(socket)
    , _server(server)
    , _id(id)
{
    socket->setParent(this);
    socket->setReadBufferSize(socketReadBuffer);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::slotReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::slotBytesWritten);
    // pendingBytes() counts the encrypted backlog as well, so pump() must also be woken when that
    // shrinks.
    if (auto ssl = qobject_cast<QSslSocket *>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::slotBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::slotDisconnected);
    _throttle.setSingleShot(true);
    _throttle.setTimerType(Qt::PreciseTimer);
    connect(&_throttle, &QTimer::timeout, this, &HttpConnection::pump);
    // Bytes that arrived before the signal was connected may not be announced again. The call is
    // queued so that it runs after construction.
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::slotReadyRead);
}

HttpConnection::~HttpConnection() = default;

// Balances the requestStarted() of dispatch(). The flag makes it harmless to call from each way an
// exchange can end.
void HttpConnection::endInFlight()
{
    if (!_inFlight)
        return;
    _inFlight = false;
    _server->requestFinished();
}

// Reports the end of an answer to the server once. If no head was written, _firstByteNs is still
// -1 and the report says -1 for the end and 0 bytes. It reads _request, so it must run before that
// is reset.
void HttpConnection::endAnswer()
{
    if (!_answerPending)
        return;
    _answerPending = false;
    _server->answerEnded(*_request, _firstByteNs, _firstByteNs < 0 ? -1 : HttpRequest::clockNs(), _firstByteNs < 0 ? 0 : _bodySent);
}

void HttpConnection::slotReadyRead()
{
    // Qt's HTTP client sends a request's head and body in two writes without
    // TCP_NODELAY, so the body waits for the head's ACK, which Linux delays by
    // up to 40 ms once a connection looks interactive: every PROPFIND, PUT
    // and POST would stall that long. Acknowledging a head at once (the flag
    // does not stay set, hence on every read of one) removes the stall; a
    // body streaming in keeps the usual ACK pace.
    const int quick = 1;
    if (_state == State::Head && _socket && _socket->socketDescriptor() >= 0)
        setsockopt(static_cast<int>(_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
    process();
}

void HttpConnection::slotDisconnected()
{
    endAnswer();
    endInFlight();
    // Drops the owning reference, so a gate's weak one expires and can't resume a connection that
    // is gone.
    _held.reset();
    _throttle.stop();
    _state = State::Closed;
    _response.bodyDevice.reset();
    deleteLater();
}

// On TLS, bytes leave the plain queue for the encrypted one before they reach the network, so both
// are added up.
qint64 HttpConnection::pendingBytes() const
{
    if (!_socket)
        return 0;
    qint64 pending = _socket->bytesToWrite();
    if (auto ssl = qobject_cast<QSslSocket *>(_socket.data()))
        pending += ssl->encryptedBytesToWrite();
    return pending;
}

// Keeps the parser from being entered twice. A nested call returns at once, and the loop already
// running goes on with whatever state it finds.
void HttpConnection::process()
{
    if (_inProcess)
        return;
    _inProcess = true;
    processRequests();
    _inProcess = false;
}

// Runs until input is lacking or an answer is under way. If dispatch() finishes its answer at
// once, the state is Head again and the loop takes the next pipelined request from the buffer.
void HttpConnection::processRequests()
{
    while (_socket && _state != State::Responding && _state != State::Closed) {
        if (_state == State::Draining) {
            drainBody();
            return;
        }
        if (_state == State::Head) {
            if (_buffer.size() < maxHeadSize)
                _buffer.append(_socket->read(maxHeadSize));
            // Tolerate empty lines between requests.
            while (_buffer.startsWith("\r\n"))
                _buffer.remove(0, 2);
            const int headEnd = _buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                if (_buffer.size() >= maxHeadSize)
                    fail(431, "request head too large");
                return;
            }
            if (!parseHead(headEnd))
                return;
            continue;
        }
        if (_state == State::Body) {
            if (!consumeBody())
                return;
            continue;
        }
        if (!consumeChunked())
            return;
    }
}

// Takes the head out of the buffer, fills a new _request and picks the state that reads the body.
// When it returns false, fail() has already answered and the caller must stop.
bool HttpConnection::parseHead(int headEnd)
{
    const QByteArray head = _buffer.left(headEnd);
    // The 4 is the blank line's "\r\n\r\n". What follows stays in the buffer as the body or the
    // next request.
    _buffer.remove(0, headEnd + 4);
    const QList<QByteArray> lines = head.split('\n');

    _request = std::make_unique<HttpRequest>();
    auto &r = *_request;
    r.body.setSpoolDirectory(_server->spoolDirectory());
    r.body.setHashing(_server->hashBodies());
    r.connectionId = _id;
    r.localPort = _socket->localPort();
    r.peerAddress = _socket->peerAddress();
    if (auto ssl = qobject_cast<QSslSocket *>(_socket.data())) {
        r.secure = true;
        r.peerCertificate = ssl->peerCertificate();
    }

    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0)) || !requestLine.at(2).startsWith("HTTP/1.")) {
        fail(400, "malformed request line");
        return false;
    }
    r.method = requestLine.at(0);
    r.target = requestLine.at(1);
    r.version = requestLine.at(2);

    for (int i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(' ') || line.startsWith('\t')) {
            fail(400, "obsolete header folding");
            return false;
        }
        const int colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) {
            fail(400, "malformed header");
            return false;
        }
        r.headers.add(line.left(colon), line.mid(colon + 1).trimmed());
    }

    // A client that talks as if to a proxy sends an absolute URL. One that ends in "/a?b=1" is cut
    // down to that part here, while r.target keeps it as sent.
    QByteArray target = r.target;
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const QUrl url = QUrl::fromEncoded(target);
        target = url.path(QUrl::FullyEncoded).toLatin1();
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    if (!target.startsWith('/')) {
        fail(400, "bad request target");
        return false;
    }
    // Split at the first question mark: "/a?b=c?d" has the path "/a" and the query "b=c?d".
    const int q = target.indexOf('?');
    r.rawPath = q < 0 ? target : target.left(q);
    r.rawQuery = q < 0 ? QByteArray() : target.mid(q + 1);
    r.path = HttpRequest::decodedPath(r.rawPath);
    r.query.setQuery(QString::fromUtf8(r.rawQuery));

    // HTTP/1.0 closes unless the client asks to keep the connection, later versions keep it unless
    // the client asks to close.
    const QByteArray connectionHeader = r.headers.value("Connection").toLower();
    if (r.version == "HTTP/1.0")
        _keepAlive = connectionHeader.contains("keep-alive");
    else
        _keepAlive = !connectionHeader.contains("close");

    const QList<QByteArray> codings = r.headers.values("Transfer-Encoding");
    const QList<QByteArray> lengths = r.headers.values("Content-Length");
    if (!codings.isEmpty()) {
        // Several fields are joined first, so "gzip" and "chunked" in separate lines are refused
        // like "gzip,chunked" in one.
        if (codings.join(',').trimmed().toLower() != "chunked") {
            fail(501, "unsupported transfer encoding");
            return false;
        }
        // Chunked wins over a Content-Length, but a peer that sends both may
        // read the stream differently: no further request on this connection.
        if (!lengths.isEmpty())
            _keepAlive = false;
        _state = State::ChunkSize;
    } else if (!lengths.isEmpty()) {
        bool ok = false;
        _bodyRemaining = contentLength(lengths, &ok);
        if (!ok) {
            fail(400, "bad Content-Length");
            return false;
        }
        _state = State::Body;
    } else {
        // A request without a body takes the Body state too; consumeBody() finds nothing left to
        // read and dispatches it at once.
        _bodyRemaining = 0;
        _state = State::Body;
    }
    // Asked once the head is fully parsed, so the server can decide by method, path or headers.
    _interruption = _server->bodyInterruption(r);
    // Here a state other than Body means chunked, whose length is not known yet and so counts as a
    // body to come.
    const bool expectsBody = _state != State::Body || _bodyRemaining > 0;
    if (expectsBody && r.headers.value("Expect").toLower() == "100-continue")
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

// On false the 507 has already been sent, so callers just return.
bool HttpConnection::appendBody(const char *data, qint64 size)
{
    if (_request->body.append(data, size))
        return true;
    fail(507, "could not store request body");
    return false;
}

// Caps each append so that the body stops exactly at the interruption. With afterBytes 1000 and
// 900 bytes stored, 100 more are allowed.
qint64 HttpConnection::bodyAllowance() const
{
    if (!_interruption)
        return std::numeric_limits<qint64>::max();
    return qMax<qint64>(0, _interruption->afterBytes - _request->body.size());
}

// True means the body is no longer being read: the connection was closed or an early answer was
// started. Callers must then return without touching the request, which may be gone.
bool HttpConnection::interruptBodyIfDue()
{
    if (!_interruption || _request->body.size() < _interruption->afterBytes)
        return false;
    // Moved out and cleared first, so the interruption can't come due a second time while it is
    // carried out.
    HttpServer::BodyInterruption interruption = std::move(*_interruption);
    _interruption.reset();
    if (interruption.acted)
        interruption.acted(*_request);
    if (!interruption.answer) {
        closeConnection();
        return true;
    }
    // A client that writes its whole body before it reads sees the answer
    // only if the connection stays open until the body is in.
    if (_state != State::Body)
        _bodyRemaining = -1; // chunked: dropped until the client goes
    _keepAlive = false;
    // Makes responseDone() go on to Draining instead of closing right after the answer.
    _drainAfterAnswer = true;
    _state = State::Responding;
    _headOnly = false;
    // endAnswer() will report this answer, but requestStarted() was not called, so nothing counts
    // as in flight.
    _answerPending = true;
    _firstByteNs = -1;
    startResponse(std::move(*interruption.answer));
    return true;
}

// Throws away the rest of a body after an early answer. A negative _bodyRemaining means no known
// end: it drops input until the client leaves. Otherwise the connection closes when the count
// reaches 0.
void HttpConnection::drainBody()
{
    const qint64 fromBuffer = _bodyRemaining < 0 ? _buffer.size() : qMin<qint64>(_bodyRemaining, _buffer.size());
    _buffer.remove(0, static_cast<int>(fromBuffer));
    // With 5000 bytes to go and 1200 in the buffer, 3800 are still to come from the socket.
    if (_bodyRemaining > 0)
        _bodyRemaining -= fromBuffer;
    while (_bodyRemaining != 0 && _socket && _socket->bytesAvailable() > 0) {
        const QByteArray piece = _socket->read(_bodyRemaining < 0 ? devicePiece : qMin(_bodyRemaining, devicePiece));
        if (piece.isEmpty())
            break;
        if (_bodyRemaining > 0)
            _bodyRemaining -= piece.size();
    }
    if (_bodyRemaining == 0)
        closeConnection();
}

// True once the request was dispatched; false if more input is needed or the exchange ended early.
// The check at the top lets an interruption after 0 bytes act before anything is stored.
bool HttpConnection::consumeBody()
{
    if (interruptBodyIfDue())
        return false;
    // Bytes that were read along with the head are the start of the body, so they go in before the
    // socket is read.
    if (_bodyRemaining > 0 && !_buffer.isEmpty()) {
        const qint64 n = qMin(qMin<qint64>(_bodyRemaining, _buffer.size()), bodyAllowance());
        if (!appendBody(_buffer.constData(), n))
            return false;
        _buffer.remove(0, static_cast<int>(n));
        _bodyRemaining -= n;
        if (interruptBodyIfDue())
            return false;
    }
    // Reads past _buffer and never beyond the body's end, so a following request stays in the
    // socket.
    while (_bodyRemaining > 0 && _socket->bytesAvailable() > 0) {
        const QByteArray piece = _socket->read(qMin(qMin<qint64>(_bodyRemaining, devicePiece), bodyAllowance()));
        if (piece.isEmpty())
            break;
        if (!appendBody(piece.constData(), piece.size()))
            return false;
        _bodyRemaining -= piece.size();
        if (interruptBodyIfDue())
            return false;
    }
    if (_bodyRemaining > 0)
        return false;
    dispatch();
    return true;
}

// Walks through size line, data, closing CRLF and trailer. All input passes through _buffer,
// because where a chunk ends is known only after its size line is read. Every case may run dry;
// the state then stays and the next read resumes there.
bool HttpConnection::consumeChunked()
{
    for (;;) {
        if (_buffer.size() < devicePiece)
            _buffer.append(_socket->read(devicePiece));
        switch (_state) {
        case State::ChunkSize: {
            const int eol = _buffer.indexOf("\r\n");
            if (eol < 0) {
                if (_buffer.size() > 1024)
                    fail(400, "bad chunk size line");
                return false;
            }
            // A size line "1a;x=y" loses its extension and is read as hexadecimal 1a, so 26 bytes
            // follow.
            QByteArray sizeText = _buffer.left(eol);
            _buffer.remove(0, eol + 2);
            const int ext = sizeText.indexOf(';');
            if (ext >= 0)
                sizeText.truncate(ext);
            bool ok = false;
            _chunkRemaining = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || _chunkRemaining < 0) {
                fail(400, "bad chunk size");
                return false;
            }
            // A chunk of size 0 ends the data; trailer lines come next.
            _state = _chunkRemaining == 0 ? State::ChunkTrailer : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            if (interruptBodyIfDue())
                return false;
            if (_buffer.isEmpty())
                return false;
            const qint64 n = qMin(qMin<qint64>(_chunkRemaining, _buffer.size()), bodyAllowance());
            if (!appendBody(_buffer.constData(), n))
                return false;
            _buffer.remove(0, static_cast<int>(n));
            _chunkRemaining -= n;
            if (interruptBodyIfDue())
                return false;
            if (_chunkRemaining == 0)
                _state = State::ChunkDataEnd;
            break;
        }
        case State::ChunkDataEnd:
            // The two bytes may arrive in separate reads, so wait for both before judging them.
            if (_buffer.size() < 2)
                return false;
            if (!_buffer.startsWith("\r\n")) {
                fail(400, "missing CRLF after chunk");
                return false;
            }
            _buffer.remove(0, 2);
            _state = State::ChunkSize;
            break;
        case State::ChunkTrailer: {
            const int eol = _buffer.indexOf("\r\n");
            if (eol < 0)
                return false;
            // An empty line ends the trailer. Fields before it are dropped and don't reach the
            // request's headers.
            const bool last = eol == 0;
            _buffer.remove(0, eol + 2);
            if (last) {
                dispatch();
                return true;
            }
            break;
        }
        default:
            return false;
        }
    }
}

void HttpConnection::dispatch()
{
    // The body ended before the interruption was due.
    _interruption.reset();
    if (!_request->body.finish()) {
        fail(507, "could not store request body");
        return;
    }
    // Set before the handler runs, so input that arrives meanwhile is not parsed as a new request.
    _state = State::Responding;
    _inFlight = true;
    _server->requestStarted();
    _request->receivedNs = HttpRequest::clockNs();
    _firstByteNs = -1;
    _answerPending = true;
    _headOnly = _request->method == "HEAD";
    answer(_server->handle(*_request));
}

// Sends a response now, after its delay, or when a gate releases it. Held comes first, since the
// real response, with its own delay, exists only after the release.
void HttpConnection::answer(HttpResponse response)
{
    if (response.held) {
        auto held = std::move(response.held);
        if (!held->released) {
            _held = held;
            held->resume = [this] {
                // Moved to a local so that it outlives this call, and so that _held is free if the
                // released answer is held again.
                const auto released = std::move(_held);
                answer(released->answer());
                // The parsing loop ended when the request was held, so it has to be started again
                // here.
                if (_state == State::Head)
                    process();
            };
            return;
        }
        response = held->answer();
    }
    if (response.delayMs > 0) {
        const int delay = response.delayMs;
        response.delayMs = 0;
        auto shared = std::make_shared<HttpResponse>(std::move(response));
        // With the connection as context, the timer does nothing once the connection is deleted.
        // One that is closed but not yet deleted is caught in startResponse().
        QTimer::singleShot(delay, this, [this, shared] {
            startResponse(std::move(*shared));
            if (_state == State::Head)
                process();
        });
        return;
    }
    startResponse(std::move(response));
}

void HttpConnection::startResponse(HttpResponse response)
{
    if (!_socket || _state == State::Closed)
        return;
    _response = std::move(response);
    // Nothing was written, so endAnswer() reports that no first byte went out.
    if (_response.closeWithoutAnswer) {
        closeConnection();
        return;
    }
    // The cases where the connection can't be used again: a side wants it closed, the body is cut
    // short, or its end is marked by the close.
    _closeAfterResponse = !_keepAlive || _response.closeConnection || _response.closeAfterBodyBytes >= 0 || _response.closeDelimited;
    writeHead();
    pump();
}

void HttpConnection::writeHead()
{
    const int status = _response.status;
    const bool noBody = status == 204 || status == 304 || (status >= 100 && status < 200);
    const qint64 length = _response.contentLength();
    // The announced length stays the full one. For a body of 1000 cut after 300, the head says
    // 1000, 300 bytes go out and the connection closes; for HEAD none go out.
    _bodyToSend = (noBody || _headOnly) ? 0 : length;
    if (_response.closeAfterBodyBytes >= 0)
        _bodyToSend = qMin(_bodyToSend, _response.closeAfterBodyBytes);
    _bodySent = 0;

    QByteArray head;
    head.reserve(512);
    head += "HTTP/1.1 " + QByteArray::number(status) + ' '
        + (_response.reason.isEmpty() ? HttpResponse::standardReason(status) : _response.reason) + "\r\n";
    if (!_response.headers.contains("Date"))
        head += "Date: " + currentHttpDate() + "\r\n";
    for (const auto &field : _response.headers.fields())
        head += field.first + ": " + field.second + "\r\n";
    if (!noBody && !_response.headers.contains("Content-Length") && !_response.closeDelimited)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += _closeAfterResponse ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    // A small body goes out in the same write as the head, which saves a packet. Throttled ones
    // are left to pump(), which measures their pace.
    if (_bodyToSend > 0 && !_response.bodyDevice && _bodyToSend <= 64 * 1024 && _response.bytesPerSecond <= 0) {
        head += _response.body.left(static_cast<int>(_bodyToSend));
        _bodySent = _bodyToSend;
    }
    // Also the zero point for the throttle's clock, so it must be set before pump() runs.
    _firstByteNs = HttpRequest::clockNs();
    _socket->write(head);
}

// Writes body bytes until the budget is used up or the socket holds enough. It can be called at
// any time; outside Responding it does nothing.
void HttpConnection::pump()
{
    if (!_socket || _state != State::Responding)
        return;
    qint64 budget = throttledBudget();
    while (budget > 0 && pendingBytes() < writeHighWater) {
        const qint64 n = qMin(devicePiece, budget);
        if (_response.bodyDevice) {
            auto *device = _response.bodyDevice.get();
            // The device is positioned once, before the first piece, so a range starts at its
            // offset; later reads carry on from there.
            if (_bodySent == 0 && !device->seek(_response.bodyOffset)) {
                closeConnection();
                return;
            }
            const QByteArray piece = device->read(n);
            if (piece.isEmpty()) {
                // The file shrank under us: the client sees a short body.
                closeConnection();
                return;
            }
            _socket->write(piece);
            _bodySent += piece.size();
            budget -= piece.size();
        } else {
            _socket->write(_response.body.constData() + _bodySent, n);
            _bodySent += n;
            budget -= n;
        }
    }
    // Also true for an empty body. Bytes may still wait in the socket, but a close sends them
    // first.
    if (_bodySent >= _bodyToSend)
        responseDone();
    else if (budget <= 0)
        scheduleThrottled(); // a full socket wakes us by bytesWritten instead
}

// How many bytes may go out now. At 1000 bytes per second, 2 seconds in, 2000 are due; with 1500
// sent, the budget is 500.
qint64 HttpConnection::throttledBudget() const
{
    const qint64 left = _bodyToSend - _bodySent;
    const qint64 rate = _response.bytesPerSecond;
    if (rate <= 0)
        return left;
    // Due since the head went out, so the whole body takes size / rate.
    const double elapsed = static_cast<double>(HttpRequest::clockNs() - _firstByteNs) / 1e9;
    const qint64 due = static_cast<qint64>(qMin(static_cast<double>(_bodyToSend), elapsed * static_cast<double>(rate)));
    return qBound<qint64>(0, due - _bodySent, left);
}

void HttpConnection::scheduleThrottled()
{
    const qint64 rate = _response.bytesPerSecond;
    if (rate <= 0 || _throttle.isActive())
        return;
    // Wake for a slice of about 20 ms worth of bytes rather than for each one.
    const qint64 slice = qMin(_bodyToSend - _bodySent, qMax<qint64>(1, rate / 50));
    // At 1000 bytes per second the slice is 20. With 1500 sent after 1.5 seconds, byte 1520 is due
    // at 1.52, so the timer waits 20 ms. Rounding up keeps it from firing before the slice is due.
    const double dueAt = static_cast<double>(_bodySent + slice) / static_cast<double>(rate) * 1e9;
    const double wait = dueAt - static_cast<double>(HttpRequest::clockNs() - _firstByteNs);
    _throttle.start(qMax(0, static_cast<int>(std::ceil(wait / 1e6))));
}

void HttpConnection::slotBytesWritten()
{
    // Once all of the body is handed over, the remaining write signals must not finish the
    // response a second time.
    if (_state == State::Responding && _bodySent < _bodyToSend)
        pump();
}

void HttpConnection::responseDone()
{
    // Both reports come before the reset below, since the first one still needs the request.
    endAnswer();
    endInFlight();
    _throttle.stop();
    _response.bodyDevice.reset();
    _request.reset();
    if (_drainAfterAnswer) {
        _drainAfterAnswer = false;
        _state = State::Draining;
        // Queued rather than called, because this can run deep inside process(), where a direct
        // call would be ignored.
        QTimer::singleShot(0, this, &HttpConnection::process);
        return;
    }
    if (_closeAfterResponse) {
        closeConnection();
        return;
    }
    _state = State::Head;
    // Input that is already here may bring no new readyRead, so the next request is started by
    // hand.
    if (!_buffer.isEmpty() || (_socket && _socket->bytesAvailable() > 0))
        QTimer::singleShot(0, this, &HttpConnection::process);
}

// Answers a request that can't be read to its end, then closes, since where the next one would
// start is unknown. It is called before _answerPending is set, so the server gets no report; for
// 431 there may be no _request at all.
void HttpConnection::fail(int status, const QByteArray &message)
{
    _state = State::Responding;
    _keepAlive = false;
    _headOnly = false;
    startResponse(HttpResponse::text(status, message + '\n'));
}

// Ends the exchange and lets written data drain before the socket closes. The state is set first
// because disconnecting may call slotDisconnected() at once; its reports then find their flags
// cleared, and it deletes the object.
void HttpConnection::closeConnection()
{
    endAnswer();
    endInFlight();
    _held.reset();
    _throttle.stop();
    _state = State::Closed;
    _response.bodyDevice.reset();
    if (_socket)
        _socket->disconnectFromHost();
}

} // namespace TestServer
} // namespace FHC
