#include "propagation/getfilejob.h"

#include "common/asserts.h"
#include "common/checksums/checksumstream.h"
#include "common/utility.h"
#include "network/account.h"
#include "propagation/bandwidthmanager.h"
#include "propagation/etagfromreply.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace FHC {

Q_LOGGING_CATEGORY(lcGetJob, "tidewell.sync.networkjob.get", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGetJobTrace, "trace.tidewell.sync.networkjob.get", QtInfoMsg)

namespace {

    // Before an answer is accepted, and while the job is choked, the reply
    // holds no more than this, so the transport stops receiving when the job
    // stops reading. An error body is copied in pieces of copyBufferSize.
    constexpr qint64 replyReadBufferSize = 16384;
    constexpr qint64 copyBufferSize = 8192;
    // Otherwise the body comes in larger pieces: one hand-over from Qt's
    // network thread and one write per piece instead of per 16 KiB. A piece
    // is copied out of the reply, into the page cache and through the hash:
    // at 256 KiB it is still in the processor's cache for each, while 1 MiB
    // pieces cost twice the CPU and time and larger ones far more. While
    // limited, the reply holds at most one grant of quota (within these
    // bounds): the wire runs at most one grant ahead of the limit, and a
    // grant is not spent 16 KiB per hand-over.
    constexpr qint64 unmeteredReadBufferSize = 256 * 1024;

    /// A URL for the log: direct download URLs carry tokens in their query.
    QString downloadLogUrl(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }

    bool isReplacedByBase(int status)
    {
        // Redirects are followed and 401 is retried by the base with a new reply.
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308 || status == 401;
    }

    /// The account's credentials and cookie jar stay with the account's origin;
    /// cookies set by a foreign server do not enter the account's jar either.
    void keepAccountCredentialsHome(QNetworkRequest &request)
    {
        request.setAttribute(NoCredentialsAttribute, true);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }

    /// Qt would replace a given Cookie header by the jar's cookies: on the
    /// account's own origin both go, joined here.
    void joinJarCookies(QNetworkRequest &request, QNetworkCookieJar *jar)
    {
        if (!jar || request.rawHeader("Cookie").isEmpty())
            return;
        QByteArray cookies = request.rawHeader("Cookie");
        for (const QNetworkCookie &cookie : jar->cookiesForUrl(request.url()))
            cookies += "; " + cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        request.setRawHeader("Cookie", cookies);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    }

} // namespace

GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    // The base logs its path: the query stays out of it.
    : AbstractNetworkJob(account, url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    unregisterFromManager();
}

