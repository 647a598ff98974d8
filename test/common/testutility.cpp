/*
 * Exercises the client's helpers for formatting, time, file names, URLs, conflict copies,
 * autostart, bookmarks and disk space. A slot with a _data partner runs once per table row. Tests
 * that need a fresh process start this same executable with --probe; main then hands over to
 * runProbe, whose printed answer comes back through runChild. initTestCase points XDG_CONFIG_HOME
 * at a temporary directory before the other slots run, and child processes inherit it, so parent
 * and child see the same autostart entries.
 */
#include "common/utility.h"

#include "common/version.h"
#include "fixtures/testfiles.h"
#include "treelay/excludedfiles.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cstdio>
#include <cstring>

using namespace FHC;

namespace {

// Reads an Exec value back the way a desktop session does: undo the string
// escapes, then split the quoted arguments.
QStringList parseExec(const QString &value)
{
    // The two passes can't be merged or swapped: four backslashes in the file become two here, and
    // the quoted pass below turns those two into one.
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        // A backslash in last place has nothing to escape and is kept as it stands.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('t') ? QChar('\t') : next;
        } else {
            unescaped += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        // Backslashes escape just inside quotes; outside them they fall through to the last branch
        // and are copied.
        if (quoted && c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == QLatin1Char('"')) {
            // The quote itself is dropped and current is not flushed, so quoted and bare text that
            // touch form one argument: a"b c"d gives ab cd.
            quoted = !quoted;
        } else if (c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%')) {
            // A doubled percent sign stands for one, in quotes or not. A single one is copied by
            // the last branch.
            current += c;
            ++i;
        } else if (c == QLatin1Char(' ') && !quoted) {
            // Runs of spaces give no empty arguments, and neither does an empty pair of quotes.
            if (!current.isEmpty())
                arguments << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last argument has no space after it to trigger the flush in the loop.
    if (!current.isEmpty())
        arguments << current;
    return arguments;
}

QString desktopEntryValue(const QByteArray &content, const QByteArray &key)
{
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray &line : lines) {
        // The equals sign is part of the match, so Name does not pick up a line such as Name[de]=.
        // The first match wins, and a key that isn't there gives a null string.
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return QString();
}

// Child side of the tests that need a fresh process.
int runProbe(int argc, char **argv)
{
    const QByteArray kind = argv[2];
    // This probe and the crash probe run before an application object exists; the ones further
    // down get a QCoreApplication.
    if (kind == "case-preserving") {
        std::printf("%d\n", Utility::fsCasePreserving() ? 1 : 0);
        return 0;
    }
    // Should this call return, control would run on to the exit code 3 at the end, a normal exit
    // that the crash slot rejects.
    if (kind == "crash")
        Utility::crash();
    // Deliberately not a QGuiApplication: the dark-systray probe checks the answer in a process
    // without a GUI.
    QCoreApplication app(argc, argv);
    if (kind == "dark-systray") {
        std::printf("%d\n", Utility::hasDarkSystray() ? 1 : 0);
        return 0;
    }
    // The five arguments are program, --probe, autostart, entry name and on or off. With another
    // count the probe ends in exit code 3.
    if (kind == "autostart" && argc == 5) {
        const QString name = QString::fromUtf8(argv[3]);
        Utility::setLaunchOnStartup(name, name, std::strcmp(argv[4], "on") == 0);
        // Prints the state read back after the change rather than the requested one, so 1 after
        // "on" shows that the entry was written and recognised.
        std::printf("%d\n", Utility::hasLaunchOnStartup(name) ? 1 : 0);
        return 0;
    }
    // A nonzero code lets runChild report an unknown or malformed probe as a failure instead of
    // passing on an empty answer.
    return 3;
}

// Default arguments are evaluated at each call, so the environment includes the XDG_CONFIG_HOME
// set by initTestCase. Another program path can be given to run a copy of this executable.
QByteArray runChild(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    const QString &program = QCoreApplication::applicationFilePath())
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(program, QStringList { QStringLiteral("--probe") } + arguments);
    // A timeout, a crash and a nonzero exit code all end here. The returned text can't equal an
    // expected "0" or "1", so the caller's comparison fails and shows what the child wrote to its
    // error output.
    if (!child.waitForFinished() || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return "child failed: " + child.readAllStandardError();
    return child.readAllStandardOutput().trimmed();
}

} // namespace

// Qt Test runs the slots in the order of declaration. They share _configHome, which lives as long
// as the test object, so slots that write there have to remove what a later slot must not find.
class TestUtility : public QObject
{
    Q_OBJECT

    QTemporaryDir _configHome;

private slots:
    void initTestCase()
    {
        // Autostart entries and bookmarks of this test go to its own directory.
        QVERIFY(_configHome.isValid());
        // An environment variable holds bytes, so the path is put into the file system's encoding.
        // Child processes started later inherit the value.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(_configHome.path()));
    }

    // --- Formatting and time ---

    void octetsToString_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");

        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("bytes") << qint64(512) << "512 B";
        QTest::newRow("one KB") << qint64(1024) << "1 KB";
        // KB are shown without decimals: 1536 / 1024 is 1.5 and reads 2 KB, while the same ratio
        // in MB keeps its decimal below.
        QTest::newRow("KB rounded up") << qint64(1536) << "2 KB";
        QTest::newRow("KB grouped") << qint64(1000 * 1024) << "1,000 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1 MB";
        QTest::newRow("MB with decimals") << qint64(1572864) << "1.5 MB";
        QTest::newRow("9.9 MB") << qint64(10380902) << "9.9 MB";
        // 9.95 * 1048576 is 10433331.2, so this is the first whole byte count above 9.95 MB. The
        // row before it, at about 9.9, still shows a decimal.
        QTest::newRow("above 9.95 MB rounds") << qint64(10433332) << "10 MB";
        QTest::newRow("one GB") << qint64(1073741824) << "1 GB";
        // The first factor is already a qint64; as an int product this would overflow. GB is the
        // largest unit expected, even for thousands of them.
        QTest::newRow("many GB") << qint64(5000) * 1073741824 << "5,000 GB";
    }

