#pragma once

// What the benchmarks share: process figures, the test server in-process or
// as a program of its own, test files, and a seeded tree on disk and in the
// journal as a finished sync leaves it.

#include "common/journal/syncjournaldb.h"
#include "config/filesystem.h"
#include "engine/syncengine.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/syncedrecord.h"
#include "propagation/farhavenpropagator.h"
#include "server/testserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <memory>

#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace BenchSupport {

using namespace FHC;

inline double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The /proc entry of this process, or of a child the benchmark started.
inline QString procDir(qint64 pid = 0)
{
    return pid > 0 ? QStringLiteral("/proc/%1/").arg(pid) : QStringLiteral("/proc/self/");
}

// User and system CPU time of another process, from /proc/<pid>/stat.
inline double cpuSecondsOf(qint64 pid)
{
    QFile f(procDir(pid) + QStringLiteral("stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the parenthesised name: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Resets the peak resident size (Linux 4.0 and later), so each case has its own.
inline void resetPeakRss(qint64 pid = 0)
{
    QFile f(procDir(pid) + QStringLiteral("clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// A "kB" line of /proc/<pid>/status, such as "VmRSS:" or "VmHWM:".
inline qint64 statusKiB(const QByteArray &field, qint64 pid = 0)
{
    QFile f(procDir(pid) + QStringLiteral("status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline qint64 peakRssKiB(qint64 pid = 0)
{
    return statusKiB("VmHWM:", pid);
}

inline const QString user = QStringLiteral("alice");
inline constexpr qint64 mtime = 1600000000;
inline constexpr qint64 MiB = 1024 * 1024;
inline constexpr qint64 bigSize = 2048 * MiB;

inline QString smallName(int i)
{
    return QStringLiteral("f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
}

// Each small file differs from the others, so a mix-up shows in the comparison.
inline QByteArray smallContent(int i, int size)
{
    QByteArray data = QByteArray::number(i).rightJustified(8, '0');
    while (data.size() < size)
        data += data;
    return data.left(size);
}

inline QByteArray sha1OfFile(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QByteArray();
    return hash.result().toHex();
}

inline QString verdict(const QString &file, const QByteArray &expected)
{
    const QByteArray actual = sha1OfFile(file);
    return actual == expected ? QStringLiteral("SHA1 identical") : QStringLiteral("SHA1 DIFFERS (%1)").arg(QString::fromLatin1(actual));
}

// 1 MiB blocks (2 GiB by default): one random block, each copy stamped with
// its number, so a block served from the wrong offset changes the hash.
inline QByteArray writeBigFile(const QString &path, qint64 bytes = bigSize)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QByteArray();
    QByteArray block(static_cast<int>(MiB), Qt::Uninitialized);
    QRandomGenerator random(16);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qint64 i = 0; i < bytes / MiB; ++i) {
        memcpy(block.data(), &i, sizeof i);
        if (f.write(block) != block.size())
            return QByteArray();
        hash.addData(block);
    }
    f.close();
    FileSystem::setModTime(path, mtime);
    return hash.result().toHex();
}

/// The test server program (built next to the benchmarks) on an on-disk root; control requests go to its /__control/ endpoint.
class ServerProcess
{
public:
    ~ServerProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(10000);
        }
    }

    /// With `https`, the server's certificate is written to caFile() and trusted by this whole process, as
    /// a private CA installed on the system would be.
    bool start(const QString &root, bool https = false)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.info=false;*.debug=false"));
        _process.setProcessEnvironment(env);
        _process.setStandardErrorFile(QProcess::nullDevice());
        QStringList args { QStringLiteral("--root"), root, QStringLiteral("--user"), user + QStringLiteral(":pw"), QStringLiteral("--control"),
            QStringLiteral("--no-push") };
        if (https)
            args << QStringLiteral("--https") << QStringLiteral("--write-certificate") << caFile();
        _process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/quaystone-testserver"), args);
        const QByteArray marker = "listening on ";
        QByteArray out;
        while (!out.contains('\n')) {
            if (!_process.waitForReadyRead(30000)) {
                fprintf(stderr, "the test server did not start: %s\n", qPrintable(_process.errorString()));
                return false;
            }
            out += _process.readAllStandardOutput();
        }
        const int at = out.indexOf(marker);
        if (at < 0)
            return false;
        _url = QUrl(QString::fromLatin1(out.mid(at + marker.size(), out.indexOf('\n', at) - at - marker.size()).trimmed()));
        return _url.isValid() && (!https || trustCertificate());
    }

    QUrl url() const { return _url; }
    /// The server's certificate (PEM) when it serves HTTPS.
    QString caFile() const { return _scratch.filePath(QStringLiteral("ca.pem")); }
    qint64 pid() const { return _process.processId(); }

    /// Sends the requests a batch at a time and waits for every answer; false if one failed.
    bool control(const QByteArray &method, const QList<QPair<QString, QJsonObject>> &calls, QList<QByteArray> *bodies = nullptr)
    {
        constexpr int batch = 100;
        if (calls.size() > batch) {
            bool ok = true;
            for (int i = 0; i < calls.size(); i += batch)
                ok = control(method, calls.mid(i, batch), bodies) && ok;
            return ok;
        }
        QEventLoop loop;
        int pending = calls.size();
        bool ok = true;
        for (const auto &call : calls) {
            QUrl u = _url;
            u.setPath(QStringLiteral("/__control/") + call.first);
            QNetworkRequest request(u);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            QNetworkReply *reply = _nam.sendCustomRequest(request, method, QJsonDocument(call.second).toJson(QJsonDocument::Compact));
            QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
                ok = ok && reply->error() == QNetworkReply::NoError;
                if (bodies)
                    bodies->append(reply->readAll());
                reply->deleteLater();
                if (--pending == 0)
                    loop.quit();
            });
        }
        if (pending > 0)
            loop.exec();
        return ok;
    }

    bool control(const QByteArray &method, const QString &what, const QJsonObject &body = QJsonObject(), QByteArray *answer = nullptr)
    {
        QList<QByteArray> bodies;
        const bool ok = control(method, { { what, body } }, &bodies);
        if (answer)
            *answer = bodies.value(0);
        return ok;
    }

    /// The requests since the log was last cleared.
    QJsonArray requestLog()
    {
        QByteArray answer;
        if (!control("GET", QStringLiteral("log"), QJsonObject(), &answer))
            return QJsonArray();
        return QJsonDocument::fromJson(answer).array();
    }

    /// Requests since the log was last cleared, counted by method.
    QMap<QString, int> requestsByMethod()
    {
        QMap<QString, int> counts;
        for (const QJsonValue &entry : requestLog())
            ++counts[entry.toObject().value(QStringLiteral("method")).toString()];
        return counts;
    }

    /// The checksum header the server sends with a GET of `path`, asked with HEAD.
    QByteArray checksumHeaderOf(const QString &path)
    {
        QUrl u = _url;
        u.setPath(QStringLiteral("/remote.php/dav/files/") + user + QLatin1Char('/') + path);
        QNetworkRequest request(u);
        request.setRawHeader("Authorization", "Basic " + (user + QStringLiteral(":pw")).toUtf8().toBase64());
        QNetworkReply *reply = _nam.head(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray value = reply->rawHeader("FH-Checksum");
        reply->deleteLater();
        return value;
    }

private:
    bool trustCertificate()
    {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caFile());
        if (certificates.isEmpty()) {
            fprintf(stderr, "the test server wrote no certificate\n");
            return false;
        }
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(config);
        return true;
    }

    QProcess _process;
    QNetworkAccessManager _nam;
    QUrl _url;
    QTemporaryDir _scratch;
};

/// A fresh local folder and journal, and an account on the server.
struct Workspace
{
    QTemporaryDir local;
    QTemporaryDir dbDir;
    QString localRoot = local.path() + QLatin1Char('/');
    AccountPtr account;
    std::unique_ptr<SyncJournalDb> journal;

    bool open(const QUrl &serverUrl)
    {
        account = Account::create();
        account->setUrl(serverUrl);
        account->setDavUser(user);
        account->setCredentials(new NetJobTest::TestCredentials(user, QStringLiteral("pw")));
        journal = std::make_unique<SyncJournalDb>(dbDir.filePath(QStringLiteral("journal.db")));
        return local.isValid() && dbDir.isValid() && journal->open();
    }
};

inline QString requestsText(const QMap<QString, int> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value()));
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(' '));
}

