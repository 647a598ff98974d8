// A writer process is killed at random moments; every time, the journal must
// reopen sound and hold everything whose commit had returned.

#include "fixtures/rawsqlite.h"
#include "common/journal/syncjournaldb.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

using namespace FHC;

namespace {

constexpr int recordsPerBatch = 20;

QByteArray batchPrefix(int batch)
{
    return QByteArray("b") + QByteArray::number(batch).rightJustified(6, '0');
}

// Writes batches until killed; prints each batch number once its commit returned.
int runWriter(const QString &path, int firstBatch)
{
    SyncJournalDb db(path);
    if (!db.open())
        return 1;
    for (int batch = firstBatch;; ++batch) {
        // Every third batch runs in autocommit mode, the others in a transaction.
        const bool inTransaction = batch % 3 != 0;
        if (inTransaction)
            db.commitIfNeededAndStartNewTransaction(QStringLiteral("batch"));
        for (int i = 0; i < recordsPerBatch; ++i) {
            SyncJournalFileRecord rec;
            rec._path = batchPrefix(batch) + "/f" + QByteArray::number(i);
            rec._type = ItemTypeFile;
            rec._etag = "etag";
            rec._fileId = QByteArray::number(batch * 100 + i);
            rec._modtime = batch;
            rec._fileSize = i;
            rec._checksumHeader = "SHA1:" + QByteArray::number(i);
            if (!db.setFileRecord(rec))
                return 2;
        }
        if (inTransaction)
            db.commit(QStringLiteral("batch done"), false);
        printf("%d\n", batch);
        fflush(stdout);
    }
}

} // namespace

class TestJournalCrash : public QObject
{
    Q_OBJECT

private slots:
    void testKilledWriter()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral(".sync_crash.db"));
        QList<int> committed;
        int nextBatch = 1;
        int kills = 0;
        auto *random = QRandomGenerator::global();

        for (int round = 0; round < 60; ++round) {
            QProcess writer;
            writer.setStandardErrorFile(QProcess::nullDevice());
            writer.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--writer"), path, QString::number(nextBatch) });
            QVERIFY(writer.waitForStarted());
            // Half of the kills come once writing is under way, the others at any moment from the start.
            if (round % 2)
                writer.waitForReadyRead(5000);
            QThread::usleep(random->bounded(30000));
            writer.kill();
            QVERIFY(writer.waitForFinished(5000));
            if (writer.exitStatus() == QProcess::CrashExit)
                ++kills;
            else
                QCOMPARE(writer.exitCode(), 0); // never a failed open or write

            const auto lines = writer.readAllStandardOutput().split('\n');
            for (const auto &line : lines) {
                if (!line.isEmpty()) {
                    committed << line.toInt();
                    nextBatch = line.toInt() + 1;
                }
            }

            // Opening recovers the journal; nothing is ever moved aside.
            {
                SyncJournalDb db(path);
                QVERIFY(db.open());
            }
            QVERIFY(QDir(dir.path()).entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files | QDir::Hidden).isEmpty());

            RawSqlite raw(path);
            QCOMPARE(raw.value("PRAGMA quick_check"), QStringLiteral("ok"));
            QHash<QString, int> counts;
            for (const auto &row : raw.rows("SELECT substr(path, 1, 7), count(*) FROM metadata GROUP BY 1")) {
                const auto parts = row.split(QLatin1Char('|'));
                counts.insert(parts[0], parts[1].toInt());
            }
            for (int batch : qAsConst(committed))
                QCOMPARE(counts.value(QString::fromLatin1(batchPrefix(batch))), recordsPerBatch);
        }
        qInfo() << kills << "kills," << committed.size() << "batches of" << recordsPerBatch << "records committed";
        QVERIFY2(kills >= 50, qPrintable(QStringLiteral("only %1 kills").arg(kills)));
        QVERIFY2(committed.size() > 20, qPrintable(QStringLiteral("only %1 batches committed").arg(committed.size())));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    TestJournalCrash test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testjournalcrash.moc"
