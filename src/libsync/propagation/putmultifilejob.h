#pragma once

#include "network/abstractnetworkjob.h"
#include "propagation/uploaddevice.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace FHC {

/// One file of a multi-file upload: its opened device and its part headers.
struct UploadFilePart
{
    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

/// What the server answered for one file of a multi-file upload.
struct UploadFileResult
{
    /// True unless the entry's "error" is false: a missing member counts as an error.
    bool _error = true;
    QString _message;
    /// "FH-ETag", else "ETag", else "etag", normalised.
    QByteArray _etag;
    QByteArray _fileId;
    /// "X-FH-MTime" as sent; "accepted" when the server applied the time.
    QString _mtime;
    /// The part never left the client; `_message` says why.
    bool _notSent = false;
};

/**
 * Sends several files in one multipart/related POST, streaming each from its
 * upload device. The request is metered as one upload, by the manager that
 * metered the devices. When the request ends, in whatever way, the devices are
 * closed and `finishedSignal()` is emitted once; the receiver reads
 * `requestFailed()`, `results()` and the reply there, and the job deletes
 * itself afterwards.
 */
class QUAYSTONESYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<UploadFilePart> devices, QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    QString errorString() const override;

    /// The request as a whole failed: network error, time-out, HTTP error, or
    /// an answer that is not a JSON object. The results then hold only the
    /// parts that were not sent.
    bool requestFailed() const { return _requestFailed; }
    /// Per remote path ("X-File-Path"): the answer's entry, or why the part was not sent.
    const QHash<QString, UploadFileResult> &results() const { return _results; }
    /// The body of the answer, as read when the request ended.
    QByteArray replyBody() const { return _replyBody; }

    /// Whether a header line can carry this value: no CR, LF or NUL.
    static bool isSafeHeaderValue(const QByteArray &value);

signals:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    QByteArray readErrorBody() override;

private:
    bool hasSafeHeaders(const UploadFilePart &part) const;
    void leaveOut(const UploadFilePart &part, const QString &reason);
    void finishWithoutRequest();
    void closeDevices();
    void readResults();

    std::vector<UploadFilePart> _parts;
    QUrl _url;
    QHash<QString, UploadFileResult> _results;
    QByteArray _replyBody;
    bool _requestFailed = false;
    bool _unreadableAnswer = false;
    bool _finished = false;
};

} // namespace FHC
