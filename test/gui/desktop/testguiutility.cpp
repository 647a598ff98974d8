// Browser, mail and file manager: which URLs go to the desktop, that mail
// texts arrive unchanged, and that a path reaches the file manager as a URI,
// with the parent folder opened when no file manager answers.

#include "desktop/guiutility.h"
#include "desktop/urlopener.h"

#include <QDBusConnection>
#include <QUrlQuery>
#include <QtTest>

using namespace FHC;

// Checks how links, mails and paths are handed to the desktop without starting a real program. The
// init() of the test class puts in an opener that records URLs and answers as _openerSucceeds
// says, so the tests read _opened to see what would have been launched. For the file manager case
// this object takes the well-known D-Bus name and collects the URIs it is sent.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown += uris; }
};

class TestGuiUtility : public QObject
{
    Q_OBJECT

    QList<QUrl> _opened;
    // What the recording opener returns; browserFailureReported() turns it off to play a desktop
    // that cannot open the URL.
    bool _openerSucceeds = true;

private slots:
    void init()
    {
        _opened.clear();
        _openerSucceeds = true;
        // The lambda captures this test object, so cleanup() has to take it out again before the
        // object goes away.
        UrlOpener::setOpener([this](const QUrl &url) {
            _opened.append(url);
            return _openerSucceeds;
        });
    }
    void cleanup() { UrlOpener::setOpener({}); }

    void openBrowser_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("http") << "http://127.0.0.1/x" << true;
        QTest::newRow("https") << "https://example.invalid/" << true;
        QTest::newRow("oauthtest") << "oauthtest://login" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("mailto") << "mailto:a@b.c" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("scheme in capitals") << "HTTPS://example.invalid/" << true; // QUrl lower-cases schemes
    }
    void openBrowser()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QCOMPARE(Utility::openBrowser(QUrl(url)), opened);
        // A refused scheme must not reach the opener at all; a false return value alone would not
        // show that.
        QCOMPARE(_opened.size(), opened ? 1 : 0);
    }

    void browserFailureReported()
    {
        _openerSucceeds = false;
        // An expected warning that never comes fails the test, so this also checks that the
        // failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QDesktopServices::openUrl failed for")));
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://example.invalid/"))));
    }

    void mailTextsArriveUnchanged()
    {
        const QString subject = QStringLiteral("Shared: a & b = c?");
        // Line break, hash, plus, percent and a ready-made %20 each change their meaning in a URL
        // when left unescaped or escaped twice.
        const QString body = QStringLiteral("Line one\nline two #3 +plus %20 100%");
        QVERIFY(Utility::openEmailComposer(subject, body));
        QCOMPARE(_opened.size(), 1);
        const QUrl url = _opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        // No recipient is filled in; the user chooses one.
        QVERIFY(url.path().isEmpty());
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItems().first().first, QStringLiteral("subject"));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    }

    void showInFileManager()
    {
        // Spaces, quotes and shell characters would break a path that went through a command line
        // or was not encoded as a URI.
        const QString path = QStringLiteral("/tmp/with space/\"quoted\" $(touch x); 'a'.txt");

        // No file manager on the bus: the parent folder opens.
        FHC::showInFileManager(path);
        QCOMPARE(_opened, (QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/tmp/with space")) }));

        FakeFileManager manager;
        auto bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
        // The fallback above left one entry, which would spoil the check that nothing is opened
        // this time.
        _opened.clear();
        FHC::showInFileManager(path);
        QCOMPARE(manager.shown.size(), 1);
        QCOMPARE(QUrl(manager.shown.first()).toLocalFile(), path);
        QVERIFY(_opened.isEmpty());
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    }
};

QTEST_MAIN(TestGuiUtility)
#include "testguiutility.moc"
