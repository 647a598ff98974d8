// The logger: rotation, compression, expiry, crash ring and private files.
#include "config/logger.h"
#include "common/version.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace FHC;

// Exercises the one Logger of the process against real files in temporary directories: naming and
// numbering, compression, expiry, batching, permissions and the crash log. Since that Logger is
// shared by all tests, init detaches it from any file and directory before each one, and a test
// that changes the rules puts them back itself. Messages go through the category defined here, and
// the results are read back from disk. Behaviour at process end cannot be observed from inside, so
// two tests start this same program again as a child, and main chooses the role from an
// environment variable.
Q_LOGGING_CATEGORY(lcLoggerTest, "tidewell.test.logger", QtInfoMsg)

namespace {

// Each variable both selects a child role in main and carries the path of the log file that the
// child is to write. They are set only in the child's environment, so the child does not start
// children of its own.
const char *fatalChildEnv = "QUAYSTONE_LOGGER_TEST_FATAL_LOG";
const char *quitChildEnv = "QUAYSTONE_LOGGER_TEST_QUIT_LOG";

// The name has minute resolution. A test that crosses a minute boundary would compare names from
// two different minutes, which is why the rotation tests check the prefix again and skip.
QString prefixNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm")) + QStringLiteral("_farhaven.log");
}

// Reads until gzread reports the end or an error and returns what was decoded up to then. A file
// that cannot be opened gives an empty array, which then fails the caller's contains check.
QByteArray gunzip(const QString &path)
{
    QByteArray out;
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!gz)
        return out;
    char buffer[4096];
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    gzclose(gz);
    return out;
}

// Opens the file anew on each call, so it sees only what the logger has really handed to the
// system, not lines still held in memory. A missing file reads as empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void touch(const QString &path, const QByteArray &content = "old log\n")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Uses lstat so that a symbolic link is judged by itself and not by its target. The mask keeps the
// permission bits along with setuid, setgid and sticky; a failure gives -1, which equals no
// expected mode.
int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

    QTemporaryDir _runtime;

