// The per-folder sync log: file names per folder, rotation and the line formats.

#include "engine/syncfileitem.h"
#include "folders/syncrunfilelog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace FHC;

namespace {

// The tests build their expected paths from this directory, so it has to be the one the log itself
// writes to; init() empties it.
QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Gives the file's lines without the empty piece that split() leaves after a final newline:
// "a\nb\n" becomes a and b, so size() is the number of written lines. An unreadable file gives one
// marker line, which keeps first() valid for callers and shows up in the failed comparison.
QStringList readLines(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // An empty file ends up as an empty list, because splitting an empty string still yields one
    // empty part.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

/// The log a folder gets when it runs once.
QString runOnce(const QString &folderPath)
{
    SyncRunFileLog log;
    log.start(folderPath);
    log.finish();
    // The name is read after finish(), so it has to outlast the run. The directory is cut off
    // because the tests compare bare names.
    return QFileInfo(log.fileName()).fileName();
}

// Success is the default here and prints as 4 in the status column; format() overrides it for the
// failing item.
SyncFileItem item(const QString &file, SyncInstructions instruction, SyncFileItem::Direction direction)
{
    SyncFileItem i;
    i._file = file;
    i._instruction = instruction;
    i._direction = direction;
    i._status = SyncFileItem::Success;
    return i;
}

// Compared as a whole line and counted after a second run, so a changed column must be changed
// here too. Item lines carry one more "|" at their end than this header does.
const QString header = QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | "
                                      "errorString | http result code | other size | other modtime | X-Request-ID");

} // namespace

