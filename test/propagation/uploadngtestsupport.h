#pragma once

// What the tests of resumable chunked uploads share: chunking switched on,
// upload directories staged as an earlier run would leave them, and checks
// of what the server and the journal hold.

#include "common/utility.h"
#include "config/filesystem.h"
#include "fixtures/uploadfixture.h"
#include "propagation/propagateuploadfileng.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace UploadNGTest {

using namespace UploadTest;

const QString uploadsRoot = QStringLiteral("/remote.php/dav/uploads/alice/");

/// 0123456789abcdefghij...: every chunk of ten bytes differs from the others.
inline QByteArray patterned(int size)
{
    QByteArray data;
    for (int i = 0; i < size; ++i)
        data.append("0123456789abcdefghijklmnopqrstuvwxyz"[i % 36]);
    return data;
}

/// The transfer id and chunk name of a request into the upload directories; empty when it is not one.
inline QPair<QString, QString> uploadParts(const QString &path)
{
    static const QRegularExpression re(QStringLiteral("^/remote.php/dav/uploads/alice/(\\d+)(?:/(.*))?$"));
    const auto m = re.match(path);
    return m.hasMatch() ? qMakePair(m.captured(1), m.captured(2)) : QPair<QString, QString>();
}

/// Resumable chunking on, chunks of a fixed size unless a test lets them adapt.
inline void chunked(Fixture &f, qint64 chunkSize = 10)
{
    f.options._initialChunkSize = chunkSize;
    f.options._targetChunkUploadDuration = std::chrono::milliseconds(0);
    f.account->setCapabilities({ { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } } } });
}

/// One transfer slot: the chunks go one after the other, so "the last chunk" is the last one answered.
inline void oneChunkAtATime(Fixture &f)
{
    f.options._parallelNetworkJobs = 1;
}

inline QList<TestServer::RecordedRequest> chunkPuts(Fixture &f)
{
    return f.server.requests("PUT", QStringLiteral("^/remote.php/dav/uploads/"));
}

/// The chunk PUTs in chunk order, whatever order they arrived in.
inline QList<TestServer::RecordedRequest> chunkPutsInOrder(Fixture &f)
{
    QList<TestServer::RecordedRequest> puts = chunkPuts(f);
    std::sort(puts.begin(), puts.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    return puts;
}

/// Sends one request as another client would, and waits for its answer.
inline int send(Fixture &f, const QByteArray &verb, const QUrl &url, const QByteArray &data = QByteArray())
{
    QNetworkReply *reply = f.account->sendRawRequest(verb, url, QNetworkRequest(), data);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(5000);
    reply->deleteLater();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

/// An upload directory of `transferId` on the server with these chunks.
inline void stageUpload(Fixture &f, uint transferId, const QList<QPair<QString, QByteArray>> &chunks)
{
    const QUrl dir = PropagateUploadFileNG::uploadDirectoryUrl(f.account, transferId);
    const int created = send(f, "MKCOL", dir);
    QVERIFY(created == 201 || created == 405);
    for (const auto &chunk : chunks)
        QCOMPARE(send(f, "PUT", Utility::concatUrlPath(dir, chunk.first), chunk.second), 201);
    f.server.log().clear();
}

inline void storeEntry(Fixture &f, const QString &path, uint transferId, qint64 size, qint64 modtime = mtime)
{
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._transferid = transferId;
    info._size = size;
    info._modtime = modtime;
    f.journal->setUploadInfo(path, info);
}

} // namespace UploadNGTest
