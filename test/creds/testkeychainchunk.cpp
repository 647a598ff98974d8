// The chunked keychain jobs against the real secret service of the test session.
#include "network/account.h"
#include "creds/keychainchunk.h"
#include "config/theme.h"

#include <qt5keychain/keychain.h>

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using namespace FHC;

namespace {

QString uniqueKey(const char *name)
{
    return QStringLiteral("test-%1-%2-%3")
        .arg(QLatin1String(name))
        .arg(QCoreApplication::applicationPid())
        .arg(QDateTime::currentMSecsSinceEpoch());
}

// Runs a library job to its end (without the chunk layer).
bool runLibraryJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    return finished.count() > 0 || finished.wait(20000);
}

QByteArray libraryRead(const QString &key, QKeychain::Error *error = nullptr)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    runLibraryJob(&job);
    if (error)
        *error = job.error();
    return job.binaryData();
}

void libraryWrite(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setKey(key);
    job.setBinaryData(data);
    QVERIFY(runLibraryJob(&job));
    QCOMPARE(job.error(), QKeychain::NoError);
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

private slots:
    void writeReadDelete_data()
    {
        QTest::addColumn<QByteArray>("data");

        QTest::newRow("ascii") << QByteArray("hunter2");
        QTest::newRow("utf-8") << QStringLiteral("p\u00e4ssw\u00f6rd \u2603").toUtf8();
        QByteArray large(300 * 1024, '\0');
        for (int i = 0; i < large.size(); ++i)
            large[i] = char('a' + i % 26);
        QTest::newRow("large value") << large;
        QTest::newRow("binary with zero bytes") << QByteArray("ab\0cd\xff", 6);
    }

    void writeReadDelete()
    {
        QFETCH(QByteArray, data);
        const QString key = uniqueKey("wrd");

        QVERIFY((new KeychainChunk::WriteJob(key, data))->exec());
        // A value is never split on this platform: it is all in the first entry.
        QCOMPARE(libraryRead(key), data);

        auto read = new KeychainChunk::ReadJob(key);
        QPointer<KeychainChunk::ReadJob> guard(read);
        QVERIFY(read->exec());
        QCOMPARE(read->binaryData(), data);
        QCOMPARE(read->error(), QKeychain::NoError);
        QVERIFY(guard); // still there for its caller after exec()

        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());

        auto readAgain = new KeychainChunk::ReadJob(key);
        QVERIFY(!readAgain->exec());
        QCOMPARE(readAgain->error(), QKeychain::EntryNotFound);
        QVERIFY(readAgain->binaryData().isEmpty());
        QTRY_VERIFY(!guard);
    }

    void accountBoundKeys()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://files.example.org/cloud")));
        account->setProperty("id", QStringLiteral("7"));
        const QString user = uniqueKey("user");
        const QString fullKey = user + QStringLiteral(":https://files.example.org/cloud/:7");
        const QString legacyKey = user + QStringLiteral(":https://files.example.org/cloud/");

        QVERIFY((new KeychainChunk::WriteJob(account.data(), user, "bound"))->exec());
        QCOMPARE(libraryRead(fullKey), QByteArray("bound"));

        libraryWrite(legacyKey, "legacy");
        auto legacyRead = new KeychainChunk::ReadJob(account.data(), user, true);
        QVERIFY(legacyRead->exec());
        QCOMPARE(legacyRead->textData(), QStringLiteral("legacy"));

        auto boundRead = new KeychainChunk::ReadJob(account.data(), user, false);
        QVERIFY(boundRead->exec());
        QCOMPARE(boundRead->textData(), QStringLiteral("bound"));

        QVERIFY((new KeychainChunk::DeleteJob(account.data(), user, true))->exec());
        QKeychain::Error error;
        libraryRead(legacyKey, &error);
        QCOMPARE(error, QKeychain::EntryNotFound);
        QCOMPARE(libraryRead(fullKey), QByteArray("bound"));
        QVERIFY((new KeychainChunk::DeleteJob(account.data(), user, false))->exec());
    }

    void emptyWriteFinishesWithoutWaiting()
    {
        const QString key = uniqueKey("empty");
        QElapsedTimer timer;
        timer.start();
        QVERIFY((new KeychainChunk::WriteJob(key, QByteArray()))->exec());
        QVERIFY(timer.elapsed() < 5000);
        QKeychain::Error error;
        libraryRead(key, &error);
        QCOMPARE(error, QKeychain::EntryNotFound);
    }

    void secondStartOfWriteWritesNothing()
    {
        const QString key = uniqueKey("twice");
        auto job = new KeychainChunk::WriteJob(key, "once");
        job->setAutoDelete(false);
        QSignalSpy finished(job, &KeychainChunk::WriteJob::finished);
        job->start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(job->error(), QKeychain::NoError);

        libraryWrite(key, "changed meanwhile");
        job->start();
        QCOMPARE(finished.count(), 2); // at once, nothing left to write
        QCOMPARE(libraryRead(key), QByteArray("changed meanwhile"));
        delete job;
        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
    }

    void asyncReadEmitsOnceAndDeletesItself()
    {
        const QString key = uniqueKey("async");
        libraryWrite(key, "value");
        auto job = new KeychainChunk::ReadJob(key);
        QPointer<KeychainChunk::ReadJob> guard(job);
        QByteArray seen;
        int calls = 0;
        connect(job, &KeychainChunk::ReadJob::finished, this, [&](KeychainChunk::ReadJob *j) {
            ++calls;
            seen = j->binaryData();
        });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 20000);
        QCOMPARE(calls, 1);
        QCOMPARE(seen, QByteArray("value"));
        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
    }

    void existingEmptyEntryReadsAsEmptySuccess()
    {
        const QString key = uniqueKey("emptyentry");
        libraryWrite(key, QByteArray());
        auto job = new KeychainChunk::ReadJob(key);
        QVERIFY(job->exec());
        QVERIFY(job->binaryData().isEmpty());
        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
    }

    void textDataStopsAtZeroByte()
    {
        const QString key = uniqueKey("zero");
        libraryWrite(key, QByteArray("before\0after", 12));
        auto job = new KeychainChunk::ReadJob(key);
        QVERIFY(job->exec());
        QCOMPARE(job->textData(), QStringLiteral("before"));
        QCOMPARE(job->binaryData().size(), 12);
        QVERIFY((new KeychainChunk::DeleteJob(key))->exec());
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "testkeychainchunk.moc"