// Runs real logs in an emptied directory and reads the resulting files back. Where a test needs an
// earlier log, it writes one by hand, and the first line decides whose log it is.
class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each data row as well, so names occupied by one case cannot push the next
        // case to a longer name.
        QDir(logDir()).removeRecursively();
    }

    void fileNames_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("one folder") << QStringList{"/x/Docs/"} << QStringList{"Docs_sync.log"};
        // Docs_sync.log already names /x/Docs/ in its first line, so the second folder puts its
        // parent directory in front: /y/Docs/ gets y_Docs_sync.log.
        QTest::newRow("same directory name") << QStringList{"/x/Docs/", "/y/Docs/"} << QStringList{"Docs_sync.log", "y_Docs_sync.log"};
        QTest::newRow("each finds its own again")
            << QStringList{"/x/Docs/", "/y/Docs/", "/y/Docs/", "/x/Docs/"}
            << QStringList{"Docs_sync.log", "y_Docs_sync.log", "y_Docs_sync.log", "Docs_sync.log"};
    }

    void fileNames()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const QString &folder : folders)
            got.append(runOnce(folder));
        QCOMPARE(got, expected);
        // The first log still names its first folder, so a later folder with the same directory
        // name did not take it over.
        QCOMPARE(readLines(logDir() + "/" + expected.first()).first(), folders.first());
    }

    void namesRunOutOfParents()
    {
        // Every name tried is held by another folder's log.
        QVERIFY(QDir().mkpath(logDir()));
        // These are the names for /Users/a/Sync/ in the order tried: one more parent at a time,
        // then "_1" behind the full path. With these five held, another "_1" is added to the last,
        // which gives _Users_a_Sync_1_1.
        const QStringList taken{"Sync_sync.log", "a_Sync_sync.log", "Users_a_Sync_sync.log", "_Users_a_Sync_sync.log", "_Users_a_Sync_1_sync.log"};
        for (const QString &name : taken) {
            QFile f(logDir() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A first line with a different path is what marks the file as another folder's log.
            f.write("/elsewhere/\n");
        }
        QCOMPARE(runOnce("/Users/a/Sync/"), QString("_Users_a_Sync_1_1_sync.log"));
        // The second run recognises its own log by the first line and does not move on to a
        // further name.
        QCOMPARE(runOnce("/Users/a/Sync/"), QString("_Users_a_Sync_1_1_sync.log"));
    }

    void format()
    {
        SyncRunFileLog log;
        log.logItem(item("before-start", TREELAY_INSTRUCTION_NEW, SyncFileItem::Up)); // goes nowhere
        log.start("/x/Docs/");

        // Size and previous size, and the two modification times, have different values, so
        // swapped columns would fail the comparison.
        SyncFileItem full = item("dir/a.txt", TREELAY_INSTRUCTION_NEW, SyncFileItem::Down);
        full._responseTimeStamp = "Tue, 12 Oct 2021 08:15:02 GMT";
        full._modtime = 1634026502;
        full._etag = "\"etag1\"";
        full._size = 1234;
        full._fileId = "00000123ocid";
        full._httpErrorCode = 201;
        full._previousSize = 12;
        full._previousModtime = 1600000000;
        full._requestId = "req-1";
        log.logItem(full);

        // A rename prints both names, "a -> b". The next item has a target too but another
        // instruction, and prints just the target "d".
        SyncFileItem rename = item("a", TREELAY_INSTRUCTION_RENAME, SyncFileItem::Up);
        rename._renameTarget = "b";
        log.logItem(rename);
        SyncFileItem moved = item("c", TREELAY_INSTRUCTION_NEW, SyncFileItem::Up);
        moved._renameTarget = "d";
        log.logItem(moved);
        log.logItem(item("conflict.txt", TREELAY_INSTRUCTION_CONFLICT, SyncFileItem::Down));
        // This metadata update and the ignored item below leave no line, which the line count
        // further down confirms.
        log.logItem(item("dir", TREELAY_INSTRUCTION_UPDATE_METADATA, SyncFileItem::None));
        log.logItem(item("ignored", TREELAY_INSTRUCTION_IGNORE, SyncFileItem::Up));

        // Line breaks in the name and the error text have to be escaped, or one item would spread
        // over several lines of the log.
        SyncFileItem broken = item("line\nbreak\r.txt", TREELAY_INSTRUCTION_NEW, SyncFileItem::Up);
        broken._status = SyncFileItem::NormalError;
        broken._errorString = "first\nsecond";
        log.logItem(broken);

        log.logLap("Propagation starts");
        log.finish();
        log.logItem(item("after-finish", TREELAY_INSTRUCTION_NEW, SyncFileItem::Up)); // goes nowhere

        const QStringList lines = readLines(log.fileName());
        // Path, header, start line, five items, one lap and the finish line make ten.
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.at(0), QString("/x/Docs/"));
        QCOMPARE(lines.at(1), header);
        const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
        QVERIFY2(QRegularExpression("^#=#=#=# Syncrun started " + time + "$").match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
        // The date header is cut to its time of day. 8 is NEW and 2 is Down; the field after the
        // timestamp, the duration, stays empty.
        QCOMPARE(lines.at(3), QString("08:15:02||dir/a.txt|8|2|1634026502|\"etag1\"|1234|00000123ocid|4||201|12|1600000000|req-1|"));
        QCOMPARE(lines.at(4), QString("||a -> b|4|1|0||0||4||0|0|0||"));
        QCOMPARE(lines.at(5), QString("||d|8|1|0||0||4||0|0|0||"));
        QCOMPARE(lines.at(6), QString("||conflict.txt|16|2|0||0||4||0|0|0||"));
        QCOMPARE(lines.at(7), QString("||line\\nbreak\\r.txt|8|1|0||0||2|first\\nsecond|0|0|0||"));
        const QString laps = QStringLiteral(" \\(last step: \\d+ msec, total: \\d+ msec\\)$");
        QVERIFY2(QRegularExpression("^#=#=#=#=# Propagation starts " + time + laps).match(lines.at(8)).hasMatch(), qPrintable(lines.at(8)));
        QVERIFY2(QRegularExpression("^#=#=#=# Syncrun finished " + time + laps).match(lines.at(9)).hasMatch(), qPrintable(lines.at(9)));

        // A second run appends without repeating the path and header.
        log.start("/x/Docs/");
        log.finish();
        const QStringList again = readLines(log.fileName());
        // Ten lines from before plus one start and one finish line.
        QCOMPARE(again.size(), 12);
        QCOMPARE(again.count(header), 1);

        // Neither group nor others may read or write the log, since it lists file names.
        QCOMPARE(QFile::permissions(log.fileName()) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
    }

    void timeStamps_data()
    {
        QTest::addColumn<QByteArray>("stamp");
        QTest::addColumn<QString>("field");
        QTest::newRow("date header") << QByteArray("Tue, 12 Oct 2021 08:15:02 GMT") << "08:15:02";
        QTest::newRow("empty") << QByteArray() << "";
        // A stamp too short to hold a time of day at the usual place is written unchanged.
        QTest::newRow("short") << QByteArray("1:2:3") << "1:2:3";
        QTest::newRow("no time of day") << QByteArray("yesterday") << "yesterday";
    }

    void timeStamps()
    {
        QFETCH(QByteArray, stamp);
        QFETCH(QString, field);
        SyncRunFileLog log;
        log.start("/t/");
        SyncFileItem i = item("f", TREELAY_INSTRUCTION_NEW, SyncFileItem::Up);
        i._responseTimeStamp = stamp;
        log.logItem(i);
        log.finish();
        QCOMPARE(readLines(log.fileName()).at(3).section('|', 0, 0), field);
    }

    void rotation_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // The limit is 10 * 1024 * 1024 = 10485760 bytes and is itself still allowed.
        QTest::newRow("at the limit") << qint64(10485760) << false;
        QTest::newRow("one byte more") << qint64(10485761) << true;
    }

    void rotation()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);

        const QString name = logDir() + "/Docs_sync.log";
        QVERIFY(QDir().mkpath(logDir()));
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("/x/Docs/\n");
            // Growing the file pads it with zero bytes, so it reaches the wanted size while its
            // first line still names the folder. The enclosing block closes both files, and so
            // flushes them, before the log runs.
            QVERIFY(f.resize(size));
            QFile old(name + ".1");
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("older backup");
        }

        QCOMPARE(runOnce("/x/Docs/"), QString("Docs_sync.log"));
        const QStringList lines = readLines(name);
        if (rotated) {
            // The full log has replaced the older backup, and the new one holds path, header,
            // start and finish.
            QCOMPARE(QFileInfo(name + ".1").size(), size);
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.at(0), QString("/x/Docs/"));
            QCOMPARE(lines.at(1), header);
        } else {
            QVERIFY(QFileInfo(name).size() > size);
            // 12 bytes is the length of "older backup": without rotation the earlier backup is
            // left alone.
            QCOMPARE(QFileInfo(name + ".1").size(), qint64(12));
        }
    }

    void linkInPlaceOfTheLogIsNotFollowed()
    {
        QVERIFY(QDir().mkpath(logDir()));
        const QString target = logDir() + "/target";
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        // The target names the same folder, so a log that followed the link would take it for its
        // own and append to it.
        t.write("/x/Docs/\n");
        t.close();
        QVERIFY(QFile::link(target, logDir() + "/Docs_sync.log"));

        runOnce("/x/Docs/");
        QCOMPARE(readLines(target), QStringList{"/x/Docs/"});
    }
};

QTEST_GUILESS_MAIN(TestSyncRunFileLog)
#include "testsyncrunfilelog.moc"
