/*
 * Checks how the cookie jar is written to disk, read back, filled from a URL and purged of session
 * cookies. Most tests fill a jar with setAllCookies(), act on it and compare the cookie names in
 * jar order. The restore rows skip save() and compose the file byte by byte, which allows wrong
 * versions, wrong counts and odd records. Every file lives in a temporary directory of the test's
 * own, so no test depends on another.
 */
#include "network/cookiejar.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace FHC;

namespace {

// The sign of daysToLive picks the kind of cookie: 0 sets no expiry date and so makes a session
// cookie, a negative number makes one that has already expired, and a positive one makes a
// persistent cookie.
QNetworkCookie cookie(const QByteArray &name, const QByteArray &value, int daysToLive, const QString &domain = QStringLiteral("cloud.example.org"))
{
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    c.setPath(QStringLiteral("/"));
    if (daysToLive != 0)
        c.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(daysToLive));
    return c;
}

// Composes a cookie file: version, record count, then each record as QDataStream writes a
// QByteArray, with its length in front. The count is a separate argument so that a row can
// announce more records than follow.
QByteArray fileWith(qint32 version, const QList<QByteArray> &records, quint32 count)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << version << count;
    for (const QByteArray &record : records)
        out << record;
    return data;
}

// Returns the permission bits including set-id and sticky, so a stray special bit fails a
// comparison too. A path that cannot be examined gives -1, which equals no real mode.
int mode(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList list;
    for (const auto &c : cookies)
        list << QString::fromLatin1(c.name());
    return list;
}

} // namespace

class TestCookieJar : public QObject
{
    Q_OBJECT

private slots:
    // Only persistent, unexpired cookies reach the file, and come back whole.
    void testRoundTrip()
    {
        QTemporaryDir dir;
        // Neither "new" nor "sub" exists yet, so save() has to create the whole chain of
        // directories.
        const QString file = dir.path() + QStringLiteral("/new/sub/cookies0.db");

        CookieJar jar;
        QNetworkCookie secure = cookie("persistent", "v1", 3);
        secure.setSecure(true);
        secure.setHttpOnly(true);
        jar.setAllCookies({ secure, cookie("session", "v2", 0), cookie("expired", "v3", -1), cookie("other", "v4", 10, QStringLiteral("example.net")) });
        QVERIFY(jar.save(file));

        CookieJar restored;
        // Restoring replaces the jar's content rather than adding to it: this cookie must be gone
        // afterwards.
        restored.setAllCookies({ cookie("replaced", "x", 1) });
        QVERIFY(restored.restore(file));
        const QList<QNetworkCookie> cookies = restored.allCookies();
        QCOMPARE(names(cookies), QStringList({ "persistent", "other" }));
        // The raw form covers value, domain, path, expiry and flags in a single comparison.
        QCOMPARE(cookies.first().toRawForm(), secure.toRawForm());
        QVERIFY(cookies.first().isSecure());
        QVERIFY(cookies.first().isHttpOnly());
    }

    // The file holds login sessions: written atomically, user-only, in a private directory.
    void testFileIsPrivate()
    {
        QTemporaryDir dir;
        const QString parent = dir.path() + QStringLiteral("/conf");
        const QString file = parent + QStringLiteral("/cookies1.db");
        CookieJar jar;
        jar.setAllCookies({ cookie("a", "1", 1) });
        QVERIFY(jar.save(file));
        QCOMPARE(mode(file), 0600);
        QCOMPARE(mode(parent), 0700);

        // Replacing keeps the mode and leaves no temporary file behind.
        QVERIFY(jar.save(file));
        // Hidden files are listed as well, since a temporary file with a leading dot would
        // otherwise go unnoticed.
        QCOMPARE(QDir(parent).entryList(QDir::Files | QDir::Hidden), QStringList{ "cookies1.db" });
        QCOMPARE(mode(file), 0600);
    }