void GETFileJob::start()
{
    if (_resumeStart > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);

    if (!isDirectDownload()) {
        sendRequest("GET", makeDavUrl(path()), request);
    } else {
        request.setUrl(_directDownloadUrl);
        if (!isSameOrigin(_directDownloadUrl, account()->url()))
            keepAccountCredentialsHome(request);
        else
            joinJarCookies(request, account()->networkAccessManager()->cookieJar());
        sendRequest("GET", _directDownloadUrl, request);
    }

    qCDebug(lcGetJobTrace) << _bandwidthManager.data() << _bandwidthChoked << _bandwidthLimited;
    if (_bandwidthManager)
        _bandwidthManager->registerDownloadJob(this);

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    AbstractNetworkJob::start();
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    reply->setReadBufferSize(replyReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *r = reply();
    if (!r)
        return;
    // Again: the transport must stop receiving while the job is choked or out of quota.
    r->setReadBufferSize(replyReadBufferSize);
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (isReplacedByBase(status)) {
        const bool finishedOk = disconnect(r, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        const bool readyReadOk = disconnect(r, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
        FHC_ASSERT(finishedOk && readyReadOk);
        return;
    }
    if (status / 100 != 2) {
        // Read, capped and never written; metered by nothing, so the reply ends.
        _readingErrorBody = true;
        return;
    }
    if (r->error() != QNetworkReply::NoError)
        return;
    if (!checkEtag())
        return;
    _contentLength = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (!checkContentRange())
        return;
    const QDateTime lastModified = r->header(QNetworkRequest::LastModifiedHeader).toDateTime();
    if (lastModified.isValid())
        _lastModified = static_cast<time_t>(Utility::qDateTimeToTime_t(lastModified));
    _saveBodyToFile = true;
    applyReadBufferSize();
    emit answerAccepted();
}

bool GETFileJob::checkEtag()
{
    _etag = getEtagFromReply(reply());
    if (isDirectDownload()) {
        if (!_etag.isEmpty()) {
            qCDebug(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
        return true;
    }
    if (_etag.isEmpty()) {
        qCDebug(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        abortWithError(tr("No E-Tag received from server, check Proxy/Gateway"));
        return false;
    }
    if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag) {
        qCDebug(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << _etag;
        abortWithError(tr("We received a different E-Tag for resuming. Retrying next time."));
        return false;
    }
    return true;
}

bool GETFileJob::checkContentRange()
{
    const QByteArray contentRange = reply()->rawHeader("Content-Range");
    qint64 start = 0;
    if (!contentRange.isEmpty()) {
        static const QRegularExpression rangeStart(QStringLiteral("bytes (\\d+)-"));
        const auto match = rangeStart.match(QString::fromLatin1(contentRange));
        if (match.hasMatch())
            start = match.captured(1).toLongLong();
    }
    if (start == _resumeStart)
        return true;

    qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was" << _resumeStart;
    if (!contentRange.isEmpty()) {
        abortWithError(tr("Server returned wrong content-range"));
        return false;
    }
    // The server ignored the range and sends the whole file: start over.
    _device->close();
    if (!_device->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        abortWithError(_device->errorString());
        return false;
    }
    _resumeStart = 0;
    return true;
}

void GETFileJob::abortWithError(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *r = reply();
    if (!r)
        return;
    if (_readingErrorBody)
        drainErrorBody();

    while (r->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        if (_bodyChecksums && _bodyChecksums->isBacklogged())
            break; // reading goes on when the hash has caught up
        qint64 toRead = qMin(readBufferSize(), r->bytesAvailable());
        if (_bandwidthLimited) {
            toRead = qMin(toRead, _bandwidthQuota);
            if (toRead == 0) {
                qCWarning(lcGetJob) << "Out of quota";
                break;
            }
        }

        // The piece as the network thread delivered it, where the sizes
        // match, rather than a copy; the hash shares it while the next is read.
        const QByteArray piece = r->read(toRead);
        if (piece.isEmpty()) { // there were bytes available
            _errorString = networkReplyErrorString(*r);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            r->abort();
            return;
        }
        const qint64 readBytes = piece.size();
        // Only what was read counts: the last piece is often shorter than asked
        // for, and charging the asked size would hold the rate below the limit.
        if (_bandwidthLimited)
            _bandwidthQuota -= readBytes;
        const qint64 written = writeToDevice(piece);
        if (written != readBytes) {
            _errorString = _device ? _device->errorString() : QString();
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << readBytes << _errorString;
            r->abort();
            return;
        }
        if (_bodyChecksums)
            _bodyChecksums->add(piece);
    }

    if (r->isFinished() && (r->bytesAvailable() == 0 || !_saveBodyToFile)) {
        qCDebug(lcGetJobTrace) << "Actually finished!";
        unregisterFromManager();
        emitFinishedOnce();
        deleteLater();
    }
}

void GETFileJob::drainErrorBody()
{
    QNetworkReply *r = reply();
    char buffer[copyBufferSize];
    while (r && r->bytesAvailable() > 0) {
        const qint64 readBytes = r->read(buffer, copyBufferSize);
        if (readBytes <= 0)
            break;
        const qint64 kept = qMin(readBytes, errorBodyLimit - _errorBody.size());
        if (kept > 0)
            _errorBody.append(buffer, static_cast<int>(kept));
    }
}

QByteArray GETFileJob::readErrorBody()
{
    if (_readingErrorBody) {
        drainErrorBody();
        return _errorBody;
    }
    return reply() ? reply()->read(errorBodyLimit) : QByteArray();
}

bool GETFileJob::finished()
{
    if (_readingErrorBody)
        drainErrorBody();
    if (_saveBodyToFile && reply()->bytesAvailable() > 0)
        return false; // slotReadyRead ends the job once the rest is written
    unregisterFromManager();
    emitFinishedOnce();
    return true;
}

void GETFileJob::emitFinishedOnce()
{
    if (_hasEmittedFinishedSignal)
        return;
    _hasEmittedFinishedSignal = true;
    QNetworkReply *r = reply();
    // A failed GET keeps its line in the default log; the many that succeed go to the trace.
    if (r && r->error() != QNetworkReply::NoError) {
        qCInfo(lcGetJob) << "GET of" << downloadLogUrl(r->request().url()) << "FINISHED WITH STATUS" << replyStatusString()
                         << r->rawHeader("Content-Range") << r->rawHeader("Content-Length");
    } else if (r) {
        qCDebug(lcGetJobTrace) << "GET of" << downloadLogUrl(r->request().url()) << "FINISHED WITH STATUS" << replyStatusString()
                               << r->rawHeader("Content-Range") << r->rawHeader("Content-Length");
    }
    emit finishedSignal();
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? downloadLogUrl(reply()->request().url()) : path());
    if (!reply())
        return;
    _errorString = tr("Connection Timeout");
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

QString GETFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    if (!_device)
        return -1;
    // A short write sets no error: offering the rest again makes a full disk
    // fail with its own text instead of "Unknown error".
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 result = _device->write(data.constData() + written, data.size() - written);
        if (result <= 0)
            return written > 0 ? written : -1;
        written += result;
    }
    return written;
}

void GETFileJob::cancel()
{
    if (reply() && reply()->isRunning())
        reply()->abort();
    if (_device && _device->isOpen())
        _device->close();
}

void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

void GETFileJob::setBodyChecksums(ChecksumStream *checksums)
{
    if (_bodyChecksums)
        disconnect(_bodyChecksums.data(), nullptr, this, nullptr);
    _bodyChecksums = checksums;
    if (checksums)
        connect(checksums, &ChecksumStream::drained, this, &GETFileJob::slotReadyRead);
}

qint64 GETFileJob::readBufferSize() const
{
    if (_bandwidthChoked)
        return replyReadBufferSize;
    if (_bandwidthLimited)
        return qBound(replyReadBufferSize, _bandwidthQuota, unmeteredReadBufferSize);
    return unmeteredReadBufferSize;
}

void GETFileJob::applyReadBufferSize()
{
    if (reply() && _saveBodyToFile)
        reply()->setReadBufferSize(readBufferSize());
}

void GETFileJob::queueReading()
{
    // Never inside the manager's own call.
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    applyReadBufferSize();
    queueReading();
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    applyReadBufferSize();
    queueReading();
}

void GETFileJob::giveBandwidthQuota(qint64 bytes)
{
    _bandwidthQuota = bytes;
    applyReadBufferSize();
    qCDebug(lcGetJob) << "Got" << bytes << "bytes";
    queueReading();
}

qint64 GETFileJob::currentDownloadPosition() const
{
    const qint64 position = _device ? _device->pos() : 0;
    return position > 0 && position > _resumeStart ? position : _resumeStart;
}

void GETFileJob::unregisterFromManager()
{
    if (_bandwidthManager)
        _bandwidthManager->unregisterDownloadJob(this);
}

} // namespace FHC
