// Local directories that cannot be read, seen through a whole discovery run:
// a directory that cannot be read is left out of the run, never taken as
// emptied (which would delete its content on the server).
//
// Root reads every directory, so as root the whole test runs again as an
// unprivileged user, in a home of its own.

#include "fixtures/discoveryfixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHC;
using namespace DiscoveryTest;

namespace {
constexpr qint64 later = syncedMtime + 100;
constexpr uid_t nobody = 65534;
const QString notAccessible = QStringLiteral("Directory not accessible on client, permission denied");

bool setMode(Fixture &f, const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(f.localPath(path)).constData(), mode) == 0;
}

// a.txt, closed/b.txt and open/c.txt, synced. "a.txt" is reported before
// "closed" is looked into, which gives a point between the two listings.
void syncedFixture(Fixture &f)
{
    f.addFile(QStringLiteral("a.txt"), "aaa");
    f.addFile(QStringLiteral("closed/b.txt"), "bbb");
    f.addFile(QStringLiteral("open/c.txt"), "ccc");
    f.recordInSync();
}

int rerunUnprivileged(const QString &setpriv, int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/unprivileged-XXXXXX"));
    if (!home.isValid() || ::chown(QFile::encodeName(home.path()).constData(), nobody, nobody) != 0) {
        qCritical("Cannot prepare a home for the unprivileged run");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" })
        env.insert(QString::fromLatin1(name), home.path());
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QStringList arguments { QStringLiteral("--reuid=%1").arg(nobody), QStringLiteral("--regid=%1").arg(nobody), QStringLiteral("--clear-groups"),
        QCoreApplication::applicationFilePath() };
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(setpriv, arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit) {
        qCritical("The unprivileged run did not end normally");
        return 1;
    }
    return child.exitCode();
}
}

class TestReconcileLocalErrors : public QObject
{
    Q_OBJECT

private slots:
    void unreadableSubDirectory_data()
    {
        QTest::addColumn<Change>("obstruct");
        QTest::addColumn<bool>("needsUnprivileged");
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<QString>("error");

        const Change closeIt = [](Fixture &f) { QVERIFY(setMode(f, QStringLiteral("closed"), 0311)); };
        // Replaced by a file after its parent was listed.
        const Change replaceIt = [](Fixture &f) {
            QVERIFY(QDir(f.localPath(QStringLiteral("closed"))).removeRecursively());
            QVERIFY(writeFile(f.localPath(QStringLiteral("closed")), "now a file"));
        };
        const QString notADirectory = QStringLiteral("Not a directory: %1");
        QTest::newRow("permission denied") << closeIt << true << false << notAccessible;
        QTest::newRow("permission denied, changed on the server") << closeIt << true << true << notAccessible;
        QTest::newRow("not a directory any more") << replaceIt << false << false << notADirectory;
        QTest::newRow("not a directory any more, changed on the server") << replaceIt << false << true << notADirectory;
    }

    void unreadableSubDirectory()
    {
        QFETCH(Change, obstruct);
        QFETCH(bool, needsUnprivileged);
        QFETCH(bool, changedOnServer);
        QFETCH(QString, error);
        if (needsUnprivileged && ::geteuid() == 0)
            QSKIP("Running as root without setpriv: nothing is refused to root");

        Fixture f;
        syncedFixture(f);
        f.server.createFile(user, QStringLiteral("open/c.txt"), "server edit", later);
        if (changedOnServer) {
            f.server.createFile(user, QStringLiteral("closed/b.txt"), "server edit", later);
            f.server.createFile(user, QStringLiteral("closed/new.txt"), "new", later);
        }
        const Run run = f.discover([&](DiscoveryPhase &phase) {
            QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&](const SyncFileItemPtr &item) {
                if (item->_file == QLatin1String("a.txt"))
                    obstruct(f);
            });
        });
        setMode(f, QStringLiteral("closed"), 0755);

        QCOMPARE(run.fatalError, QString());
        QVERIFY(run.finished);
        QStringList decisions = run.decisions();
        // The directory and all it holds wait; the rest of the run goes on.
        QCOMPARE(decisions.filter(QRegularExpression(QStringLiteral("^closed[ /]"))).size(), 1);
        const auto closedItem = std::find_if(run.items.cbegin(), run.items.cend(),
            [](const SyncFileItemPtr &item) { return item->_file == QLatin1String("closed"); });
        QVERIFY(closedItem != run.items.cend());
        QCOMPARE((*closedItem)->_instruction, TREELAY_INSTRUCTION_IGNORE);
        QCOMPARE((*closedItem)->_errorString, error.arg(f.localPath(QStringLiteral("closed"))));
        decisions.removeAll(describe(**closedItem));
        QCOMPARE(decisions, QStringList({ "open/c.txt SYNC Down File", "open UPDATE_METADATA Down Directory" }));
    }

    // Gone between its parent's listing and its own: the run stops, and a server
    // listing of the same directory still on its way is dropped with it.
    void vanishedSubDirectory_data()
    {
        QTest::addColumn<bool>("changedOnServer");
        QTest::newRow("unchanged on the server") << false;
        QTest::newRow("changed on the server") << true;
    }

    void vanishedSubDirectory()
    {
        QFETCH(bool, changedOnServer);
        Fixture f;
        syncedFixture(f);
        if (changedOnServer) {
            f.server.createFile(user, QStringLiteral("closed/b.txt"), "server edit", later);
            // Keeps the server listing open until the local one has failed.
            f.server.addFault(TestServer::Fault::delay("PROPFIND", QStringLiteral("/closed$"), 500));
        }
        const Run run = f.discover([&](DiscoveryPhase &phase) {
            QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, [&](const SyncFileItemPtr &item) {
                if (item->_file == QLatin1String("a.txt"))
                    QVERIFY(QDir(f.localPath(QStringLiteral("closed"))).removeRecursively());
            });
        });
        QVERIFY(!run.finished);
        QCOMPARE(run.fatalError, QStringLiteral("Directory not found: %1").arg(f.localPath(QStringLiteral("closed"))));
        QCOMPARE(run.decisions().filter(QRegularExpression(QStringLiteral("^closed[ /]"))), QStringList());
    }

    // Without the root's listing there is nothing to decide.
    void unreadableRoot()
    {
        if (::geteuid() == 0)
            QSKIP("Running as root without setpriv: nothing is refused to root");
        Fixture f;
        syncedFixture(f);
        QVERIFY(setMode(f, QString(), 0311));
        const Run run = f.discover();
        QVERIFY(setMode(f, QString(), 0700));
        QVERIFY(!run.finished);
        QCOMPARE(run.fatalError, notAccessible);
        QCOMPARE(run.items.size(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (!setpriv.isEmpty())
            return rerunUnprivileged(setpriv, argc, argv);
    }
    TestReconcileLocalErrors test;
    return QTest::qExec(&test, argc, argv);
}

#include "testreconcilelocalerrors.moc"
