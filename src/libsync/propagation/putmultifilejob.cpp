/*
 * Packs several files into one multipart POST and sorts the server's JSON answer into results by
 * remote path. start() leaves out the parts that cannot be sent, noting why, and streams the
 * others through one body device. finished() closes the devices, keeps the raw answer and reads
 * its entries. If no part can go out, a queued call ends the job instead; both ways share the
 * _finished flag, so that finishedSignal() comes once, after the results are filled in.
 */
#include "propagation/putmultifilejob.h"

#include "network/account.h"
#include "network/jobs/lscolxmlparser.h"
#include "propagation/multipartuploaddevice.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>

namespace FHC {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "tidewell.sync.networkjob.put.multi", QtInfoMsg)

namespace {

    // The value of this header is also the key of a left-out part in the results, next to the keys
    // taken from the server's answer.
    const QByteArray filePathHeader = "X-File-Path";

    QByteArray etagMember(const QJsonObject &entry, const QString &name)
    {
        return parseEtag(entry.value(name).toString().toLatin1().constData());
    }

    UploadFileResult resultFromEntry(const QJsonObject &entry)
    {
        UploadFileResult result;
        const QJsonValue error = entry.value(QStringLiteral("error"));
        // Only a JSON false clears the error; the string "false" is not a bool and counts as a
        // failure.
        result._error = !error.isBool() || error.toBool();
        result._message = entry.value(QStringLiteral("message")).toString();
        const QByteArray fhEtag = etagMember(entry, QStringLiteral("FH-ETag"));
        const QByteArray etag = etagMember(entry, QStringLiteral("ETag"));
        const QByteArray lowerEtag = etagMember(entry, QStringLiteral("etag"));
        // A match with either of the other two stays quiet. The log line changes nothing: FH-ETag
        // wins in any case.
        if (!fhEtag.isEmpty() && fhEtag != etag && fhEtag != lowerEtag)
            qCDebug(lcPutMultiFileJob) << "Quite peculiar, we have an etag != FH-Etag [no problem!]" << etag << fhEtag << lowerEtag;
        result._etag = !fhEtag.isEmpty() ? fhEtag : !etag.isEmpty() ? etag : lowerEtag;
        result._fileId = entry.value(QStringLiteral("FH-FileID")).toString().toLatin1();
        result._mtime = entry.value(QStringLiteral("X-FH-MTime")).toString();
        return result;
    }

} // namespace

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<UploadFilePart> devices, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _parts(std::move(devices))
    , _url(url)
{
    // Parts without a device are kept, so that start() can report them as not sent.
    for (auto &part : _parts) {
        if (!part._device)
            continue;
        // The device has two owners but is deleted once: _parts is destroyed before the QObject
        // base, and a deleted child leaves its parent's list.
        part._device->setParent(this);
        connect(this, &PutMultiFileJob::uploadProgress, part._device.get(), &UploadDevice::slotJobUploadProgress);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The transfer reads from the body and the devices that go with this job.
    if (QNetworkReply *r = reply()) {
        // Disconnected first, because abort() emits the reply's finished signal at once and would
        // call into a job that is half destroyed.
        r->disconnect(this);
        if (r->isRunning())
            r->abort();
    }
}

bool PutMultiFileJob::isSafeHeaderValue(const QByteArray &value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

bool PutMultiFileJob::hasSafeHeaders(const UploadFilePart &part) const
{
    for (auto it = part._headers.cbegin(); it != part._headers.cend(); ++it) {
        if (!isSafeHeaderValue(it.key()) || !isSafeHeaderValue(it.value()))
            return false;
    }
    return true;
}

void PutMultiFileJob::leaveOut(const UploadFilePart &part, const QString &reason)
{
    const QByteArray rawPath = part._headers.value(filePathHeader);
    // All of it: the conversion of a byte array alone would stop at a NUL.
    const QString path = QString::fromUtf8(rawPath.constData(), rawPath.size());
    qCWarning(lcPutMultiFileJob) << "Not sending part" << path << ":" << reason;
    // _error keeps its default of true, so a receiver that looks only at that member still sees a
    // failure.
    UploadFileResult result;
    result._notSent = true;
    result._message = reason;
    _results.insert(path, result);
}

void PutMultiFileJob::start()
{
    QVector<MultiPartUploadDevice::Part> bodyParts;
    BandwidthManager *manager = nullptr;
    for (auto &part : _parts) {
        if (!part._device) {
            leaveOut(part, tr("The file could not be read for the upload."));
            continue;
        }
        // A line break would end the part's header block early and let the
        // rest of the value pose as headers or content of its own.
        if (!hasSafeHeaders(part)) {
            leaveOut(part, tr("The file's path or metadata contains a line break or NUL character and cannot be sent with other files."));
            continue;
        }
        // The body meters the request in place of its parts: they are read
        // one after the other, so a share of the limit each would leave all
        // but one of them unused.
        if (!manager)
            manager = part._device->bandwidthManager();
        // The manager is fetched before the device leaves it, and the one of the first sendable
        // part serves the whole body.
        part._device->leaveBandwidthManager();
        bodyParts.append({ part._device.get(), part._headers });
    }

    // Queued, so that finishedSignal() never arrives while the caller is still inside start().
    // requestFailed() stays false then, and the results say for each part why it was left out.
    if (bodyParts.isEmpty()) {
        QMetaObject::invokeMethod(this, &PutMultiFileJob::finishWithoutRequest, Qt::QueuedConnection);
        return;
    }

    auto *body = new MultiPartUploadDevice(bodyParts, manager, this);
    // The network access manager needs a body that is already open for reading.
    body->open(QIODevice::ReadOnly);
    connect(this, &PutMultiFileJob::uploadProgress, body, &BandwidthLimitedUpload::slotJobUploadProgress);
    QNetworkRequest request;
    request.setPriority(QNetworkRequest::LowPriority);
    request.setHeader(QNetworkRequest::ContentTypeHeader, body->contentType());
    request.setRawHeader("MIME-Version", "1.0");

    QNetworkReply *r = sendRequest("POST", _url, request, body);
    if (r->error() != QNetworkReply::NoError)
        qCWarning(lcPutMultiFileJob) << " Network error: " << r->errorString();

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    AbstractNetworkJob::start();
}

void PutMultiFileJob::newReplyHook(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
}

void PutMultiFileJob::closeDevices()
{
    for (auto &part : _parts) {
        if (part._device)
            part._device->close();
    }
}

void PutMultiFileJob::finishWithoutRequest()
{
    if (_finished)
        return;
    // No reply will trigger finished() here, so this method closes the devices, emits the signal
    // and schedules the deletion itself.
    _finished = true;
    closeDevices();
    qCInfo(lcPutMultiFileJob) << "POST of" << _url.toString(QUrl::RemoveUserInfo) << "not sent: no part can go out";
    emit finishedSignal();
    deleteLater();
}

bool PutMultiFileJob::finished()
{
    // A repeated call changes nothing and emits no second signal.
    if (_finished)
        return true;
    _finished = true;
    closeDevices();

    QNetworkReply *r = reply();
    // Without an HTTP answer the attribute is missing and the status becomes 0, which the test
    // below counts as failed.
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcPutMultiFileJob) << "POST of" << r->request().url().toString(QUrl::RemoveUserInfo) << path() << "FINISHED WITH STATUS"
                              << replyStatusString() << status << r->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    // An aborted reply is closed and has nothing left to read.
    if (r->isOpen())
        _replyBody = r->readAll();
    // Integer division keeps the class of the status: 207 gives 2 and passes, 302 gives 3 and
    // fails even without a network error.
    _requestFailed = r->error() != QNetworkReply::NoError || status / 100 != 2;
    if (!_requestFailed)
        readResults();

    emit finishedSignal();
    return true;
}

void PutMultiFileJob::readResults()
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(_replyBody, &parseError);
    // An empty body fails to parse and an array is not an object, so either turns a 200 answer
    // into a failed request.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcPutMultiFileJob) << "The answer is not a JSON object:" << parseError.errorString();
        _requestFailed = true;
        _unreadableAnswer = true;
        return;
    }
    const QJsonObject answer = document.object();
    // An entry that is not an object converts to an empty one and so becomes an error. A sent file
    // the answer does not mention gets no result, so the receiver must check that the key exists.
    for (auto it = answer.begin(); it != answer.end(); ++it) {
        // A part that was not sent keeps its own result whatever the answer claims.
        if (!_results.contains(it.key()))
            _results.insert(it.key(), resultFromEntry(it.value().toObject()));
    }
}

QString PutMultiFileJob::errorString() const
{
    if (_unreadableAnswer)
        return tr("The server's answer to the upload of several files could not be read.");
    return AbstractNetworkJob::errorString();
}

QByteArray PutMultiFileJob::readErrorBody()
{
    // finished() has already drained the reply, so a second read would find nothing; the kept copy
    // is handed out instead.
    return _replyBody;
}

} // namespace FHC
