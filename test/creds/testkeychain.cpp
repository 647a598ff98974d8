// Proves the test environment: a real secret service is reachable and unlocked.
#include <qt5keychain/keychain.h>

#include <QSignalSpy>
#include <QtTest>

using namespace QKeychain;

namespace {
const QString service = QStringLiteral("QuaystoneKeychainTest");

bool runJob(Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QSignalSpy finished(job, &Job::finished);
    job->start();
    return finished.count() > 0 || finished.wait(20000);
}
}

class TestKeychain : public QObject
{
    Q_OBJECT

private slots:
    void writeReadDelete()
    {
        const QString key = QStringLiteral("user:https://example.invalid/:%1").arg(QCoreApplication::applicationPid());
        const QString secret = QStringLiteral("s3cr\u00e9t with spaces");

        WritePasswordJob write(service);
        write.setKey(key);
        write.setTextData(secret);
        QVERIFY(runJob(&write));
        QCOMPARE(write.error(), NoError);

        ReadPasswordJob read(service);
        read.setKey(key);
        QVERIFY(runJob(&read));
        QCOMPARE(read.error(), NoError);
        QCOMPARE(read.textData(), secret);

        DeletePasswordJob remove(service);
        remove.setKey(key);
        QVERIFY(runJob(&remove));
        QCOMPARE(remove.error(), NoError);

        ReadPasswordJob readAgain(service);
        readAgain.setKey(key);
        QVERIFY(runJob(&readAgain));
        QCOMPARE(readAgain.error(), EntryNotFound);
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "testkeychain.moc"