    void octetsToString()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(Utility::octetsToString(bytes), expected);
    }

    void compactFormatDouble_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("expected");

        QTest::newRow("whole") << 12.0 << 1 << "" << "12";
        QTest::newRow("one decimal") << 12.5 << 1 << "" << "12.5";
        QTest::newRow("trailing zero and unit") << 3.10 << 2 << "%" << "3.1 %";
        // Zeros are dropped just from a decimal part: 2.004 at two decimals is 2.00 and becomes 2,
        // but 100 without decimals must not shrink to 1. A unit is set off by a space, and an
        // empty unit adds none.
        QTest::newRow("no decimals keeps zeros") << 100.0 << 0 << "" << "100";
        QTest::newRow("rounded away") << 2.004 << 2 << "MB" << "2 MB";
    }

    void compactFormatDouble()
    {
        QFETCH(double, value);
        QFETCH(int, precision);
        QFETCH(QString, unit);
        QFETCH(QString, expected);
        QCOMPARE(Utility::compactFormatDouble(value, precision, unit), expected);
    }

    void durations_data()
    {
        QTest::addColumn<quint64>("milliseconds");
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("two");

        // Declared as quint64 so that the products below match the column type; Qt Test rejects
        // row data of a different type.
        const quint64 second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
        // The two forms differ below a second: the single-unit one rounds 500 ms up to 1, the
        // two-unit one shows 0.
        QTest::newRow("below a second") << quint64(500) << "1 second(s)" << "0 second(s)";
        QTest::newRow("seconds") << 59 * second << "59 second(s)" << "59 second(s)";
        QTest::newRow("minute and second") << 61 * second << "1 minute(s)" << "1 minute(s) 1 second(s)";
        QTest::newRow("whole hour") << hour << "1 hour(s)" << "1 hour(s)";
        QTest::newRow("89 minutes") << 89 * minute << "1 hour(s)" << "1 hour(s) 29 minute(s)";
        // The single-unit form rounds to the nearest unit: 90 minutes are 1.5 hours and read 2,
        // while 89 minutes are about 1.48 and read 1. The two-unit form keeps the first unit whole
        // and puts the rest into the second.
        QTest::newRow("90 minutes rounds up") << 90 * minute << "2 hour(s)" << "1 hour(s) 30 minute(s)";
        // The rest of 59 minutes 40 seconds is about 59.67 minutes. It rounds to 60 and is not
        // carried into the hours.
        QTest::newRow("second part reaches a full unit") << hour + 59 * minute + 40 * second << "2 hour(s)"
                                                        << "1 hour(s) 60 minute(s)";
        QTest::newRow("days") << 3 * day + 12 * hour << "4 day(s)" << "3 day(s) 12 hour(s)";
        // One millisecond short of 365 days. The texts fit months of 30 days: 12 of them make 360
        // days, and the remainder rounds to 5.
        QTest::newRow("just below a year") << quint64(31535999999ULL) << "12 month(s)" << "12 month(s) 5 day(s)";
        QTest::newRow("year") << 365 * day << "1 year(s)" << "1 year(s)";
        // Guards the arithmetic at the top of the range, where adding half a unit before dividing
        // would wrap around to a small number.
        QTest::newRow("largest") << quint64(ULLONG_MAX) << "584942417 year(s)" << "584942417 year(s) 4 month(s)";
    }

    void durations()
    {
        QFETCH(quint64, milliseconds);
        QFETCH(QString, one);
        QFETCH(QString, two);
        QCOMPARE(Utility::durationToDescriptiveString1(milliseconds), one);
        QCOMPARE(Utility::durationToDescriptiveString2(milliseconds), two);
    }

    void timeAgoInWords_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QDateTime>("reference");
        QTest::addColumn<QString>("expected");

        // A fixed reference in UTC keeps the rows independent of the clock, the time zone and
        // daylight saving changes.
        const QDateTime ref(QDate(2021, 3, 4), QTime(9, 0, 0), Qt::UTC);
        QTest::newRow("3 seconds") << ref.addSecs(-3) << ref << "now";
        QTest::newRow("4 seconds") << ref.addSecs(-4) << ref << "now";
        QTest::newRow("5 seconds") << ref.addSecs(-5) << ref << "Less than a minute ago";
        QTest::newRow("29 seconds") << ref.addSecs(-29) << ref << "Less than a minute ago";
        QTest::newRow("30 seconds") << ref.addSecs(-30) << ref << "1 minute ago";
        QTest::newRow("89 seconds") << ref.addSecs(-89) << ref << "1 minute ago";
        // Minutes are rounded from half a minute up: 30 seconds give 1, 89 give 1 and 90 give 2.
        QTest::newRow("90 seconds") << ref.addSecs(-90) << ref << "2 minutes ago";
        QTest::newRow("59 minutes") << ref.addSecs(-59 * 60) << ref << "59 minutes ago";
        QTest::newRow("one hour") << ref.addSecs(-3600) << ref << "1 hour ago";
        // Hours are cut off instead of rounded, so three and a half hours read 3.
        QTest::newRow("hours") << ref.addSecs(-3 * 3600 - 1800) << ref << "3 hours ago";
        // Only 11 hours earlier, but on the previous calendar day: the date difference decides
        // before the hours are looked at.
        QTest::newRow("yesterday evening") << QDateTime(QDate(2021, 3, 3), QTime(22, 0), Qt::UTC) << ref << "1 day ago";
        QTest::newRow("days") << ref.addDays(-5) << ref << "5 days ago";
        QTest::newRow("future") << ref.addSecs(1) << ref << "in the future";
        QTest::newRow("days in the future") << ref.addDays(3) << ref << "in the future";
    }

    void timeAgoInWords()
    {
        QFETCH(QDateTime, when);
        QFETCH(QDateTime, reference);
        QFETCH(QString, expected);
        QCOMPARE(Utility::timeAgoInWords(when, reference), expected);
    }

    void timeAgoInWordsWithoutReference()
    {
        // Whole days back: an hour count would read "1 day ago" shortly after midnight.
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTimeUtc().addDays(-3)), QStringLiteral("3 days ago"));
    }

    void timeT_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<qint64>("seconds");

        QTest::newRow("epoch") << qint64(0) << qint64(0);
        QTest::newRow("truncated") << qint64(1614848767999) << qint64(1614848767);
        // -1500 / 1000 is -1 in C++ integer division; rounding down would give -2.
        QTest::newRow("before the epoch truncates toward zero") << qint64(-1500) << qint64(-1);
    }

    void timeT()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(qint64, seconds);
        QCOMPARE(Utility::qDateTimeToTime_t(QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC)), seconds);
        const QDateTime back = Utility::qDateTimeFromTime_t(seconds);
        QCOMPARE(back.timeSpec(), Qt::LocalTime);
        // The way back can't restore the lost milliseconds: 1614848767999 returns as
        // 1614848767000. Comparing instants keeps the check independent of the local time zone.
        QCOMPARE(back.toMSecsSinceEpoch(), seconds * 1000);
    }

    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<bool>("colons");
        QTest::addColumn<QString>("expected");

        QTest::newRow("colons") << QByteArray("a1b2c3") << true << "a1:b2:c3";
        QTest::newRow("spaces") << QByteArray("a1b2c3") << false << "a1 b2 c3";
        // Digits are grouped in pairs, so the lone c at the end has no partner and is left out.
        QTest::newRow("odd length drops the last") << QByteArray("abc") << true << "ab";
        QTest::newRow("empty") << QByteArray() << true << "";
    }

    void formatFingerprint()
    {
        QFETCH(QByteArray, hex);
        QFETCH(bool, colons);
        QFETCH(QString, expected);
        QCOMPARE(Utility::formatFingerprint(hex, colons), expected);
    }

    void escape()
    {
        // The ampersand has to be replaced first or in the same pass; done later, it would also
        // change the ampersands that the other replacements bring in.
        QCOMPARE(Utility::escape(QStringLiteral("<a href=\"x\">&</a>")),
            QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"));
    }

    void writeRandomFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("random"));
        // Starting from 5000 bytes shows that the old content is replaced: appending, or writing
        // over the start, would not leave 100.
        QVERIFY(writeFile(path, QByteArray(5000, 'x')));
        QVERIFY(Utility::writeRandomFile(path, 100));
        const QByteArray content = readFile(path);
        QCOMPARE(content.size(), 100);
        // The cast matters where char is signed: a byte of 128 or more would be negative there and
        // pass the comparison.
        for (char c : content)
            QVERIFY(uchar(c) < 128);

        QVERIFY(Utility::writeRandomFile(path));
        // Without a size argument the length isn't known here, so the test can check just its
        // upper bound.
        QVERIFY(QFileInfo(path).size() < 102400);

        // The parent directory does not exist, and the call reports failure rather than creating
        // it.
        QVERIFY(!Utility::writeRandomFile(dir.filePath(QStringLiteral("missing/random")), 10));
        for (int i = 0; i < 1000; ++i) {
            const int value = Utility::rand();
            // The upper bound is one below the largest 32-bit int, so that value itself is not
            // accepted.
            QVERIFY(value >= 0 && value <= 2147483646);
        }
    }

    void convertSize_data()
    {
        QTest::addColumn<quint64>("value");
        QTest::addColumn<quint64>("asUint");
        QTest::addColumn<quint64>("asInt");

        QTest::newRow("small") << quint64(42) << quint64(42) << quint64(42);
        // 3000000000 lies between INT_MAX (2147483647) and UINT_MAX (4294967295), so one
        // conversion keeps it and the other clamps it.
        QTest::newRow("above int") << quint64(3000000000ULL) << quint64(3000000000ULL) << quint64(INT_MAX);
        QTest::newRow("above uint") << quint64(5000000000ULL) << quint64(UINT_MAX) << quint64(INT_MAX);
    }

    void convertSize()
    {
        QFETCH(quint64, value);
        QFETCH(quint64, asUint);
        QFETCH(quint64, asInt);

        // The conversion also lowers the variable passed to it, which the second comparison
        // checks. Each call needs its own copy, or the second would start from a clamped value.
        size_t forUint = value;
        QCOMPARE(quint64(Utility::convertSizeToUint(forUint)), asUint);
        QCOMPARE(quint64(forUint), asUint);
        size_t forInt = value;
        QCOMPARE(quint64(Utility::convertSizeToInt(forInt)), asInt);
        QCOMPARE(quint64(forInt), asInt);
    }

    void sortFilenames()
    {
        QStringList names { QStringLiteral("b"), QStringLiteral("A10"), QStringLiteral("a2"), QStringLiteral("file10"),
            QStringLiteral("file2") };
        Utility::sortFilenames(names);
        // Case is ignored and digit runs compare as numbers, so a2 comes before A10 and file2
        // before file10. Comparing character codes would put A10 first.
        QCOMPARE(names, QStringList({ "a2", "A10", "b", "file2", "file10" }));
    }

    void stopWatch()
    {
        Utility::StopWatch watch;
        // Asking for an unknown lap is no error: the duration is 0 and the time invalid.
        QCOMPARE(watch.durationOfLap(QStringLiteral("unknown")), quint64(0));
        QVERIFY(!watch.timeOfLap(QStringLiteral("unknown")).isValid());

        // A lap starts a watch that is not running.
        watch.addLapTime(QStringLiteral("first"));
        QVERIFY(watch.startTime().isValid());
        // The watch reads the real clock and takes no other: let a few
        // milliseconds pass, measured from after its start.
        QElapsedTimer sinceStart;
        sinceStart.start();
        QTest::qSleep(5);
        // Read before the lap is taken. The watch started earlier and is read later, so its lap
        // can't be shorter than this.
        const quint64 atLeast = quint64(sinceStart.elapsed());
        const quint64 second = watch.addLapTime(QStringLiteral("second"));
        QVERIFY(second >= atLeast);
        QCOMPARE(watch.durationOfLap(QStringLiteral("second")), second);
        QCOMPARE(watch.timeOfLap(QStringLiteral("second")), watch.startTime().addMSecs(qint64(second)));

        const quint64 total = watch.stop();
        QVERIFY(total >= second);
        // stop() files the total as a lap under this reserved name, where it can still be looked
        // up afterwards.
        QCOMPARE(watch.durationOfLap(QStringLiteral("_STOPWATCH_END")), total);

        // Both references are taken before the reset, so they bound what follows: the new start
        // can't lie before this time, and the new lap can't exceed sinceReset.
        const QDateTime beforeReset = QDateTime::currentDateTimeUtc();
        QElapsedTimer sinceReset;
        sinceReset.start();
        watch.reset();
        QCOMPARE(watch.startTime().toMSecsSinceEpoch(), qint64(0));
        QCOMPARE(watch.durationOfLap(QStringLiteral("second")), quint64(0));
        // After a reset the first lap measures from its own moment.
        const quint64 again = watch.addLapTime(QStringLiteral("again"));
        QVERIFY(again <= quint64(sinceReset.elapsed()));
        QVERIFY(watch.startTime() >= beforeReset);
    }

    // --- Names, paths, URLs, conflict files and the user agent ---

    void userAgent()
    {
        // Built from the same Qt queries the running system answers, so no machine's values are
        // fixed here. The multi-string arg() fills the placeholders in one pass, so a percent sign
        // in one value can't be taken for a placeholder.
        const QString expected = QStringLiteral("Mozilla/5.0 (Linux) skerry/%1 (%2, %3-%4 ClientArchitecture: %5 OsArchitecture: %6)")
                                     .arg(QStringLiteral(QUAYSTONE_VERSION_STRING), QCoreApplication::applicationName(),
                                         QSysInfo::productType(), QSysInfo::kernelVersion(),
                                         QSysInfo::buildCpuArchitecture(), QSysInfo::currentCpuArchitecture());
        QCOMPARE(Utility::userAgentString(), expected.toLatin1());
        QCOMPARE(Utility::friendlyUserAgentString(),
            QStringLiteral("%1 (Desktop Client - Linux)").arg(QSysInfo::machineHostName()).toUtf8());
        QCOMPARE(Utility::platformName(), QSysInfo::prettyProductName());
    }

    void concatUrlPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");

        QTest::newRow("both slashes") << "https://h/a/" << "/b" << "" << "https://h/a/b";
        QTest::newRow("no slash") << "https://h/a" << "b" << "" << "https://h/a/b";
        QTest::newRow("one slash") << "https://h/a/" << "b" << "" << "https://h/a/b";
        QTest::newRow("empty url path") << "https://h" << "b" << "" << "https://h/b";
        // The given query replaces the one in the URL and is not merged with it: old=1 disappears.
        QTest::newRow("empty path keeps the path") << "https://h/a?old=1" << "" << "x=2" << "https://h/a?x=2";
        QTest::newRow("empty query removes the query") << "https://h/a?old=1" << "b" << "" << "https://h/a/b";
        // The path is taken as plain text, so its percent sign is itself encoded: 50%25 becomes
        // 50%2525. Text that is already encoded would thus be encoded twice.
        QTest::newRow("percent stays literal") << "https://h/a" << "50%25 done" << ""
                                               << "https://h/a/50%2525%20done";
        // The question mark becomes %3F, or it would start the query. The %20 already in the URL
        // is not encoded again.
        QTest::newRow("encoded url path") << "https://h/my%20dir" << "f?.txt" << "" << "https://h/my%20dir/f%3F.txt";
    }

    void concatUrlPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, expected);

        const QUrl result = Utility::concatUrlPath(QUrl(url), path, QUrlQuery(query));
        // The fully encoded form is needed, as the default one decodes %20 and would hide
        // differences.
        QCOMPARE(result.toString(QUrl::FullyEncoded), expected);
        QCOMPARE(result.hasQuery(), !query.isEmpty());
    }

    void makeConflictFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("expected");

        // Parentheses in the user name turn into underscores, which leaves the tag with one
        // closing parenthesis.
        QTest::newRow("with user") << "dir/report.txt" << "jo (work)"
                                   << "dir/report (conflicted copy jo _work_ 2021-03-04 050607).txt";
        QTest::newRow("without user") << "report.txt" << "" << "report (conflicted copy 2021-03-04 050607).txt";
        // A dot in first place belongs to the name and starts no extension, so the tag goes to the
        // end.
        QTest::newRow("hidden file") << ".hidden" << "" << ".hidden (conflicted copy 2021-03-04 050607)";
        QTest::newRow("hidden file in a directory") << "dir/.hidden" << ""
                                                    << "dir/.hidden (conflicted copy 2021-03-04 050607)";
        QTest::newRow("dot in the directory") << "a.b/file" << "" << "a.b/file (conflicted copy 2021-03-04 050607)";
        QTest::newRow("last dot wins") << "a.tar.gz" << "" << "a.tar (conflicted copy 2021-03-04 050607).gz";
        // The slash and the colon are dropped altogether, unlike the parentheses of the first row.
        QTest::newRow("user sanitised") << "f.txt" << "a/b:c" << "f (conflicted copy abc 2021-03-04 050607).txt";
    }

    void makeConflictFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        QFETCH(QString, expected);

        const QDateTime time(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
        const QString name = Utility::makeConflictFileName(fileName, time, user);
        QCOMPARE(name, expected);
        QVERIFY(Utility::isConflictFile(name));
        // The round trip has to give back the original name, directory included, whatever the user
        // part was.
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name.toUtf8()), fileName.toUtf8());
    }

    // A name near the length limits: the copy must be a name the file system
    // takes (255 bytes of UTF-8) and the client syncs (254 UTF-16 code
    // units), or it never leaves this machine. The base gives way, whole
    // characters only, as little as needed; the tag and the extension stay.
    void makeConflictFileNameFitsNameLimit_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");

        // The samples differ in bytes and UTF-16 units per character: twoByte has 2 bytes and 1
        // unit, cjk 3 bytes and 1 unit per character, emoji 4 bytes and 2 units. This decides
        // which of the two limits cuts first.
        const QString twoByte = QString::fromUtf8("\xc3\xa9");
        const QString cyrillic = QString::fromUtf8("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5");
        const QString cjk = QString::fromUtf8("\xe6\x96\x87\xe4\xbb\xb6");
        const QString emoji = QString::fromUtf8("\xf0\x9f\x8c\x8a");
        const QString ascii = QStringLiteral("n");
        QTest::newRow("ascii 246") << ascii.repeated(242) + ".odt" << "";
        QTest::newRow("ascii 255") << ascii.repeated(251) + ".odt" << "";
        // The tag without a user is 36 characters: 214 + 36 + 4 is 254, just within the unit
        // limit. One more n makes 255, which still fits in bytes but not in units, so the next row
        // loses one character.
        QTest::newRow("ascii, fits as it is") << ascii.repeated(214) + ".odt" << "";
        QTest::newRow("ascii, one over") << ascii.repeated(215) + ".odt" << "";
        QTest::newRow("ascii with user") << ascii.repeated(250) + ".odt" << "jo";
        QTest::newRow("two-byte") << twoByte.repeated(127) + ".txt" << "";
        // The 255 bytes are those of the copy: 36 for the tag and 4 for the extension leave 215,
        // which the a and 107 two-byte characters fill exactly.
        QTest::newRow("two-byte after ascii, 255 bytes") << "a" + twoByte.repeated(130) + ".txt" << "";
        QTest::newRow("cyrillic, no extension") << "dir/" + cyrillic.repeated(21) + "abc" << "";
        QTest::newRow("cjk with extension") << cjk.repeated(40) + ".txt" << "jo";
        QTest::newRow("four-byte pairs") << "a/b/x" + emoji.repeated(62) + ".md" << "";
        // The tag and extension leave 215 bytes. After 212 letters a four-byte character would
        // need 216, although its two units would still fit, so it must go as a whole.
        QTest::newRow("pair at the byte limit") << ascii.repeated(212) + emoji.repeated(5) + ".txt" << "";
        QTest::newRow("hidden") << "." + cjk.repeated(42) << "";
        // The extension alone has 251 characters and can't fit beside the tag. This is the row
        // that reaches the else branch below, where the base vanishes and the extension is cut.
        QTest::newRow("long extension") << "a." + ascii.repeated(250) << "";
    }
    void makeConflictFileNameFitsNameLimit()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);

        const QDateTime time(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
        const QString name = Utility::makeConflictFileName(fileName, time, user);
        // Rebuilt here without sanitising the user, so a row's user name must contain nothing that
        // makeConflictFileName would change.
        const QString tag = QStringLiteral(" (conflicted copy ") + (user.isEmpty() ? QString() : user + QLatin1Char(' '))
            + QStringLiteral("2021-03-04 050607)");
        const auto fits = [](const QString &component) { return component.toUtf8().size() <= 255 && component.size() <= 254; };

        // Without a slash this is -1: left(0) is then empty and mid(0) is the whole name, so plain
        // names need no case of their own.
        const int slash = fileName.lastIndexOf(QLatin1Char('/'));
        QCOMPARE(name.left(slash + 1), fileName.left(slash + 1));
        const QString component = name.mid(slash + 1);
        QVERIFY2(fits(component), qPrintable(QStringLiteral("%1 bytes, %2 units").arg(component.toUtf8().size()).arg(component.size())));
        // Half a surrogate pair does not survive the conversion to UTF-8 and back.
        QCOMPARE(QString::fromUtf8(component.toUtf8()), component); // no half of a pair
        QVERIFY(Utility::isConflictFile(name));

        // The client's own rule syncs it, and the file system stores it.
        ExcludedFiles excludes;
        excludes.setExcludeConflictFiles(false);
        QCOMPARE(excludes.fullPatternMatch(name, ItemTypeFile), TREELAY_NOT_EXCLUDED);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(component), "copy"));
        // Listing the directory shows the name as it was stored. The Hidden flag is needed for the
        // row whose name starts with a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { component });

        const QString original = fileName.mid(slash + 1);
        const int dot = original.lastIndexOf(QLatin1Char('.'));
        // A dot at the start, or none at all, leaves the extension empty, since mid() from the
        // full length yields nothing.
        const QString extension = original.mid(dot > 0 ? dot : original.size());
        const QString base = original.left(original.size() - extension.size());
        const int tagAt = component.indexOf(tag);
        QVERIFY2(tagAt >= 0, qPrintable(component));
        const QString keptBase = component.left(tagAt);
        const QString keptExtension = component.mid(tagAt + tag.size());
        QVERIFY(base.startsWith(keptBase));
        QVERIFY(extension.startsWith(keptExtension));
        // If the tag and the whole extension fit together, the extension must be intact and the
        // base alone may shrink.
        if (fits(tag + extension)) {
            QCOMPARE(keptExtension, extension);
            // As long as it may be: the next character breaks a limit.
            if (keptBase != base) {
                // A character made of a surrogate pair has to be added back as two units; adding
                // one would test a broken name.
                const int next = base.at(keptBase.size()).isHighSurrogate() ? 2 : 1;
                QVERIFY(!fits(base.left(keptBase.size() + next) + tag + extension));
            }
        } else {
            QVERIFY(keptBase.isEmpty());
        }
    }

    void isConflictFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");

        QTest::newRow("new tag") << "a (conflicted copy 2021-01-01 120000).txt" << true;
        QTest::newRow("old tag") << "dir/a_conflict-20210101-120000.txt" << true;
        QTest::newRow("plain") << "dir/a.txt" << false;
        // Only the last path component counts, so files inside a directory with such a name are
        // not conflict copies.
        QTest::newRow("tag only in the directory") << "dir_conflict-x/file.txt" << false;
        QTest::newRow("case differs") << "a (Conflicted Copy 2021).txt" << false;
        QTest::newRow("non-ASCII") << "dir/ä_conflict-1.txt" << true;
    }

    void isConflictFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(Utility::isConflictFile(name), expected);
        // The overload for raw bytes must agree on the same name in UTF-8. The temporary byte
        // array lives until the call is over, which keeps the pointer valid.
        QCOMPARE(Utility::isConflictFile(name.toUtf8().constData()), expected);
    }

    void conflictFileBaseNameFromPattern_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("new tag") << QByteArray("a (conflicted copy 2021-01-01 120000).txt") << QByteArray("a.txt");
        QTest::newRow("old tag") << QByteArray("a_conflict-20210101-120000.txt") << QByteArray("a.txt");
        // The dot lies inside the tag and must not be taken for the start of an extension, which
        // would leave part of the tag behind.
        QTest::newRow("dot in the user name") << QByteArray("a (conflicted copy jo.b 2021-01-01 120000)") << QByteArray("a");
        // One tag is removed per call, the last one, so a copy of a copy leads to the copy it was
        // made from.
        QTest::newRow("copy of a copy") << QByteArray("a (conflicted copy 2021-01-01 120000) (conflicted copy 2021-01-02 120000).txt")
                                        << QByteArray("a (conflicted copy 2021-01-01 120000).txt");
        QTest::newRow("in a directory") << QByteArray("d.x/a (conflicted copy 2021-01-01 120000).txt")
                                        << QByteArray("d.x/a.txt");
        QTest::newRow("tag at the start") << QByteArray("(conflicted copy 2021-01-01 120000).txt") << QByteArray(".txt");
    }

    void conflictFileBaseNameFromPattern()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, expected);
        QCOMPARE(Utility::conflictFileBaseNameFromPattern(name), expected);
    }

    void conflictFileBaseNameOfPlainName()
    {
        const QByteArray base = Utility::conflictFileBaseNameFromPattern("plain.txt");
        QVERIFY(base.isEmpty());
        // Comparing with an empty QByteArray would not notice a null one, as the two compare
        // equal; hence the separate check.
        QVERIFY(!base.isNull());
    }

    void sanitizeForFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "report 2021.txt" << "report 2021.txt";
        QTest::newRow("forbidden characters") << "a/b?c<d>e\\f:g*h|i\"j" << "abcdefghij";
        QTest::newRow("control characters") << QString("a\tb\nc") + QChar(0x7f) << "abc";
        QTest::newRow("format characters") << QString("a") + QChar(0x200b) + QChar(0x202e) + "b" << "ab";
        // Such a character takes two UTF-16 units, so it has to be judged as a pair. The next row
        // checks the opposite: a visible character of that kind stays whole.
        QTest::newRow("format character outside the BMP") << QString("a") + QString::fromUcs4(U"\U000E0001") + "b"
                                                           << "ab";
        QTest::newRow("letters outside the BMP kept") << QString::fromUcs4(U"a\U0001F600b")
                                                      << QString::fromUcs4(U"a\U0001F600b");
    }

    void sanitizeForFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(Utility::sanitizeForFileName(name), expected);
    }

    void fileNameForGuiUse()
    {
        // Here the name comes back unchanged, even with a colon and a slash, which
        // sanitizeForFileName would remove.
        QCOMPARE(Utility::fileNameForGuiUse(QStringLiteral("a:b/c")), QStringLiteral("a:b/c"));
    }

    void fileNamesEqual()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("File.txt"));
        QVERIFY(writeFile(file, "x"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(file, link));
        const QString missing = dir.filePath(QStringLiteral("missing"));

        QVERIFY(Utility::fileNamesEqual(file, file));
        // Links are resolved, and so is the "/./" in the next check: the comparison is about the
        // file, not the spelling of its path.
        QVERIFY(Utility::fileNamesEqual(link, file));
        QVERIFY(Utility::fileNamesEqual(dir.path() + QStringLiteral("/./File.txt"), file));
        // A file that does not exist equals nothing, not even itself, so false does not prove that
        // two names differ.
        QVERIFY(!Utility::fileNamesEqual(missing, missing));
        QVERIFY(!Utility::fileNamesEqual(file, missing));
        // Names differing by case are different files here.
        QVERIFY(!Utility::fsCasePreserving());
        QVERIFY(!Utility::fileNamesEqual(file, dir.filePath(QStringLiteral("file.txt"))));
    }

    void fsCasePreserving_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("unset") << QString() << QByteArray("0");
        QTest::newRow("empty") << "" << QByteArray("0");
        QTest::newRow("one") << "1" << QByteArray("1");
        // The value is read as a number and anything but zero switches the option on; "yes" is no
        // number and leaves it off.
        QTest::newRow("other number") << "2" << QByteArray("1");
        QTest::newRow("zero") << "0" << QByteArray("0");
        QTest::newRow("not a number") << "yes" << QByteArray("0");
    }

    // The switch is read once when the library loads, so each value needs its own process.
    void fsCasePreserving()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, so that a value from the surrounding shell can't reach the row that
        // expects it unset.
        environment.remove(QStringLiteral("FARHAVEN_TEST_CASE_PRESERVING"));
        // Asks for null, not empty: the "unset" row is a null string, while the "empty" row must
        // set the variable to an empty value.
        if (!value.isNull())
            environment.insert(QStringLiteral("FARHAVEN_TEST_CASE_PRESERVING"), value);
        QCOMPARE(runChild({ QStringLiteral("case-preserving") }, environment), expected);
    }

    void platformQueries()
    {
        // On this platform these three have nothing to report and give an empty or false answer.
        QVERIFY(Utility::versionOfInstalledBinary().isEmpty());
        QVERIFY(!Utility::isPathWindowsDrivePartitionRoot(QStringLiteral("C:")));
        QVERIFY(Utility::getCurrentUserName().isEmpty());
    }

    // --- Platform integration ---

    void launchOnStartup()
    {
        const QString name = QStringLiteral("QuaystoneTest");
        const QString entry = _configHome.filePath(QStringLiteral("autostart/QuaystoneTest.desktop"));
        QVERIFY(!Utility::hasLaunchOnStartup(name));
        QVERIFY(!Utility::hasSystemLaunchOnStartup(name));

        Utility::setLaunchOnStartup(name, QStringLiteral("Quaystone Test"), true);
        // Switching on twice is intended: the second call meets an existing entry and has to leave
        // it usable.
        Utility::setLaunchOnStartup(name, QStringLiteral("Quaystone Test"), true);
        QVERIFY(Utility::hasLaunchOnStartup(name));
        const QByteArray content = readFile(entry);
        QCOMPARE(desktopEntryValue(content, "Name"), QStringLiteral("Quaystone Test"));
        // The command must parse to exactly one argument, the running program's own path.
        QCOMPARE(parseExec(desktopEntryValue(content, "Exec")), QStringList { QCoreApplication::applicationFilePath() });

        Utility::setLaunchOnStartup(name, QString(), false);
        QVERIFY(!Utility::hasLaunchOnStartup(name));
        QVERIFY(!QFile::exists(entry));
    }

    void launchOnStartupIgnoresDisabledEntry()
    {
        const QString name = QStringLiteral("QuaystoneDisabled");
        Utility::setLaunchOnStartup(name, name, true);
        const QString entry = _configHome.filePath(QStringLiteral("autostart/QuaystoneDisabled.desktop"));
        // In a desktop entry, Hidden=true means that the entry counts as deleted. The file still
        // exists, so the test has to remove it itself.
        QVERIFY(writeFile(entry, readFile(entry) + "Hidden=true\n"));
        QVERIFY(!Utility::hasLaunchOnStartup(name));
        QVERIFY(QFile::remove(entry));
    }

    // An entry for a copy of the client elsewhere neither counts nor is removed.
    void launchOnStartupOfAnotherCopy()
    {
        const QString name = QStringLiteral("QuaystoneOther");
        const QString entry = _configHome.filePath(QStringLiteral("autostart/QuaystoneOther.desktop"));
        QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
        // The entry has the expected file name but starts another program, so the file name alone
        // must not decide. The comparison after switching off is byte for byte.
        const QByteArray other = "[Desktop Entry]\nType=Application\nName=Other\nExec=\"/opt/other/Quaystone\"\n";
        QVERIFY(writeFile(entry, other));

        QVERIFY(!Utility::hasLaunchOnStartup(name));
        Utility::setLaunchOnStartup(name, name, false);
        QCOMPARE(readFile(entry), other);
        QVERIFY(QFile::remove(entry));
    }

    // A program path with spaces, quotes, dollars, backslashes and percent signs
    // must come back as the same single argument.
    void launchOnStartupQuotesTheProgram()
    {
        QTemporaryDir dir;
        // Holds the characters with a meaning in an Exec line: quote, dollar, backtick and
        // backslash are special inside quotes, the percent sign starts a field code, and spaces
        // separate arguments.
        const QString awkward = dir.filePath(QStringLiteral("my $HOME \"x\" `id` 100% \\ dir"));
        QVERIFY(QDir().mkpath(awkward));
        const QString program = awkward + QStringLiteral("/testUtility");
        // The entry records the path of the running program, so a real copy has to run from the
        // awkward path. QFile::copy also carries over the permissions, which keeps it executable.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));

        QCOMPARE(runChild({ QStringLiteral("autostart"), QStringLiteral("QuaystoneQuoted"), QStringLiteral("on") },
                     QProcessEnvironment::systemEnvironment(), program),
            QByteArray("1"));
        const QByteArray content = readFile(_configHome.filePath(QStringLiteral("autostart/QuaystoneQuoted.desktop")));
        QCOMPARE(parseExec(desktopEntryValue(content, "Exec")), QStringList { program });
        // This process runs from a different path, so for it the entry belongs to another copy.
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("QuaystoneQuoted")));

        // The copy has to switch its entry off itself, since a call from this process would leave
        // it alone.
        QCOMPARE(runChild({ QStringLiteral("autostart"), QStringLiteral("QuaystoneQuoted"), QStringLiteral("off") },
                     QProcessEnvironment::systemEnvironment(), program),
            QByteArray("0"));
    }

    void setupFavLink()
    {
        const QString bookmarks = _configHome.filePath(QStringLiteral("gtk-3.0/bookmarks"));
        QVERIFY(QDir().mkpath(QFileInfo(bookmarks).path()));
        // The line has no newline at its end, so the new bookmark must not be glued to it. The
        // expected content below shows the added line break.
        QVERIFY(writeFile(bookmarks, "file:///home/u/Music Music"));

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("My Sync"));
        QVERIFY(QDir().mkpath(folder));
        Utility::setupFavLink(folder);
        // The same folder with a trailing slash must not become a second bookmark.
        Utility::setupFavLink(folder + QStringLiteral("/"));

        const QByteArray url = QUrl::fromLocalFile(folder).toEncoded();
        // The space has to be encoded, because in this list a plain space separates the address
        // from its label.
        QVERIFY(url.contains("My%20Sync"));
        QCOMPARE(readFile(bookmarks), "file:///home/u/Music Music\n" + url + '\n');

        // The favourite goes with its folder; the user's own lines stay.
        Utility::removeFavLink(folder + QStringLiteral("/"));
        QCOMPARE(readFile(bookmarks), QByteArray("file:///home/u/Music Music\n"));
        // The next slot needs the list to be absent, so this file can't be left behind.
        QVERIFY(QFile::remove(bookmarks));
    }

    void setupFavLinkCreatesTheList()
    {
        QTemporaryDir dir;
        Utility::setupFavLink(dir.path());
        const QString bookmarks = _configHome.filePath(QStringLiteral("gtk-3.0/bookmarks"));
        // Expects exactly one line, which holds just when no earlier list was there.
        QCOMPARE(readFile(bookmarks), QUrl::fromLocalFile(dir.path()).toEncoded() + '\n');
        QVERIFY(QFile::remove(bookmarks));
    }

    // The tray follows the theme's luminance test, not the colour's lightness.
    void hasDarkSystray_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");

        QTest::newRow("dark grey") << QColor(30, 30, 30) << true;
        QTest::newRow("light grey") << QColor(239, 239, 239) << false;
        // Fixes which side the middle falls on: 128 counts as light.
        QTest::newRow("middle grey") << QColor(128, 128, 128) << false;
        // Blue adds little to luminance and green a lot. By lightness the order would be reversed:
        // this blue is at about 127 and the green below at 115, yet the blue is the dark one.
        QTest::newRow("saturated blue") << QColor(0, 0, 255) << true;
        QTest::newRow("bright green") << QColor(0, 230, 0) << false;
    }

    void hasDarkSystray()
    {
        QFETCH(QColor, window);
        QFETCH(bool, dark);

        const QPalette original = QGuiApplication::palette();
        QPalette palette = original;
        palette.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(palette);
        // The answer is kept and the palette put back before the comparison, because a failing
        // QCOMPARE leaves the slot at once and the changed palette would stay for later slots.
        const bool answer = Utility::hasDarkSystray();
        QGuiApplication::setPalette(original);
        QCOMPARE(answer, dark);
    }

    void hasDarkSystrayWithoutGui()
    {
        // Without a GUI application there is no palette to ask.
        QCOMPARE(runChild({ QStringLiteral("dark-systray") }), QByteArray("0"));
    }

    void freeDiskSpace()
    {
        QTemporaryDir dir;
        QVERIFY(Utility::freeDiskSpace(dir.path()) > 0);
        // Failure is -1, which keeps it apart from 0 for a full disk.
        QCOMPARE(Utility::freeDiskSpace(dir.filePath(QStringLiteral("missing"))), qint64(-1));
    }

    void crash()
    {
        QProcess child;
        // Started directly, because runChild treats a crash as a failure, while here the crash is
        // the expected result.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--probe"), QStringLiteral("crash") });
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }
};

int main(int argc, char **argv)
{
    // Checked before the QGuiApplication is created, since a process can hold one application
    // object and the probes make their own or none. The count guarantees that argv[2] exists for
    // runProbe, and Qt Test does not get to see the option.
    if (argc >= 3 && std::strcmp(argv[1], "--probe") == 0)
        return runProbe(argc, argv);
    // The palette tests need a GUI application, and it has to outlive the run of the slots.
    QGuiApplication app(argc, argv);
    TestUtility test;
    return QTest::qExec(&test, argc, argv);
}

#include "testutility.moc"