    void testEmptyJarWritesVersionAndCount()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/cookies.db");
        CookieJar jar;
        // The jar is not empty, but its one cookie is a session cookie, so nothing is left to
        // write.
        jar.setAllCookies({ cookie("session", "x", 0) });
        QVERIFY(jar.save(file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Two big-endian 32-bit numbers: 0x17 is version 23, the one the restore rows use,
        // followed by a count of 0.
        QCOMPARE(f.readAll(), QByteArray::fromHex("0000001700000000"));
    }

    void testRestore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");

        const QDateTime later = QDateTime::currentDateTimeUtc().addDays(2);
        // Records hold the text of a Set-Cookie header. The expiry is computed from the current
        // time so that these cookies are still valid whenever the test runs.
        const QByteArray expires = "; expires=" + later.toString(Qt::RFC2822Date).toLatin1() + "; domain=cloud.example.org; path=/";
        const QByteArray good = "good=1" + expires;

        // The record itself is valid, so only the version can cause the empty result.
        QTest::newRow("other version") << fileWith(22, { good }, 1) << QStringList();
        QTest::newRow("no records") << fileWith(23, {}, 0) << QStringList();
        // One record may carry several cookies separated by line feeds; both have to come out, in
        // order.
        QTest::newRow("several cookies in one record") << fileWith(23, { "a=1" + expires + "\nb=2" + expires }, 1)
                                                       << QStringList({ "a", "b" });
        // Announces five records but holds one. Reading stops at the end of the data, keeps "good"
        // and still counts as a success.
        QTest::newRow("truncated keeps what was read") << fileWith(23, { good }, 5) << QStringList({ "good" });
        QTest::newRow("session cookie dropped") << fileWith(23, { "s=1; domain=cloud.example.org", good }, 2)
                                                << QStringList({ "good" });
        QTest::newRow("expired dropped") << fileWith(23, { "old=1; expires=Thu, 01 Jan 1970 00:00:01 GMT; domain=cloud.example.org", good }, 2)
                                         << QStringList({ "good" });
        // An empty record yields no cookie and does not end the reading: the one after it is still
        // found.
        QTest::newRow("empty record skipped") << fileWith(23, { QByteArray(), good }, 2) << QStringList({ "good" });
    }

    void testRestore()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/cookies.db");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();

        CookieJar jar;
        // No row expects "before", so a file that could be opened empties the jar even when it
        // supplies nothing, as with the other version.
        jar.setAllCookies({ cookie("before", "x", 1) });
        QVERIFY(jar.restore(file));
        QCOMPARE(names(jar.allCookies()), expected);
    }

    void testRestoreMissingFileKeepsJar()
    {
        QTemporaryDir dir;
        CookieJar jar;
        jar.setAllCookies({ cookie("before", "x", 1) });
        // Unlike a file with unusable content, a missing one returns false and leaves the jar
        // untouched.
        QVERIFY(!jar.restore(dir.path() + QStringLiteral("/missing.db")));
        QCOMPARE(names(jar.allCookies()), QStringList{ "before" });
    }

    void testSaveFailsWhenDirectoryCannotBeMade()
    {
        QTemporaryDir dir;
        // A regular file sits where the parent directory would have to be, so creating that
        // directory fails whatever the user's rights, even for root.
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CookieJar jar;
        QVERIFY(!jar.save(blocker.fileName() + QStringLiteral("/cookies.db")));
    }

    void testSetCookiesFromUrlSignals()
    {
        CookieJar jar;
        QSignalSpy spy(&jar, &CookieJar::newCookiesForUrl);
        const QUrl url(QStringLiteral("https://cloud.example.org/index.php"));

        // A cookie for another domain is rejected: no signal.
        QVERIFY(!jar.setCookiesFromUrl({ cookie("foreign", "1", 1, QStringLiteral("evil.example")) }, url));
        QCOMPARE(spy.count(), 0);

        // One acceptable cookie is enough for a true result and a single signal. The signal
        // carries both cookies of the list, while the jar keeps only "ok".
        const QList<QNetworkCookie> list{ cookie("ok", "1", 1), cookie("foreign", "1", 1, QStringLiteral("evil.example")) };
        QVERIFY(jar.setCookiesFromUrl(list, url));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QList<QNetworkCookie>>().size(), 2); // as received
        QCOMPARE(names(jar.cookiesForUrl(url)), QStringList{ "ok" });
    }

    void testClearSessionCookies()
    {
        CookieJar jar;
        jar.setAllCookies({ cookie("session", "1", 0), cookie("kept", "2", 1), cookie("expired", "3", -1) });
        jar.clearSessionCookies();
        // Despite the method's name, the expired cookie goes along with the session cookie.
        QCOMPARE(names(jar.allCookies()), QStringList{ "kept" });
    }
};

QTEST_GUILESS_MAIN(TestCookieJar)
#include "testcookiejar.moc"