inline bool seedSmallFiles(const QString &dir, int count, int size)
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < count; ++i) {
        QFile f(dir + QLatin1Char('/') + smallName(i));
        const QByteArray content = smallContent(i, size);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return false;
        f.close();
        FileSystem::setModTime(f.fileName(), mtime);
    }
    return true;
}

/// What the client knows of the server after connecting: its version and these capabilities.
inline void connectAs(Workspace &ws, ServerProcess &server, bool bulkUpload, bool resumableChunks)
{
    QByteArray status;
    server.control("POST", QStringLiteral("status"), QJsonObject(), &status);
    ws.account->setServerVersion(QJsonDocument::fromJson(status).object().value(QStringLiteral("version")).toString());
    QVariantMap dav;
    if (bulkUpload)
        dav.insert(QStringLiteral("bulkupload"), QStringLiteral("1.0"));
    if (resumableChunks)
        dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
    ws.account->setCapabilities({ { QStringLiteral("dav"), dav },
        { QStringLiteral("checksums"),
            QVariantMap { { QStringLiteral("supportedTypes"), QVariantList { QStringLiteral("SHA1") } },
                { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } } });
}

// The journal a finished sync leaves: the server's listing data, the local
// inodes. `dir` is relative to the sync folder, which is `remoteBase` on the
// server ("" for the user's root, else a path ending in "/").
inline bool recordInSync(const AccountPtr &account, SyncJournalDb &journal, const QString &localRoot, const QString &dir,
    const QString &remoteBase = QString())
{
    QVector<RemoteInfo> entries;
    if (!listRemoteDirectory(account, remoteBase + dir, &entries))
        return false;
    for (const RemoteInfo &entry : qAsConst(entries)) {
        const QString path = dir.isEmpty() ? entry.name : dir + QLatin1Char('/') + entry.name;
        quint64 inode = 0;
        if (!FileSystem::getInode(localRoot + path, &inode) || !journal.setFileRecord(syncedRecord(path, entry, inode)))
            return false;
        if (entry.isDirectory && !recordInSync(account, journal, localRoot, path, remoteBase))
            return false;
    }
    return true;
}

// The user's seeded folders and files written to disk with `content` and `mtime`.
inline bool writeLocalTree(TestServer::Server &server, const QString &user, const QString &localRoot, const QByteArray &content, qint64 mtime)
{
    for (const auto &folder : server.find(user, QStringLiteral("/"))->children) {
        const QString dir = localRoot + folder.first + QLatin1Char('/');
        QDir().mkpath(dir);
        for (const auto &file : folder.second->children) {
            QFile f(dir + file.first);
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
                fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
                return false;
            }
            f.close();
            FileSystem::setModTime(f.fileName(), mtime);
        }
    }
    return true;
}

