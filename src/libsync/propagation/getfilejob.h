#pragma once

#include "engine/syncfileitem.h"
#include "network/abstractnetworkjob.h"
#include "propagation/bandwidthlimiteddownload.h"

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QUrl>

#include <ctime>

class QIODevice;

namespace FHC {

class BandwidthManager;
class ChecksumStream;

/**
 * Fetches one file's content with a GET and writes it, piece by piece, into a
 * device its creator owns and has opened. Resumes from an offset with a byte
 * range, checks status, ETag and content range before it writes a byte, and
 * reads only as much as the bandwidth manager allows. The creator reads the
 * outcome on `finishedSignal()`; the job deletes itself afterwards.
 */
class QUAYSTONESYNC_EXPORT GETFileJob : public AbstractNetworkJob, public BandwidthLimitedDownload
{
    Q_OBJECT
public:
    /// The start of an error body that is kept for parsing; the rest is dropped.
    static constexpr qint64 errorBodyLimit = 1024 * 1024;

    /// Fetches `path` below the account's WebDAV root.
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    /// Fetches a direct download URL; the account's credentials go along only to its own origin.
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    QString errorString() const override;

    /// Aborts a running reply and closes the device.
    void cancel();

    qint64 resumeStart() const { return _resumeStart; }
    QByteArray etag() const { return _etag; }
    time_t lastModified() const { return _lastModified; }
    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorString(const QString &text) { _errorString = text; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }

    void setBandwidthManager(BandwidthManager *manager);

    /// Every piece of the body written from now on also goes to `checksums`;
    /// reading pauses while it is behind.
    void setBodyChecksums(ChecksumStream *checksums);

    QObject *downloadObject() override { return this; }
    void setBandwidthLimited(bool limited) override;
    void setChoked(bool choked) override;
    void giveBandwidthQuota(qint64 bytes) override;
    qint64 currentDownloadPosition() const override;

signals:
    /// The answer passed every check: its body goes to the device from now on.
    void answerAccepted();
    void finishedSignal();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;
    QByteArray readErrorBody() override;
    /// Returns the bytes written, or -1.
    virtual qint64 writeToDevice(const QByteArray &data);

private slots:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    bool checkEtag();
    bool checkContentRange();
    void abortWithError(const QString &text);
    void drainErrorBody();
    void queueReading();
    /// What the reply may hold, and the largest piece copied from it.
    qint64 readBufferSize() const;
    void applyReadBufferSize();
    void unregisterFromManager();
    void emitFinishedOnce();
    bool isDirectDownload() const { return !_directDownloadUrl.isEmpty(); }
    QUrl requestUrl() const;

    QPointer<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _resumeStart;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    time_t _lastModified = 0;
    bool _saveBodyToFile = false;
    qint64 _contentLength = -1;
    /// Set for an answer outside 2xx: its body is read, capped, never written.
    bool _readingErrorBody = false;
    QByteArray _errorBody;
    QPointer<ChecksumStream> _bodyChecksums;
};

} // namespace FHC
