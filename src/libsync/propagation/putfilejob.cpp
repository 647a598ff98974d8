/*
 * Streams a device as the body of one low-priority PUT and signals the end whatever the outcome.
 * The constructor takes over the device, start() builds the request, connects its progress and
 * starts the clock, and finished() closes the device before the creator hears of the result.
 */
#include "propagation/putfilejob.h"

#include "network/account.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkRequest>

namespace FHC {

Q_LOGGING_CATEGORY(lcPutJob, "tidewell.sync.networkjob.put", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPutJobTrace, "trace.tidewell.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers, int chunk,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _chunk(chunk)
{
    // Children are deleted in the QObject base destructor, so the device outlives the body of this
    // job's own destructor.
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers, int chunk,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device)
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply still reads from the device: it goes first.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest request;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    request.setPriority(QNetworkRequest::LowPriority);

    // The path constructor leaves _url empty, and an empty QUrl is not valid, so this test tells
    // the two constructors apart.
    QNetworkReply *r = sendRequest("PUT", _url.isValid() ? _url : makeDavUrl(path()), request, _device);
    if (r && r->error() != QNetworkReply::NoError)
        qCWarning(lcPutJob) << " Network error: " << r->errorString();

    if (r)
        connect(r, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // Until this point msSinceStart() returns 0.
    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PUTFileJob::finished()
{
    // The QPointer is null if the device was deleted before the request ended.
    if (_device)
        _device->close();
    QNetworkReply *r = reply();
    // User info is stripped to keep credentials out of the log; without a reply the path stands in
    // for the URL and the PUT is logged as failed.
    const QString url = r ? r->request().url().toString(QUrl::RemoveUserInfo) : path();
    const QVariant status = r ? r->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    const QVariant reason = r ? r->attribute(QNetworkRequest::HttpReasonPhraseAttribute) : QVariant();
    // A failed PUT keeps its line in the default log; the many that succeed go to the trace.
    if (!r || r->error() != QNetworkReply::NoError)
        qCInfo(lcPutJob) << "PUT of" << url << "FINISHED WITH STATUS" << replyStatusString() << status << reason;
    else
        qCDebug(lcPutJobTrace) << "PUT of" << url << "FINISHED WITH STATUS" << replyStatusString() << status << reason;
    emit finishedSignal();
    return true;
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

} // namespace FHC