/// Takes the items and ends the run at once: nothing is transferred.
class HandOffPropagator : public FarhavenPropagator
{
public:
    HandOffPropagator(const AccountPtr &account, const QString &localRoot, const QString &remoteRoot, SyncJournalDb *journal,
        QSet<QString> &bulkUploadBlackList, qint64 *handedOver)
        : FarhavenPropagator(account, localRoot, remoteRoot, journal, bulkUploadBlackList)
        , _handedOver(handedOver)
    {
    }

    void start(SyncFileItemVector &&items) override
    {
        *_handedOver = items.size();
        QMetaObject::invokeMethod(this, [this] { emitFinished(true); }, Qt::QueuedConnection);
    }

    /// The engine's factory for it.
    static SyncEngine::PropagatorFactory factory(qint64 *handedOver)
    {
        return [handedOver](const AccountPtr &account, const QString &localRoot, const QString &remoteRoot, SyncJournalDb *journal,
                   QSet<QString> &blackList) {
            return QSharedPointer<HandOffPropagator>::create(account, localRoot, remoteRoot, journal, blackList, handedOver)
                .staticCast<FarhavenPropagator>();
        };
    }

private:
    qint64 *_handedOver;
};

/**
 * A seeded tree on the in-process server, a temporary local folder and an
 * open journal; start() says on stderr what failed.
 */
struct SeededBench
{
    static constexpr qint64 mtime = 1600000000;
    const QString user = QStringLiteral("alice");

    TestServer::Server server;
    QTemporaryDir local;
    QTemporaryDir dbDir;
    QString localRoot = local.path() + QLatin1Char('/');
    AccountPtr account;
    std::unique_ptr<SyncJournalDb> journal;

    bool start(int folders, int filesPerFolder, int fileSize)
    {
        if (!server.start()) {
            fprintf(stderr, "server: %s\n", qPrintable(server.errorString()));
            return false;
        }
        server.addUser(user, QStringLiteral("pw"));
        if (!server.seedTree(user, QString(), folders, filesPerFolder, fileSize, mtime)) {
            fprintf(stderr, "cannot seed the server's tree\n");
            return false;
        }
        account = NetJobTest::makeAccount(server, user);
        journal = std::make_unique<SyncJournalDb>(dbDir.filePath(QStringLiteral("journal.db")));
        if (!journal->open()) {
            fprintf(stderr, "cannot open the journal\n");
            return false;
        }
        return true;
    }

    /// The seeded tree on disk and in the journal, as a finished sync leaves it.
    bool makeInSync(int fileSize)
    {
        if (!writeLocalTree(server, user, localRoot, QByteArray(fileSize, 'x'), mtime))
            return false;
        journal->commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
        if (!recordInSync(account, *journal, localRoot, QString())) {
            fprintf(stderr, "cannot record the tree in the journal\n");
            return false;
        }
        journal->commit(QStringLiteral("bench"));
        return true;
    }
};

} // namespace BenchSupport
