/*
 * Exercises the layer over SQLite: stepping and binding queries, reusing prepared statements,
 * retrying while busy, and what opening does with damaged or locked files. Several tests share one
 * database whose table t is created in initTestCase. Qt Test runs the slots in declaration order,
 * so the two rows inserted by testSelectIsSteppedByNext are there for
 * testPreparedQueryHandleResets. Tests that close, lock or damage a database use a file of their
 * own. The retry settings are static, so a test that changes them has to put the short values
 * back.
 */
#include "common/journal/preparedsqlquerymanager.h"
#include "common/journal/sqldatabase.h"
#include "common/journal/sqlquery.h"
#include "fixtures/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace FHC;

namespace {

// A second connection that takes and holds the database's write lock.
class LockHolder
{
public:
    // Sets no busy timeout on this connection, so a lock held elsewhere makes BEGIN EXCLUSIVE fail
    // at once. The result goes to ok(), which the tests check before they rely on the lock.
    explicit LockHolder(const QString &path)
    {
        sqlite3_open(path.toUtf8().constData(), &_db);
        _ok = sqlite3_exec(_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Ending the transaction gives the lock back before the connection closes. If BEGIN failed,
    // ROLLBACK only returns an error, which is ignored.
    ~LockHolder()
    {
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(_db);
    }
    bool ok() const { return _ok; }

private:
    sqlite3 *_db = nullptr;
    bool _ok = false;
};

// The pattern also matches names with a suffix, such as the -wal and -shm copies. Sorting by name
// puts the main file first, because its name is a prefix of the other two; callers rely on this
// when they use first().
QStringList corruptCopies(const QDir &dir)
{
    return dir.entryList({ QStringLiteral("*.corrupt-*") }, QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestSqlWrapper : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    SqlDatabase _db;
    // The values in force before initTestCase shortens them, kept for
    // testDefaultBusyRetriesAreBounded.
    int _defaultRetryAttempts = 0;
    int _defaultRetryPauseMsec = 0;

private slots:
    void initTestCase()
    {
        // Waits for a busy database are the product's defaults in one test only.
        _defaultRetryAttempts = SqlDatabase::busyRetryAttempts();
        // Both defaults must be read before the setters below overwrite them.
        _defaultRetryPauseMsec = SqlDatabase::busyRetryPauseMsec();
        SqlDatabase::setBusyTimeout(20);
        SqlDatabase::setBusyRetryAttempts(3);
        SqlDatabase::setBusyRetryPauseMsec(1);
        QVERIFY(_dir.isValid());
        QVERIFY(_db.openOrCreateReadWrite(_dir.filePath(QStringLiteral("wrapper.db"))));
        // Column v has no declared type, so SQLite stores values in it without converting them.
        SqlQuery create("CREATE TABLE t (k INTEGER PRIMARY KEY, v);", _db);
        QVERIFY(create.exec());
    }

    // Walks a result to its end: exec alone delivers no row of a SELECT, each next() moves one row
    // on, and the end is a successful step without a row.
    void testSelectIsSteppedByNext()
    {
        SqlQuery insert("INSERT INTO t (k, v) VALUES (1, 'one'), (2, 'two');", _db);
        QVERIFY(insert.exec());
        QCOMPARE(insert.numRowsAffected(), 2);

        // Padding and lower case are deliberate: the text must come back trimmed, and the
        // statement must still be recognised as a SELECT.
        SqlQuery select("  select v from t order by k  ", _db);
        QCOMPARE(select.lastQuery(), QByteArray("select v from t order by k"));
        QVERIFY(select.isSelect());
        QVERIFY(select.exec());
        auto step = select.next();
        QVERIFY(step.succeeded && step.hasRow);
        QCOMPARE(select.stringValue(0), QStringLiteral("one"));
        step = select.next();
        QVERIFY(step.succeeded && step.hasRow);
        step = select.next();
        // Succeeded without hasRow means the rows are used up. A failed step would clear
        // succeeded, so callers have to look at both.
        QVERIFY(step.succeeded);
        QVERIFY(!step.hasRow);
    }

    void testExecOfRowStatementIsNotDone()
    {
        // Not a SELECT by its first word, so exec steps it and sees a row.
        SqlQuery values("VALUES (1);", _db);
        // For a statement not taken as a SELECT, exec counts as successful when it runs to
        // completion. Here the first step yields a row, so exec returns false and errorId() holds
        // SQLITE_ROW, not a real error code.
        QVERIFY(!values.exec());
        QCOMPARE(values.errorId(), SQLITE_ROW);
    }

    // White space compiles to no statement at all. Calling exec() or next() on such a query must
    // report failure.
    void testPrepareWhiteSpaceOnly()
    {
        SqlQuery query(_db);
        query.prepare("   \n  ");
        QVERIFY(!query.isPrepared());
        QVERIFY(!query.exec());
        QVERIFY(!query.next().succeeded);
    }

    // Each row gives a value to bind, the storage class SQLite should report for it, and its text
    // form.
    void testBinding_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");

        // A null QString becomes SQL NULL, while the empty string in the next row stays text. A
        // null byte array and an invalid variant, further down, bind as empty text and not as
        // NULL.
        QTest::newRow("null string") << QVariant(QString()) << "null" << QString();
        QTest::newRow("empty string") << QVariant(QString("")) << "text" << "";
        QTest::newRow("string") << QVariant(QStringLiteral("näme")) << "text" << "näme";
        QTest::newRow("null byte array") << QVariant(QByteArray()) << "text" << "";
        QTest::newRow("byte array") << QVariant(QByteArray("a/b")) << "text" << "a/b";
        QTest::newRow("invalid variant") << QVariant() << "text" << "";
        QTest::newRow("bool") << QVariant(true) << "integer" << "1";
        QTest::newRow("int") << QVariant(-7) << "integer" << "-7";
        QTest::newRow("int64") << QVariant(qint64(1) << 40) << "integer" << "1099511627776";
        // 3000000000 is above the signed 32-bit maximum of 2147483647, so it has to be bound as a
        // 64-bit integer to stay positive.
        QTest::newRow("uint above 2^31") << QVariant(3000000000u) << "integer" << "3000000000";
        // SQLite integers are signed 64-bit, so 2^63 wraps around to the smallest value, -2^63.
        QTest::newRow("uint64 above 2^63") << QVariant(quint64(1) << 63) << "integer" << "-9223372036854775808";
        QTest::newRow("double") << QVariant(0.5) << "real" << "0.5";
        // Milliseconds are padded to three digits: 7 ms is written as .007, and 40 ms in the next
        // row as .040.
        QTest::newRow("date time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9, 7))) << "text" << "2024-02-29T13:05:09.007";
        QTest::newRow("time") << QVariant(QTime(1, 2, 3, 40)) << "text" << "01:02:03.040";
    }

    void testBinding()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, type);
        QFETCH(QString, text);

        // One binding feeds both uses of ?1. CAST leaves NULL as NULL, so the second column also
        // shows whether a null survived.
        SqlQuery query("SELECT typeof(?1), CAST(?1 AS TEXT)", _db);
        query.bindValue(1, value);
        QVERIFY(query.exec());
        QVERIFY(query.next().hasRow);
        QCOMPARE(query.stringValue(0), type);
        QCOMPARE(query.stringValue(1), text);
        // QString compares null and empty as equal, so the comparison above cannot tell them
        // apart; this one does.
        QCOMPARE(query.stringValue(1).isNull(), text.isNull());
    }

    void testPreparedQueryHandleResets()
    {
        PreparedSqlQueryManager manager;
        {
            // The first request for a slot passes the SQL and the database. The braces end the
            // handle's life before the slot is requested again below.
            auto q = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT v FROM t WHERE k=?1", _db);
            QVERIFY(q);
            q->bindValue(1, 2);
            QVERIFY(q->exec());
            QVERIFY(q->next().hasRow);
            QCOMPARE(q->stringValue(0), QStringLiteral("two"));
        }
        {
            // Handed out again reset and without bindings: ?1 is NULL.
            auto q = manager.get(PreparedSqlQueryManager::GetFileRecordQuery);
            QVERIFY(q);
            QVERIFY(q->exec());
            const auto step = q->next();
            QVERIFY(step.succeeded);
            // k = NULL is true for no row. Had the value 2 stayed bound, the row with "two" would
            // come back here.
            QVERIFY(!step.hasRow);
        }
        {
            // A failed prepare yields a handle that tests false but can still be dereferenced to
            // inspect the query.
            auto broken = manager.get(PreparedSqlQueryManager::GetAllFilesQuery, "SELEKT nothing", _db);
            QVERIFY(!broken);
            QVERIFY(!broken->isPrepared());
        }
    }

    void testCloseFinalizesCachedStatements()
    {
        const QString path = _dir.filePath(QStringLiteral("close.db"));
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        PreparedSqlQueryManager manager;
        // The temporary handle is gone after this line, yet the manager keeps the statement
        // prepared, so close() below meets a cached statement as well as the one on the stack.
        QVERIFY(manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 1", db));
        SqlQuery stack("SELECT 2", db);
        QVERIFY(stack.isPrepared());
        db.close();
        // sqlite3_close refuses with SQLITE_BUSY while statements are unfinalized, so SQLITE_OK
        // here means that close() dealt with both of them first.
        QCOMPARE(db.errorId(), SQLITE_OK);
        QVERIFY(!db.isOpen());
        QVERIFY(!stack.isPrepared());

        // Reopened, a slot prepares afresh on the new connection.
        QVERIFY(db.openOrCreateReadWrite(path));
        // Different SQL for the same slot: reading 3 and not 1 proves that the old statement was
        // dropped.
        auto q = manager.get(PreparedSqlQueryManager::GetFileRecordQuery, "SELECT 3", db);
        QVERIFY(q);
        QVERIFY(q->exec());
        QVERIFY(q->next().hasRow);
        QCOMPARE(q->intValue(0), 3);
    }

    // Uses the default retry settings against a database that stays locked, and checks both the
    // number of attempts and the time they take.
    void testDefaultBusyRetriesAreBounded()
    {
        const QString path = _dir.filePath(QStringLiteral("busy.db"));
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        QVERIFY(SqlQuery("CREATE TABLE x (v);", db).exec());

        LockHolder lock(path);
        QVERIFY(lock.ok());

        // Counts the attempts; answering "give up" at once leaves only our own pauses.
        int attempts = 0;
        // A connection has one busy handler, so this replaces the timeout set when it was opened.
        // Returning 0 tells SQLite to stop waiting, which makes each attempt fail at once and
        // count once.
        sqlite3_busy_handler(
            db.sqliteDb(), [](void *count, int) { return ++*static_cast<int *>(count), 0; }, &attempts);

        SqlDatabase::setBusyRetryAttempts(_defaultRetryAttempts);
        SqlDatabase::setBusyRetryPauseMsec(_defaultRetryPauseMsec);
        QElapsedTimer timer;
        timer.start();
        SqlQuery insert("INSERT INTO x VALUES (1);", db);
        const bool inserted = insert.exec();
        const qint64 elapsed = timer.elapsed();
        // Restored before the checks, because a failing QVERIFY returns from the function and
        // would leave the slow defaults to later tests.
        SqlDatabase::setBusyRetryAttempts(3);
        SqlDatabase::setBusyRetryPauseMsec(1);

        QVERIFY(!inserted);
        QVERIFY(insert.errorId() == SQLITE_BUSY || insert.errorId() == SQLITE_LOCKED);
        // 20 attempts 100 ms apart, as documented.
        QCOMPARE(attempts, 20);
        // 20 attempts have 19 pauses between them, so at least 1900 ms must pass. The upper limit
        // is wide to allow for slow machines.
        QVERIFY2(elapsed >= 19 * 100, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
    }

    // movedAside tells whether opening should put the file away and start a new one. An empty file
    // is a valid empty database to SQLite, and a locked one is merely in use, so neither may be
    // replaced.
    void testOpenReplacesOnlyDamagedFiles_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("movedAside");

        QTest::newRow("not a database") << "garbage" << true;
        QTest::newRow("damaged page") << "page" << true;
        QTest::newRow("empty file") << "empty" << false;
        QTest::newRow("locked by another connection") << "locked" << false;
    }

    void testOpenReplacesOnlyDamagedFiles()
    {
        QFETCH(QString, damage);
        QFETCH(bool, movedAside);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("j.db"));

        if (damage == QLatin1String("garbage")) {
            // These bytes lack the SQLite header, so the file is not recognised as a database.
            QVERIFY(writeFile(path, QByteArray(8192, 'x')));
        } else if (damage == QLatin1String("empty")) {
            QVERIFY(writeFile(path, QByteArray()));
        } else {
            SqlDatabase db;
            QVERIFY(db.openOrCreateReadWrite(path));
            QVERIFY(SqlQuery("CREATE TABLE big (v);", db).exec());
            // 2000 rows of 100 random bytes take about 200 KB, enough pages for the damage below
            // to land inside the file.
            QVERIFY(SqlQuery("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000) "
                             "INSERT INTO big SELECT randomblob(100) FROM n;", db).exec());
            db.close();
            if (damage == QLatin1String("page")) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                // With 4096-byte pages, offset 12288 is the start of the fourth page. The header
                // and schema on the first page stay intact, so the damage does not show in the
                // file's header.
                QVERIFY(f.seek(4096 * 3));
                f.write(QByteArray(200, '\xff'));
            }
        }
        if (damage != QLatin1String("locked")) {
            // Side files travel with the main file. (SQLite itself discards a
            // rollback journal without a valid header, so use the others.)
            QVERIFY(writeFile(path + QStringLiteral("-wal"), QByteArray(512, 'w')));
            QVERIFY(writeFile(path + QStringLiteral("-shm"), QByteArray(512, 's')));
        }
        // Taken before the open, so that the file, whether kept aside or left in place, can be
        // compared byte for byte.
        const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();

        // A pointer, so that the lock can be released in the middle of the test.
        std::unique_ptr<LockHolder> lock;
        if (damage == QLatin1String("locked")) {
            lock.reset(new LockHolder(path));
            QVERIFY(lock->ok());
        }

        SqlDatabase db;
        const bool opened = db.openOrCreateReadWrite(path);
        QCOMPARE(opened, damage != QLatin1String("locked"));

        const QStringList aside = corruptCopies(QDir(dir.path()));
        if (movedAside) {
            // The main file, -wal and -shm, all moved under one common corrupt- name.
            QCOMPARE(aside.size(), 3);
            QVERIFY(aside.first().startsWith(QStringLiteral("j.db.corrupt-")));
            QVERIFY(aside.contains(aside.first() + QStringLiteral("-wal")));
            QVERIFY(aside.contains(aside.first() + QStringLiteral("-shm")));
            QFile kept(dir.filePath(aside.first()));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), before);
            QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
            // The new file is an empty, sound database.
            QCOMPARE(db.checkDb(), SqlDatabase::CheckOk);
            SqlQuery count("SELECT count(*) FROM sqlite_master", db);
            QVERIFY(count.exec() && count.next().hasRow);
            // No table is left, not even big from the damaged page case: nothing is carried over
            // into the new file.
            QCOMPARE(count.intValue(0), 0);
        } else {
            QVERIFY(aside.isEmpty());
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // In the empty case this also shows that opening alone writes nothing to the file.
            QCOMPARE(f.readAll(), before);
        }
        if (damage == QLatin1String("locked")) {
            QCOMPARE(db.errorId(), SQLITE_BUSY);
            // With the lock gone the same object can open the file, and all 2000 rows are still
            // there.
            lock.reset();
            QVERIFY(db.openOrCreateReadWrite(path));
            SqlQuery count("SELECT count(*) FROM big", db);
            QVERIFY(count.exec() && count.next().hasRow);
            QCOMPARE(count.intValue(0), 2000);
        }
    }

    // Garbage makes a read-only open fail, but the file must stay where it is with its size
    // unchanged.
    void testReadOnlyOpenNeverReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ro.db"));
        QVERIFY(writeFile(path, QByteArray(4096, 'x')));
        SqlDatabase db;
        QVERIFY(!db.openReadOnly(path));
        QVERIFY(!db.isOpen());
        QVERIFY(corruptCopies(QDir(dir.path())).isEmpty());
        QCOMPARE(QFileInfo(path).size(), 4096);
    }

    // Without a connection, both calls must return false.
    void testTransactionsOnClosedDatabase()
    {
        SqlDatabase db;
        QVERIFY(!db.transaction());
        QVERIFY(!db.commit());
    }
};

QTEST_GUILESS_MAIN(TestSqlWrapper)
#include "testsqlwrapper.moc"