private slots:
    void initTestCase()
    {
        // The private directory is taken below XDG_RUNTIME_DIR: give this process its own.
        QVERIFY(_runtime.isValid());
        // The variable has to be set before the first use of Logger in this process, otherwise the
        // real runtime directory of the user could be touched.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
        Logger::instance();
    }

    // Clearing the file first closes whatever the previous test left open, so its temporary
    // directory is no longer written to. An expiry of 0 means that nothing is deleted.
    void init()
    {
        auto logger = Logger::instance();
        logger->setLogFile(QString());
        logger->setLogDir(QString());
        logger->setLogExpire(0);
    }

    // Each call to enterNextLogFile opens the next number and compresses the file just left. The
    // first opens .0, the second opens .1 and packs .0, the third opens .2 and packs .1, so only
    // the newest file stays plain.
    void rotationNumbersAndCompresses()
    {
        QTemporaryDir dir;
        auto logger = Logger::instance();
        logger->setLogDir(dir.path());

        const QString prefix = prefixNow();
        logger->enterNextLogFile();
        // Compression runs in the background. Without waiting, the directory listing could catch a
        // file halfway between its plain and its packed form.
        logger->waitForCompression();
        qCInfo(lcLoggerTest) << "first file";
        logger->enterNextLogFile();
        logger->waitForCompression();
        qCInfo(lcLoggerTest) << "second file";
        logger->enterNextLogFile();
        logger->waitForCompression();
        if (prefixNow() != prefix)
            QSKIP("the minute changed during the rotation");

        const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({ prefix + ".0.gz", prefix + ".1.gz", prefix + ".2" }));
        QCOMPARE(logger->logFile(), QDir(dir.path()).filePath(prefix + ".2"));
        QVERIFY(gunzip(dir.filePath(prefix + ".0.gz")).contains("first file"));
        QVERIFY(gunzip(dir.filePath(prefix + ".1.gz")).contains("second file"));
        QCOMPARE(modeOf(dir.filePath(prefix + ".2")), 0600);
        // The packed copy is a new file, so its mode is checked separately: it must not become
        // more readable than the log it replaces.
        QCOMPARE(modeOf(dir.filePath(prefix + ".1.gz")), 0600);
    }

    void restartCompressesNewestOfEarlierRun_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("expected");

        const QString old = QStringLiteral("20200101_1000_farhaven.log");
        // The current prefix is fixed once, when the rows are built, and all rows then rely on the
        // minute not having changed.
        const QString now = prefixNow();
        // Only the newest file of the earlier run, .1, gets packed. The older .0 stays plain, as
        // it also does in the next row, where the newest is already packed and nothing is left to
        // do.
        QTest::newRow("two plain logs") << QStringList { old + ".0", old + ".1" }
                                        << QStringList { now + ".0", old + ".0", old + ".1.gz" };
        QTest::newRow("newest already compressed") << QStringList { old + ".0", old + ".1.gz" }
                                                   << QStringList { now + ".0", old + ".0", old + ".1.gz" };
        // 10 sorts before 9 by name; the newest is still number 10.
        QTest::newRow("numbers as integers") << QStringList { old + ".9.gz", old + ".10" }
                                             << QStringList { now + ".0", old + ".10.gz", old + ".9.gz" };
        // Numbering goes on from the highest number in the directory, counted as an integer and
        // with packed files included: 9 and 10 are taken, so 11 is next. Going by name order, 9
        // would seem the highest and 10 would be used twice.
        QTest::newRow("same minute continues numbering")
            << QStringList { now + ".9.gz", now + ".10.gz" }
            << QStringList { now + ".10.gz", now + ".11", now + ".9.gz" };
    }

    // Imitates a restart: init has left the logger without an open file, so what it finds in the
    // directory can only come from an earlier run.
    void restartCompressesNewestOfEarlierRun()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        for (const auto &name : qAsConst(existing))
            touch(dir.filePath(name));

        auto logger = Logger::instance();
        logger->setLogDir(dir.path());
        logger->enterNextLogFile();
        logger->waitForCompression();
        // The current prefix stands at the front of the first three rows and at both ends of the
        // last, so looking at the two ends is enough to notice a changed minute.
        if (!expected.first().startsWith(prefixNow()) && !expected.last().startsWith(prefixNow()))
            QSKIP("the minute changed during the rotation");

        auto files = QDir(dir.path()).entryList(QDir::Files);
        // Both lists are sorted by the same plain comparison, since the order QDir returns follows
        // its own rules and the rows are not written in it.
        std::sort(files.begin(), files.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(files, expected);
    }

    void expiryDeletesOnlyOldRotatedFiles_data()
    {
        QTest::addColumn<int>("expireHours");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("no expiry") << 0
                                   << QStringList { "20200101_1000_farhaven.log.0.gz", "20200101_1000_farhaven.log.1",
                                          "notes_farhaven.log.txt", "recent_farhaven.log.0" };
        // The rotated files are made 5 hours old, beyond the limit of 4, and go. The recent one is
        // newer, and the notes file does not end in a rotation number.
        QTest::newRow("four hours") << 4 << QStringList { "notes_farhaven.log.txt", "recent_farhaven.log.0" };
    }

    void expiryDeletesOnlyOldRotatedFiles()
    {
        QFETCH(int, expireHours);
        QFETCH(QStringList, remaining);
        QTemporaryDir dir;
        const QDateTime old = QDateTime::currentDateTime().addSecs(-5 * 3600);
        // Files the rotation did not name are never touched, however old.
        for (const auto name : { "20200101_1000_farhaven.log.0.gz", "20200101_1000_farhaven.log.1", "notes_farhaven.log.txt" }) {
            touch(dir.filePath(QLatin1String(name)));
            QFile f(dir.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The time is set back after the content was written, because writing would move it to
            // the present again. QFile requires an open file for this.
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        touch(dir.filePath(QStringLiteral("recent_farhaven.log.0")));

        auto logger = Logger::instance();
        logger->setLogExpire(expireHours);
        logger->setLogDir(dir.path());
        logger->enterNextLogFile();
        logger->waitForCompression();
        // Closes the new log before the directory is listed; the filter below then drops it from
        // the comparison by its current prefix.
        logger->setLogFile(QString());

        QStringList files = QDir(dir.path()).entryList(QDir::Files);
        files.erase(std::remove_if(files.begin(), files.end(), [](const QString &name) { return name.startsWith(prefixNow()); }),
            files.end());
        // After a restart the newest plain file of the earlier run gets compressed.
        for (auto &name : remaining)
            if (name == QLatin1String("20200101_1000_farhaven.log.1"))
                name += QLatin1String(".gz");
        std::sort(files.begin(), files.end());
        std::sort(remaining.begin(), remaining.end());
        QCOMPARE(files, remaining);
    }

    void userNamedLogFileIsNeverCompressed()
    {
        QTemporaryDir dir;
        // Even a name that looks like a rotated log stays as the user named it.
        const QString userFile = dir.filePath(prefixNow() + QStringLiteral(".0"));
        auto logger = Logger::instance();
        logger->setLogFile(userFile);
        qCInfo(lcLoggerTest) << "into the user's file";
        logger->setLogDir(dir.path());
        // The user's file is the open one when rotation starts, which is exactly the position in
        // which a rotated file would be packed.
        logger->enterNextLogFile();
        logger->waitForCompression();
        logger->setLogFile(QString());

        QVERIFY(QFileInfo::exists(userFile));
        QVERIFY(!QFileInfo::exists(userFile + QStringLiteral(".gz")));
        QFile f(userFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("into the user's file"));
    }

    // Setting up logging again (a forwarded --quit or --logwindow does) must
    // not empty the file being written; another name starts that file anew.
    void namingTheOpenFileAgainKeepsIt()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("kept.log"));
        const QString other = dir.filePath(QStringLiteral("other.log"));
        auto logger = Logger::instance();
        logger->setLogFile(logFile);
        qCWarning(lcLoggerTest) << "before";
        logger->setLogFile(logFile);
        // The same file under a different spelling. Comparing path strings alone would take it for
        // another file and empty it.
        logger->setLogFile(dir.path() + QStringLiteral("/./kept.log"));
        // Warnings are used here because they are written out at once, so the file can be read
        // while the logger still has it open.
        qCWarning(lcLoggerTest) << "after";
        QVERIFY(readFile(logFile).contains("before"));
        QVERIFY(readFile(logFile).contains("after"));

        logger->setLogFile(other);
        qCWarning(lcLoggerTest) << "elsewhere";
        // The logger has written elsewhere in between, so this counts as a fresh start: the old
        // content is dropped and only "back" remains.
        logger->setLogFile(logFile);
        qCWarning(lcLoggerTest) << "back";
        logger->setLogFile(QString());
        QVERIFY(readFile(other).contains("elsewhere"));
        const QByteArray restarted = readFile(logFile);
        QVERIFY(!restarted.contains("before"));
        QVERIFY(restarted.contains("back"));
    }

    // A log file removed or replaced from outside is not written into any
    // more once its name is given again: the lines go to the path, after
    // whatever stands there now.
    void namingARemovedOrReplacedFileOpensThePath_data()
    {
        QTest::addColumn<QByteArray>("outsider");
        // An empty value means that no replacement is created, so the path does not exist when it
        // is named again.
        QTest::newRow("removed") << QByteArray();
        QTest::newRow("replaced") << QByteArray("written from outside\n");
    }

    void namingARemovedOrReplacedFileOpensThePath()
    {
        QFETCH(QByteArray, outsider);
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("moved.log"));
        auto logger = Logger::instance();
        logger->setLogFile(logFile);
        qCWarning(lcLoggerTest) << "before";
        QVERIFY(readFile(logFile).contains("before"));

        // On Unix the logger's open handle still refers to the removed file. Without a check on
        // the path, later lines would go into a file nobody can open by name.
        QVERIFY(QFile::remove(logFile));
        if (!outsider.isEmpty()) {
            QFile replacement(logFile);
            QVERIFY(replacement.open(QIODevice::WriteOnly));
            QCOMPARE(replacement.write(outsider), outsider.size());
        }
        logger->setLogFile(logFile);
        qCWarning(lcLoggerTest) << "after";
        logger->setLogFile(QString());

        const QByteArray written = readFile(logFile);
        // The outsider's text must still come first, so the file is appended to and not truncated.
        // The earlier line went away with the removed file.
        QVERIFY2(written.startsWith(outsider), written.constData());
        QVERIFY(written.contains("after"));
        QVERIFY(!written.contains("before"));
    }

    // Logs more lines than the ring holds, which also pushes out anything left by earlier tests.
    // Of 25 messages the first 5 drop out, so index 0 holds message 6 and index 19 holds message
    // 25. No log file is open here, so the ring is filled regardless of file logging.
    void crashRingKeepsTheLastTwentyLines()
    {
        auto logger = Logger::instance();
        for (int i = 1; i <= 25; ++i)
            qCInfo(lcLoggerTest, "ring message %d", i);
        logger->dumpCrashLog();

        const QString crashFile = Logger::crashLogPath();
        QCOMPARE(crashFile, _runtime.path() + QStringLiteral("/" QUAYSTONE_APPLICATION_NAME "/" QUAYSTONE_APPLICATION_NAME "-crash.log"));
        QCOMPARE(modeOf(QFileInfo(crashFile).path()), 0700);
        QCOMPARE(modeOf(crashFile), 0600);
        QFile f(crashFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 20);
        for (int i = 0; i < 20; ++i)
            QVERIFY2(lines[i].endsWith(QStringLiteral("ring message %1").arg(i + 6)), qPrintable(lines[i]));
    }

    // Lines without a source location (as release builds log them) read as
    // Qt's own formatter writes them with the installed pattern.
    void linesAsQtFormatsThem_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("message");
        QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("tidewell.sync.database.sql") << QStringLiteral("SQL bind 3 \"d0001/f042\"");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("tidewell.sync.propagator") << QStringLiteral("Completed propagation of \"a\"");
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("default") << QStringLiteral("Unicode: \u00e9\u4e2d");
        QTest::newRow("critical, empty message") << int(QtCriticalMsg) << QByteArray("tidewell.test.logger") << QString();
        QTest::newRow("multi-line") << int(QtInfoMsg) << QByteArray("tidewell.test.logger") << QStringLiteral("one\ntwo");
    }

    void linesAsQtFormatsThem()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, message);
        // The context keeps only a pointer to the category text, so the byte array has to outlive
        // both formatting calls.
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        const QDateTime before = QDateTime::currentDateTime();
        const QString ours = Logger::formatLine(QtMsgType(type), context, message);
        const QString qts = qFormatLogMessage(QtMsgType(type), context, message);
        const QDateTime after = QDateTime::currentDateTime();
        // The time differs by the moment between the calls.
        const int timeLength = QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz").size();
        QCOMPARE(ours.mid(timeLength), qts.mid(timeLength));
        const QDateTime stamp = QDateTime::fromString(ours.left(timeLength), QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
        // The parsed time must lie between the two clock readings, with one millisecond of leeway
        // at the lower end.
        QVERIFY2(stamp.isValid() && stamp >= before.addMSecs(-1) && stamp <= after, qPrintable(ours));
    }

    void privateFilesRefuseSymlinks()
    {
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        touch(victim, "untouched");
        const QString crashFile = Logger::crashLogPath();
        // An earlier test may have left a regular crash file here, and a link cannot be created
        // over an existing name.
        QFile::remove(crashFile);
        QVERIFY(QFile::link(victim, crashFile));

        qCInfo(lcLoggerTest) << "must not land in the victim";
        Logger::instance()->dumpCrashLog();
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The whole content is compared, so truncating the target would be noticed as well as
        // writing into it.
        QCOMPARE(f.readAll(), QByteArray("untouched"));
        QFile::remove(crashFile);
    }

    // Plants a link where the private directory would be created. The logger must then settle on a
    // directory outside this runtime path, owned by the effective user and closed to others.
    void privateDirectoryIsNeverASymlink()
    {
        QTemporaryDir runtime;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), runtime.filePath(QStringLiteral(QUAYSTONE_APPLICATION_NAME))));
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString dir = Logger::privateDirPath();
        // Restored before the checks, because a failed check returns at once and would leave the
        // following tests with the wrong runtime directory.
        qputenv("XDG_RUNTIME_DIR", saved);

        QVERIFY(!dir.isEmpty());
        QVERIFY(!dir.startsWith(runtime.path()));
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(QFileInfo(dir).ownerId(), uint(::geteuid()));
    }

    void unwritableLogFileIsReported()
    {
        auto logger = Logger::instance();
        QSignalSpy messages(logger, &Logger::guiMessage);
        // The parent directory is missing, so opening fails whatever rights the user has, even for
        // root. The message is counted straight away, without an event loop, and so must be
        // emitted during the call.
        logger->setLogFile(QStringLiteral("/nonexistent-dir/x.log"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages[0][0].toString(), QStringLiteral("Error"));
        QVERIFY(messages[0][1].toString().contains(QStringLiteral("/nonexistent-dir/x.log")));
        QVERIFY(!logger->isLoggingToFile());
    }

    // Turning debug on adds one wildcard rule to the caller's set, and turning it off takes away
    // just that rule. The category is asked as well, to prove that the rules reach Qt: it starts
    // at info level, and the wildcard covers its name.
    void debugSwitchRestoresRules()
    {
        auto logger = Logger::instance();
        const QSet<QString> before { QStringLiteral("tidewell.sync.database.debug=true") };
        logger->setLogRules(before);
        logger->setLogDebug(true);
        QVERIFY(logger->logRules().contains(QStringLiteral("tidewell.*.debug=true")));
        QVERIFY(lcLoggerTest().isDebugEnabled());
        logger->setLogDebug(false);
        QCOMPARE(logger->logRules(), before);
        QVERIFY(!lcLoggerTest().isDebugEnabled());
        // init does not reset rules, so they are cleared here for the tests that follow.
        logger->setLogRules({});
    }

    // Covers the whole cycle: switching the mode on sets the private directory and debug output,
    // and switching it off undoes both and closes the file.
    void temporaryFolderMode()
    {
        auto logger = Logger::instance();
        logger->setupTemporaryFolderLogDir();
        const QString dir = logger->temporaryFolderLogDirPath();
        QCOMPARE(dir, _runtime.path() + QStringLiteral("/" QUAYSTONE_APPLICATION_NAME "/" QUAYSTONE_APPLICATION_NAME "-logdir"));
        QVERIFY(logger->isLoggingToTemporaryFolder());
        QCOMPARE(logger->logDir(), dir);
        QCOMPARE(modeOf(dir), 0700);
        QVERIFY(logger->logDebug());

        logger->enterNextLogFile();
        logger->waitForCompression();
        qCInfo(lcLoggerTest) << "temporary";
        logger->disableTemporaryFolderLogDir();
        QVERIFY(!logger->isLoggingToTemporaryFolder());
        QVERIFY(!logger->isLoggingToFile());
        QVERIFY(logger->logDir().isEmpty());
        QVERIFY(!logger->logDebug());
        // There is no wait for compression after the mode was switched off, so the last file must
        // already be packed when that call returns.
        const auto files = QDir(dir).entryList(QDir::Files);
        QVERIFY(std::any_of(files.begin(), files.end(), [](const QString &f) { return f.endsWith(QLatin1String(".gz")); }));
    }

    // Lines are written in batches: a warning takes the lines before it
    // along at once, quiet lines (from any thread) follow within moments.
    void heldBackLinesReachTheFile()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("batched.log"));
        auto logger = Logger::instance();
        logger->setLogFile(logFile);
        qCInfo(lcLoggerTest) << "info before the warning";
        qCWarning(lcLoggerTest) << "the warning";
        // Read without returning to the event loop, so a timer cannot have written these lines.
        // The warning itself must have done it.
        const QByteArray atOnce = readFile(logFile);
        QVERIFY(atOnce.contains("info before the warning"));
        QVERIFY(atOnce.contains("the warning"));

        qCInfo(lcLoggerTest) << "quiet line";
        // This thread runs no event loop and has ended before the file is checked, so its line
        // must be written by someone else.
        QThread *worker = QThread::create([] { qCInfo(lcLoggerTest) << "line of a worker"; });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        // Keeps the event loop running while it polls, which gives delayed writing a chance to
        // happen, and gives up after 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(logFile).contains("quiet line") && readFile(logFile).contains("line of a worker"), 10000);
        logger->setLogFile(QString());
    }

    // The child logs 2000 quiet lines with no warning among them to force them out, then leaves
    // its event loop normally. Whatever is still held back has to be written on the way out.
    void normalQuitWritesEveryLine()
    {
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("quit.log"));
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(quitChildEnv), logFile);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> lines = readFile(logFile).split('\n');
        QVERIFY(lines.size() > 2000);
        // The final newline leaves an empty last element after splitting: 2000 lines give at least
        // 2001 elements, and the last real line is the one before the end.
        QVERIFY(lines.at(lines.size() - 2).endsWith("line 2000"));
    }

    void fatalMessageWritesCrashFileAndClosesLog()
    {
        QTemporaryDir dir;
        QTemporaryDir runtime;
        const QString logFile = dir.filePath(QStringLiteral("fatal.log"));
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(fatalChildEnv), logFile);
        // The child gets its own runtime directory, so its crash file is not confused with the one
        // this process writes.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        // An abort normally counts as a crash exit, but a nonzero exit code is accepted too.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);

        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // This line was logged at info level just before the fatal message, so it proves that
        // held-back lines are flushed before the process dies.
        QVERIFY(logged.contains("before the end"));
        QVERIFY(logged.contains("the end"));

        QFile crash(runtime.filePath(QStringLiteral(QUAYSTONE_APPLICATION_NAME "/" QUAYSTONE_APPLICATION_NAME "-crash.log")));
        QVERIFY(crash.open(QIODevice::ReadOnly));
        const QByteArray crashed = crash.readAll();
        QVERIFY(crashed.contains("before the end"));
        QVERIFY(crashed.trimmed().endsWith("the end"));
    }
};

int main(int argc, char **argv)
{
    // The roles are decided before any test object exists, so a child only logs and ends. With
    // neither variable set, the tests run as usual.
    const QByteArray fatalLog = qgetenv(fatalChildEnv);
    if (!fatalLog.isEmpty()) {
        QCoreApplication app(argc, argv);
        Logger::instance()->setLogFile(QFile::decodeName(fatalLog));
        qCInfo(lcLoggerTest) << "before the end";
        // Does not return: Qt ends the process once the message handler is done.
        qFatal("the end");
    }
    const QByteArray quitLog = qgetenv(quitChildEnv);
    if (!quitLog.isEmpty()) {
        QCoreApplication app(argc, argv);
        Logger::instance()->setLogFile(QFile::decodeName(quitLog));
        for (int i = 1; i <= 2000; ++i)
            qCInfo(lcLoggerTest, "line %d", i);
        // Calling quit before exec would have no effect, so it is queued to run as soon as the
        // loop starts. exec then returns 0, which the parent checks.
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    TestLogger test;
    return QTest::qExec(&test, argc, argv);
}

#include "testlogger.moc"
