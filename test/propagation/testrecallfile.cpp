// A downloaded recall file makes copies of the local files it lists, beside
// them, named with the UTC time; only regular files with a journal record
// inside both the folder and the recall file's directory count.

#include "common/journal/syncjournaldb.h"
#include "common/remotepermissions.h"
#include "fixtures/remotejobfixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>
#include <time.h>

using namespace RemoteJobTest;

namespace {

// Name the recall item gets in runRecall. It does not contain copyMark, which adds a leading
// underscore and a trailing dash, so recallCopies does not count the recall file itself as a copy.
const QString recallName = QStringLiteral(".sys.admin#recall#");
// Stands between the stem and the time in a copy's name. A copy of b.txt made at 09:05:07 on 1
// March 2024 would be b_.sys.admin#recall#-20240301-090507.txt.
const QString copyMark = QStringLiteral("_.sys.admin#recall#-");

/// Relative paths of every recall copy below `root`.
QStringList recallCopies(const QString &root)
{
    QStringList copies;
    // Hidden entries are included because the copy of a dot file starts with a dot too. Links to
    // directories are not followed, so the directory behind a/linkdir is not searched here.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(copyMark))
            copies.append(QDir(root).relativeFilePath(path));
    }
    copies.sort();
    return copies;
}

/// The copy of `original` (relative to `root`): the one file with the mark and a
/// time in the name before the extension, the time within [from, to] in UTC.
void verifyCopyOf(const QString &root, const QString &original, const QDateTime &from, const QDateTime &to)
{
    const QFileInfo info(root + QLatin1Char('/') + original);
    const QString name = info.fileName();
    // The dot must lie past the first character to start an extension: b.txt splits into b and
    // .txt, while .hidden and noext are all stem and their copies end with the time.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // Stem, mark and extension are escaped because their dots would match any character. The
    // anchors make the whole name count, and the single group captures the time for the range
    // check below.
    const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(stem + copyMark) + QStringLiteral("(\\d{8}-\\d{6})")
        + QRegularExpression::escape(extension) + QStringLiteral("$"));
    const QStringList matches = QDir(info.path()).entryList(QDir::Files | QDir::Hidden).filter(form);
    // Exactly one match also makes the first() calls below valid. A failed check returns from this
    // helper only; the calling test records the failure and goes on.
    QCOMPARE(matches.size(), 1);
    QDateTime stamp = QDateTime::fromString(form.match(matches.first()).captured(1), QStringLiteral("yyyyMMdd-hhmmss"));
    // Parsing gives the digits in local time. Setting the spec relabels them as UTC without
    // shifting them, so a name written in local time falls outside the window whenever the zone
    // has an offset.
    stamp.setTimeSpec(Qt::UTC);
    // The name holds whole seconds, so the lower bound drops its milliseconds: with a start at
    // 10:00:00.700, a copy stamped 10:00:00 is still accepted.
    QVERIFY2(stamp >= from.addMSecs(-from.time().msec()) && stamp <= to,
        qPrintable(stamp.toString(Qt::ISODate) + QLatin1String(" not in ") + from.toString(Qt::ISODate) + QLatin1String(" .. ")
            + to.toString(Qt::ISODate)));
    QFile copy(info.path() + QLatin1Char('/') + matches.first());
    QFile source(info.filePath());
    QVERIFY(copy.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), source.readAll());
}

/// One recall file in `dir` with `content` goes down, with the given remote permissions.
Outcome runRecall(Fixture &f, const QString &dir, const QByteArray &content, const QString &permissions = QString())
{
    const QString path = dir.isEmpty() ? recallName : dir + QLatin1Char('/') + recallName;
    f.server.createFile(user, path, content, 1650000000);
    SyncFileItemPtr item = f.makeItem(path, TREELAY_INSTRUCTION_NEW, ItemTypeFile);
    // The item is filled in by hand as a download, with the size and modification time of the file
    // just placed on the server, so both sides describe the same file.
    item->_direction = SyncFileItem::Down;
    item->_size = content.size();
    item->_modtime = 1650000000;
    if (!permissions.isEmpty())
        item->_remotePerm = RemotePermissions::fromServerString(permissions);
    return f.run({ item });
}

} // namespace

// Each test writes local files and journal rows, lets runRecall bring down one recall file through
// the fixture, and then inspects the local tree. The item's own status is checked apart from the
// copies, since a recall file that leads to no copy is still a successful download.
class TestRecallFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and data row, even one that returned early on a
    // failed check. The zone set by copyIsNamedInUtc belongs to the whole process and would
    // otherwise leak into later tests; tzset makes the C library read it again.
    void cleanup()
    {
        qputenv("TZ", "UTC");
        tzset();
    }

    // Each row: the recall file in "a" lists lines; which listed files get a copy.
    void listedFilesAreCopied_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QStringList>("copied");

        QTest::newRow("listed file") << QByteArray("b.txt\n") << QString() << QStringList { "a/b.txt" };
        QTest::newRow("in a subdirectory") << QByteArray("sub/c.txt\n") << QString() << QStringList { "a/sub/c.txt" };
        // Besides the carriage returns, this row shows that permissions alone do not stop the
        // copies: WDNV gets them, while the last row, with an S added, gets none.
        QTest::newRow("several, crlf") << QByteArray("b.txt\r\nsub/c.txt\r\n") << "WDNV" << QStringList { "a/b.txt", "a/sub/c.txt" };
        QTest::newRow("last line without line end") << QByteArray("noext\nb.txt") << QString() << QStringList { "a/b.txt", "a/noext" };
        QTest::newRow("name starting with a dot") << QByteArray(".hidden\n") << QString() << QStringList { "a/.hidden" };
        QTest::newRow("without journal record") << QByteArray("unrecorded.txt\n") << QString() << QStringList();
        // The folder's name is not known while the rows are built, so the test fills in the
        // placeholder. From a, the first step up reaches the folder, the second its parent, where
        // the outside directory lies.
        QTest::newRow("leaves the folder") << QByteArray("../../%FOLDER%-outside/b.txt\n") << QString() << QStringList();
        QTest::newRow("leaves the recall directory") << QByteArray("../c.txt\n") << QString() << QStringList();
        // The name a-other begins with a, so comparing paths as bare strings without the separator
        // would take this file for one inside the recall directory.
        QTest::newRow("sibling directory sharing the prefix") << QByteArray("../a-other/b.txt\n") << QString() << QStringList();
        // The link's target is recorded and inside the directory, and the link has a journal row
        // of its own, so being a link is what rules it out.
        QTest::newRow("symbolic link to a listed file") << QByteArray("link.txt\n") << QString() << QStringList();
        QTest::newRow("through a linked directory") << QByteArray("linkdir/b.txt\n") << QString() << QStringList();
        QTest::newRow("fifo") << QByteArray("fifo\n") << QString() << QStringList();
        QTest::newRow("shared recall file") << QByteArray("b.txt\n") << "WDNVS" << QStringList();
    }
    void listedFilesAreCopied()
    {
        QFETCH(QByteArray, lines);
        QFETCH(QString, permissions);
        QFETCH(QStringList, copied);

        Fixture f;
        const QString root = f.local.path();
        // A directory beside the folder whose name starts with the folder's.
        const QString outside = root + QStringLiteral("-outside");
        QVERIFY(QDir().mkpath(outside));
        // A failed check returns from the test at once; the guard removes the directory on that
        // path too, which the fixture's own folder does not contain.
        auto removeOutside = qScopeGuard([&] { QDir(outside).removeRecursively(); });
        QVERIFY(writeFile(outside + QStringLiteral("/b.txt"), "outside"));

        // Each file's content names its path, so verifyCopyOf would notice a copy taken from the
        // wrong source.
        for (const char *file : { "a/b.txt", "a/sub/c.txt", "a/noext", "a/.hidden", "a/unrecorded.txt", "c.txt", "a-other/b.txt" })
            f.writeLocal(QString::fromUtf8(file), QByteArray("content of ") + file);
        QVERIFY(QFile::link(f.localPath(QStringLiteral("a/b.txt")), f.localPath(QStringLiteral("a/link.txt"))));
        QVERIFY(QFile::link(outside, f.localPath(QStringLiteral("a/linkdir"))));
        QCOMPARE(::mkfifo(f.localPath(QStringLiteral("a/fifo")).toUtf8().constData(), 0600), 0);
        // All but a/unrecorded.txt get a row, including the links and the fifo. Those rows of the
        // table therefore cannot pass merely because a journal record is absent.
        for (const char *file :
            { "a/b.txt", "a/sub/c.txt", "a/noext", "a/.hidden", "c.txt", "a-other/b.txt", "a/link.txt", "a/linkdir/b.txt", "a/fifo" })
            f.record(QString::fromUtf8(file), ItemTypeFile);
        lines.replace("%FOLDER%", QFileInfo(root).fileName().toUtf8());

        const QDateTime from = QDateTime::currentDateTimeUtc();
        const Outcome outcome = runRecall(f, QStringLiteral("a"), lines, permissions);
        const QDateTime to = QDateTime::currentDateTimeUtc();

        QVERIFY(outcome.finished);
        QCOMPARE(int(outcome.item(QStringLiteral("a/") + recallName)->_status), int(SyncFileItem::Success));
        // The total is compared first, so an extra copy fails the test; where nothing is expected,
        // this is the check that counts, as the loop below has no turns.
        QCOMPARE(recallCopies(root).size(), copied.size());
        for (const QString &original : copied)
            verifyCopyOf(root, original, from, to);
        // recallCopies looks below the folder only, so a copy written beside the outside file has
        // to be looked for here.
        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList { "b.txt" });
    }

    // The copy's name carries the UTC time, whatever the local time zone.
    void copyIsNamedInUtc()
    {
        qputenv("TZ", "Pacific/Auckland");
        tzset();
        // Without zone data the setting could fall back to UTC, and the test would then prove
        // nothing. With it, a local stamp would lie twelve or thirteen hours ahead of the window.
        QVERIFY(QDateTime::currentDateTime().offsetFromUtc() != 0);

        Fixture f;
        f.writeLocal(QStringLiteral("b.txt"), "content");
        f.record(QStringLiteral("b.txt"), ItemTypeFile);

        const QDateTime from = QDateTime::currentDateTimeUtc();
        const Outcome outcome = runRecall(f, QString(), "b.txt\n");
        const QDateTime to = QDateTime::currentDateTimeUtc();

        QCOMPARE(int(outcome.item(recallName)->_status), int(SyncFileItem::Success));
        verifyCopyOf(f.local.path(), QStringLiteral("b.txt"), from, to);
    }

    // A listed name near the file-name limit still gets its copy: the stem
    // gives way to the mark, the extension stays.
    void longNameIsCopied()
    {
        // Six two-byte letters and a space make 13 bytes, times 18 is 234. With x.txt the name has
        // 239 bytes; the mark adds 20 and the time 15, which gives 274, so at least 19 bytes of
        // the stem must go to fit 255.
        const QString stem = QString::fromUtf8("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5 ").repeated(18); // 234 bytes
        const QString name = stem + QStringLiteral("x.txt");
        QCOMPARE(name.toUtf8().size(), 239);

        Fixture f;
        f.writeLocal(name, "content");
        f.record(name, ItemTypeFile);
        const Outcome outcome = runRecall(f, QString(), name.toUtf8() + '\n');

        QCOMPARE(int(outcome.item(recallName)->_status), int(SyncFileItem::Success));
        // verifyCopyOf expects the full stem in the name and cannot be used for a shortened one.
        const QStringList copies = recallCopies(f.local.path());
        QCOMPARE(copies.size(), 1);
        const QString copy = copies.first();
        QVERIFY2(copy.toUtf8().size() <= 255, qPrintable(copy));
        QVERIFY(copy.endsWith(QStringLiteral(".txt")));
        const QString kept = copy.left(copy.indexOf(copyMark));
        // The kept part must be a true beginning of the stem. A cut through the middle of a
        // two-byte letter would leave a broken character and fail here.
        QVERIFY(kept.size() > 0 && stem.startsWith(kept));
        QFile file(f.localPath(copy));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("content"));
    }
};

QTEST_GUILESS_MAIN(TestRecallFile)
#include "testrecallfile.moc"
