// The configuration file: location, policy defaults, keys, bounds, backup,
// keychain-held passwords, exclude-list set-up and window geometry.
#include "config/configfile.h"
#include "common/version.h"
#include "treelay/excludedfiles.h"
#include "creds/keychainchunk.h"

#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <functional>

using namespace FHC;
using namespace std::chrono_literals;

namespace {

// The variable does two jobs: main() takes the child path when it is set at all, and the child
// uses its value as the configuration directory.
const char *keychainFailureChildEnv = "QUAYSTONE_CONFIG_TEST_KEYCHAIN_FAILURE";

using Getter = std::function<QVariant(const ConfigFile &)>;

// Reads the entry through the keychain job itself, without going through ConfigFile, so a test can
// tell what was really stored from what a getter reports. A failed read and an empty entry both
// come back as an empty string.
QString keychainRead(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    return job->exec() ? job->textData() : QString();
}

// Runs the keychain-failure checks in a process whose session bus does not exist.
int runKeychainFailureChild(int argc, char **argv)
{
    // Each check that fails has its own exit code, 10 to 14, and 0 means that all of them held.
    // The parent process sees nothing but this number, so keep the codes distinct when adding a
    // check.
    QCoreApplication app(argc, argv);
    ConfigFile::setConfDir(qEnvironmentVariable(keychainFailureChildEnv));
    ConfigFile cfg;
    // Here a true result is the failure: with no keychain to write to, the setter has to return
    // false.
    if (cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("ann"), QStringLiteral("S3cret-proxy")))
        return 10;
    if (cfg.setCertificatePasswd(QStringLiteral("S3cret-cert")))
        return 11;
    QFile file(cfg.configFile());
    if (!file.open(QIODevice::ReadOnly))
        return 12;
    const QByteArray content = file.readAll();
    // The plain prefix covers both passwords. The proxy password is also searched for as base64,
    // because that is the form proxyPasswordMigratesFromFile() plants in a file, and a search for
    // the plain text would miss it.
    if (content.contains("S3cret") || content.contains(QByteArray("S3cret-proxy").toBase64()))
        return 13;
    // Only the password is refused. The other proxy details are still expected in the file, even
    // though setProxyType() returned false.
    if (!content.contains("host=proxy.example"))
        return 14;
    return 0;
}

} // namespace

// Qt Test needs a metatype to carry the getter in a data column. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Getter)

class TestConfigFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Kept apart from the user directory, so a test decides which of the two files exists by
    // writing it. Both directories start empty.
    std::unique_ptr<QTemporaryDir> _policyDir;

    // Replaces the whole content, since opening with WriteOnly truncates. The QFile destructor
    // closes the file, so the data is on disk before the next ConfigFile reads it. A failing
    // QVERIFY returns from this helper only; the calling test is marked as failed but runs on.
    void writeFile(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Asks a new ConfigFile on each call, so the path follows the latest setConfDir().
    QString userFile() const { return ConfigFile().configFile(); }

private slots:
    // Qt Test calls this before every test function and every data row. The configuration
    // directory and the policy path are static in ConfigFile, so without this reset a test would
    // see the files of the one before it. Assigning the new directories deletes the old ones.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _policyDir = std::make_unique<QTemporaryDir>();
        QVERIFY(ConfigFile::setConfDir(_dir->path()));
        ConfigFile::setPolicyFilePath(_policyDir->filePath(QStringLiteral("quaystone.cfg")));
    }

    void location()
    {
        ConfigFile cfg;
        QCOMPARE(cfg.configPath(), _dir->path() + QLatin1Char('/'));
        // The file name is the application name in lower case plus ".cfg", so a change of the
        // application name moves the file.
        QCOMPARE(cfg.configFile(), _dir->path() + QLatin1Char('/') + QStringLiteral(QUAYSTONE_APPLICATION_NAME).toLower() + QStringLiteral(".cfg"));
        // A trailing slash on the input must not be doubled in configPath().
        QVERIFY(ConfigFile::setConfDir(_dir->path() + QLatin1Char('/')));
        QCOMPARE(cfg.configPath(), _dir->path() + QLatin1Char('/'));
        // Constructing a ConfigFile and asking for its paths creates nothing on disk; the first
        // setValue() does.
        QVERIFY(!cfg.exists());
        cfg.setValue(QStringLiteral("x"), 1);
        QVERIFY(cfg.exists());
    }

    // Goes through the kinds of input in turn. An empty path is refused, a missing one is created
    // with all its parents, a plain file is refused, and a relative path is made absolute.
    void setConfDir()
    {
        QVERIFY(!ConfigFile::setConfDir(QString()));
        const QString missing = _dir->filePath(QStringLiteral("a/b/c"));
        QVERIFY(ConfigFile::setConfDir(missing));
        QVERIFY(QFileInfo(missing).isDir());
        QCOMPARE(ConfigFile().configPath(), missing + QLatin1Char('/'));

        const QString file = _dir->filePath(QStringLiteral("plain-file"));
        writeFile(file, "x");
        QVERIFY(!ConfigFile::setConfDir(file));
        // A refused call leaves the directory accepted before it in force, here a/b/c.
        QCOMPARE(ConfigFile().configPath(), missing + QLatin1Char('/'));

        // The relative path is resolved against the working directory, so that is moved into the
        // temporary directory first. Otherwise the test would create a folder wherever it was
        // started.
        QVERIFY(QDir::setCurrent(_dir->path()));
        QVERIFY(ConfigFile::setConfDir(QStringLiteral("relative")));
        QCOMPARE(ConfigFile().configPath(), _dir->filePath(QStringLiteral("relative")) + QLatin1Char('/'));
    }

    // The file name is settled by the first settingsWithGroup() call in the process and stays,
    // even after setConfDir() has moved the configuration. Test functions run in the order they
    // are declared, so a test added above this one must not call settingsWithGroup(), or the name
    // would already point to that test's directory. The caller owns the returned QSettings, hence
    // the unique_ptr.
    void settingsWithGroupKeepsItsFirstFile()
    {
        const QString first = ConfigFile().configFile();
        std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(QStringLiteral("Accounts")));
        QCOMPARE(settings->fileName(), first);
        QCOMPARE(settings->group(), QStringLiteral("Accounts"));

        QTemporaryDir other;
        QVERIFY(ConfigFile::setConfDir(other.path()));
        std::unique_ptr<QSettings> again(ConfigFile::settingsWithGroup(QStringLiteral("Folders")));
        // The configuration directory is now that of "other", but the settings still open the
        // earlier file. The next init() sets the directory anew.
        QCOMPARE(again->fileName(), first);
    }

    // Each row pairs a getter, wrapped to return a QVariant, with the value expected when neither
    // file exists. That lets one test body check getters of quite different types.
    void defaults_data()
    {
        QTest::addColumn<Getter>("getter");
        QTest::addColumn<QVariant>("expected");

        // Turns a duration into its count of milliseconds as qint64, so two hours become 7200000.
        // The getters run after this function has returned, so they capture the helper by value; a
        // reference would dangle.
        auto ms = [](std::chrono::milliseconds d) { return QVariant(qint64(d.count())); };
        QTest::newRow("timeout") << Getter([](const ConfigFile &c) { return c.timeout(); }) << QVariant(300);
        QTest::newRow("chunkSize") << Getter([](const ConfigFile &c) { return c.chunkSize(); }) << QVariant(qint64(10000000));
        QTest::newRow("maxChunkSize") << Getter([](const ConfigFile &c) { return c.maxChunkSize(); }) << QVariant(qint64(1000000000));
        QTest::newRow("minChunkSize") << Getter([](const ConfigFile &c) { return c.minChunkSize(); }) << QVariant(qint64(1000000));
        QTest::newRow("targetChunkUploadDuration") << Getter([ms](const ConfigFile &c) { return ms(c.targetChunkUploadDuration()); }) << QVariant(qint64(60000));
        QTest::newRow("remotePollInterval") << Getter([ms](const ConfigFile &c) { return ms(c.remotePollInterval()); }) << QVariant(qint64(30000));
        QTest::newRow("forceSyncInterval") << Getter([ms](const ConfigFile &c) { return ms(c.forceSyncInterval()); }) << QVariant(qint64(7200000));
        QTest::newRow("fullLocalDiscoveryInterval") << Getter([ms](const ConfigFile &c) { return ms(c.fullLocalDiscoveryInterval()); }) << QVariant(qint64(3600000));
        QTest::newRow("notificationRefreshInterval") << Getter([ms](const ConfigFile &c) { return ms(c.notificationRefreshInterval()); }) << QVariant(qint64(300000));
        QTest::newRow("updateCheckInterval") << Getter([ms](const ConfigFile &c) { return ms(c.updateCheckInterval()); }) << QVariant(qint64(36000000));
        QTest::newRow("skipUpdateCheck") << Getter([](const ConfigFile &c) { return c.skipUpdateCheck(); }) << QVariant(false);
        QTest::newRow("autoUpdateCheck") << Getter([](const ConfigFile &c) { return c.autoUpdateCheck(); }) << QVariant(true);
        QTest::newRow("updateChannel") << Getter([](const ConfigFile &c) { return c.updateChannel(); }) << QVariant(QStringLiteral("stable"));
        QTest::newRow("optionalServerNotifications") << Getter([](const ConfigFile &c) { return c.optionalServerNotifications(); }) << QVariant(true);
        QTest::newRow("showInExplorerNavigationPane") << Getter([](const ConfigFile &c) { return c.showInExplorerNavigationPane(); }) << QVariant(false);
        // Only the number in the pair is checked here; the next row covers whether the limit is in
        // use.
        QTest::newRow("newBigFolderSizeLimit") << Getter([](const ConfigFile &c) { return QVariant::fromValue(c.newBigFolderSizeLimit().second); }) << QVariant(qint64(500));
        QTest::newRow("useNewBigFolderSizeLimit") << Getter([](const ConfigFile &c) { return c.useNewBigFolderSizeLimit(); }) << QVariant(true);
        QTest::newRow("confirmExternalStorage") << Getter([](const ConfigFile &c) { return c.confirmExternalStorage(); }) << QVariant(true);
        QTest::newRow("moveToTrash") << Getter([](const ConfigFile &c) { return c.moveToTrash(); }) << QVariant(false);
        QTest::newRow("showMainDialogAsNormalWindow") << Getter([](const ConfigFile &c) { return c.showMainDialogAsNormalWindow(); }) << QVariant(false);
        QTest::newRow("proxyType") << Getter([](const ConfigFile &c) { return c.proxyType(); }) << QVariant(0);
        QTest::newRow("proxyHostName") << Getter([](const ConfigFile &c) { return c.proxyHostName(); }) << QVariant(QString());
        QTest::newRow("proxyPort") << Getter([](const ConfigFile &c) { return c.proxyPort(); }) << QVariant(0);
        QTest::newRow("proxyNeedsAuth") << Getter([](const ConfigFile &c) { return c.proxyNeedsAuth(); }) << QVariant(false);
        QTest::newRow("proxyUser") << Getter([](const ConfigFile &c) { return c.proxyUser(); }) << QVariant(QString());
        // This getter and the one for downloads return an int, not a bool, so 0 is expected rather
        // than false.
        QTest::newRow("useUploadLimit") << Getter([](const ConfigFile &c) { return c.useUploadLimit(); }) << QVariant(0);
        QTest::newRow("useDownloadLimit") << Getter([](const ConfigFile &c) { return c.useDownloadLimit(); }) << QVariant(0);
        QTest::newRow("uploadLimit") << Getter([](const ConfigFile &c) { return c.uploadLimit(); }) << QVariant(10);
        QTest::newRow("downloadLimit") << Getter([](const ConfigFile &c) { return c.downloadLimit(); }) << QVariant(80);
        QTest::newRow("promptDeleteFiles") << Getter([](const ConfigFile &c) { return c.promptDeleteFiles(); }) << QVariant(false);
        QTest::newRow("monoIcons") << Getter([](const ConfigFile &c) { return c.monoIcons(); }) << QVariant(false);
        QTest::newRow("crashReporter") << Getter([](const ConfigFile &c) { return c.crashReporter(); }) << QVariant(true);
        QTest::newRow("automaticLogDir") << Getter([](const ConfigFile &c) { return c.automaticLogDir(); }) << QVariant(false);
        QTest::newRow("logDebug") << Getter([](const ConfigFile &c) { return c.logDebug(); }) << QVariant(true);
        QTest::newRow("logExpire") << Getter([](const ConfigFile &c) { return c.logExpire(); }) << QVariant(24);
        QTest::newRow("logFlush") << Getter([](const ConfigFile &c) { return c.logFlush(); }) << QVariant(false);
        QTest::newRow("certificatePath") << Getter([](const ConfigFile &c) { return c.certificatePath(); }) << QVariant(QString());
        QTest::newRow("clientVersionString") << Getter([](const ConfigFile &c) { return c.clientVersionString(); }) << QVariant(QString());
        QTest::newRow("showExperimentalOptions") << Getter([](const ConfigFile &c) { return c.showExperimentalOptions(); }) << QVariant(false);
        QTest::newRow("keychainProxyPasswordKey") << Getter([](const ConfigFile &) { return ConfigFile::keychainProxyPasswordKey(); }) << QVariant(QStringLiteral("proxy-password"));
    }

    void defaults()
    {
        QFETCH(Getter, getter);
        QFETCH(QVariant, expected);
        const ConfigFile cfg;
        const QVariant actual = getter(cfg);
        // The text gives a readable failure message but can't tell types apart: 300 as int and 300
        // as qint64 both print "300". The type comparison on the next line catches a getter whose
        // return type has changed.
        QCOMPARE(actual.toString(), expected.toString());
        QCOMPARE(actual.userType(), expected.userType());
    }

    void logDirDefaultsToLogsBelowConfigDir()
    {
        QCOMPARE(ConfigFile().logDir(), _dir->path() + QStringLiteral("/logs"));
    }

    // The first column is what is written below [General], the others are what the getters must
    // return for it. Keys left out of a row are expected at their defaults, such as 300 for the
    // timeout.
    void tuningValuesFallBackToDefaults_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<qint64>("minChunk");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("maxChunk");
        QTest::addColumn<qint64>("target");

        // Values far below the defaults are taken as they are, provided they are positive and in
        // order: 5, 10 and 20 pass unchanged.
        QTest::newRow("valid") << QByteArray("timeout=60\nminChunkSize=5\nchunkSize=10\nmaxChunkSize=20\ntargetChunkUploadDuration=1000\n")
                               << 60 << qint64(5) << qint64(10) << qint64(20) << qint64(1000);
        // Zero counts as unset and gives the default; it isn't raised to some smallest value. The
        // negative row expects the same.
        QTest::newRow("zero") << QByteArray("timeout=0\nminChunkSize=0\nchunkSize=0\nmaxChunkSize=0\ntargetChunkUploadDuration=0\n")
                              << 300 << qint64(1000000) << qint64(10000000) << qint64(1000000000) << qint64(60000);
        QTest::newRow("negative") << QByteArray("timeout=-1\nminChunkSize=-5\nchunkSize=-10\nmaxChunkSize=-20\ntargetChunkUploadDuration=-1\n")
                                  << 300 << qint64(1000000) << qint64(10000000) << qint64(1000000000) << qint64(60000);
        // Text that isn't a number in full falls back too: "1e5x" is not read as 1 or 100000, and
        // the empty maxChunkSize gives 1000000000.
        QTest::newRow("not numbers") << QByteArray("timeout=soon\nminChunkSize=big\nchunkSize=1e5x\nmaxChunkSize=\ntargetChunkUploadDuration=fast\n")
                                     << 300 << qint64(1000000) << qint64(10000000) << qint64(1000000000) << qint64(60000);
        // The chunk size is pulled to the nearest bound and not reset to its default: 5000 with a
        // maximum of 3000 becomes 3000. In the next row 500 with a minimum of 1000 becomes 1000.
        QTest::newRow("chunk above max") << QByteArray("chunkSize=5000\nmaxChunkSize=3000\nminChunkSize=1000\n")
                                         << 300 << qint64(1000) << qint64(3000) << qint64(3000) << qint64(60000);
        QTest::newRow("chunk below min") << QByteArray("chunkSize=500\nmaxChunkSize=3000\nminChunkSize=1000\n")
                                         << 300 << qint64(1000) << qint64(1000) << qint64(3000) << qint64(60000);
        // When the bounds contradict each other the maximum wins, so the minimum of 4000 is
        // reported as 3000. The chunk size is not set here, and its default of 10000000 is then
        // squeezed into 3000 to 3000.
        QTest::newRow("min above max") << QByteArray("minChunkSize=4000\nmaxChunkSize=3000\n")
                                       << 300 << qint64(3000) << qint64(3000) << qint64(3000) << qint64(60000);
    }

    void tuningValuesFallBackToDefaults()
    {
        QFETCH(QByteArray, ini);
        writeFile(userFile(), "[General]\n" + ini);
        const ConfigFile cfg;
        QTEST(cfg.timeout(), "timeout");
        QTEST(cfg.minChunkSize(), "minChunk");
        QTEST(cfg.chunkSize(), "chunk");
        QTEST(cfg.maxChunkSize(), "maxChunk");
        // QTEST needs the exact type of the data column, so the count is cast to qint64.
        QTEST(qint64(cfg.targetChunkUploadDuration().count()), "target");
        // The order of the three sizes has to hold for every row, whatever the file says.
        QVERIFY(cfg.minChunkSize() <= cfg.chunkSize() && cfg.chunkSize() <= cfg.maxChunkSize());
    }

    // The intervals treat a value below their bound in two ways. The poll interval goes back to
    // its default, while the other three are raised to their lower limit.
    void boundedIntervals_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<qint64>("poll");
        QTest::addColumn<qint64>("force");
        QTest::addColumn<qint64>("notification");
        QTest::addColumn<qint64>("update");

        // A poll of 4999 is one short of 5000 and becomes the default 30000. The forced sync may
        // not be shorter than the poll, so 10000 is lifted to that 30000. The other two are one
        // below their limits and land on 60000 and 300000.
        QTest::newRow("below bounds") << QByteArray("remotePollInterval=4999\nforceSyncInterval=10000\nnotificationRefreshInterval=59999\nupdateCheckInterval=299999\n")
                                      << qint64(30000) << qint64(30000) << qint64(60000) << qint64(300000);
        // The bounds themselves are allowed, and a forced sync interval equal to the poll interval
        // is kept.
        QTest::newRow("at bounds") << QByteArray("remotePollInterval=5000\nforceSyncInterval=5000\nnotificationRefreshInterval=60000\nupdateCheckInterval=300000\n")
                                   << qint64(5000) << qint64(5000) << qint64(60000) << qint64(300000);
        // Shows the order of the checks. The poll of 1000 is first replaced by 30000, and 20000 is
        // then compared with that and raised. Compared with the raw 1000, it would have stayed at
        // 20000.
        QTest::newRow("poll reverted before force compared") << QByteArray("remotePollInterval=1000\nforceSyncInterval=20000\n")
                                                             << qint64(30000) << qint64(30000) << qint64(300000) << qint64(36000000);
        // The negative poll gives the default and the negative notification interval gives its
        // minimum. The two keys left out come back as their defaults, 7200000 and 36000000.
        QTest::newRow("negative") << QByteArray("remotePollInterval=-1\nnotificationRefreshInterval=-1\n")
                                  << qint64(30000) << qint64(7200000) << qint64(60000) << qint64(36000000);
    }

    void boundedIntervals()
    {
        QFETCH(QByteArray, group);
        // The keys go into the section named after the application, which is the one used when a
        // getter is called without a connection.
        writeFile(userFile(), "[" QUAYSTONE_APPLICATION_NAME "]\n" + group);
        const ConfigFile cfg;
        QTEST(qint64(cfg.remotePollInterval().count()), "poll");
        QTEST(qint64(cfg.forceSyncInterval().count()), "force");
        QTEST(qint64(cfg.notificationRefreshInterval().count()), "notification");
        QTEST(qint64(cfg.updateCheckInterval().count()), "update");
    }

    void connectionGroups()
    {
        // Each section holds a different value for the same key, so the result shows which section
        // was read.
        writeFile(userFile(),
            "[General]\nfullLocalDiscoveryInterval=1\nremotePollInterval=9000\n"
            "[A]\nremotePollInterval=6000\nfullLocalDiscoveryInterval=2\n"
            "[" QUAYSTONE_APPLICATION_NAME "]\nremotePollInterval=7000\nfullLocalDiscoveryInterval=3\n");
        ConfigFile cfg;
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("A")), 6000ms);
        QCOMPARE(cfg.remotePollInterval(), 7000ms);
        // The value 3 comes from the application's section. The 1 under [General] is not used
        // while that section has the key.
        QCOMPARE(cfg.fullLocalDiscoveryInterval(), 3ms);

        // The setter ignores an interval below 5000 ms altogether; the 7000 already stored is
        // neither replaced nor reset.
        cfg.setRemotePollInterval(4999ms);
        QCOMPARE(cfg.remotePollInterval(), 7000ms);
        // With a connection name the setter writes to that connection's section.
        cfg.setRemotePollInterval(8000ms, QStringLiteral("A"));
        QCOMPARE(cfg.remotePollInterval(QStringLiteral("A")), 8000ms);
    }

    void policyFileSuppliesDefaults()
    {
        // The user file does not exist yet, so the values read below can only come from the policy
        // file or a built-in default. It carries plain keys, one with a group prefix and one in
        // the application's section, to show that each form is looked up.
        writeFile(ConfigFile::policyFilePath(),
            "[General]\nmoveToTrash=true\nconfirmExternalStorage=false\nBWLimit/uploadLimit=7\n"
            "[" QUAYSTONE_APPLICATION_NAME "]\nskipUpdateCheck=true\n");
        ConfigFile cfg;
        QCOMPARE(cfg.moveToTrash(), true);
        QCOMPARE(cfg.confirmExternalStorage(), false);
        QCOMPARE(cfg.uploadLimit(), 7);
        QCOMPARE(cfg.skipUpdateCheck(), true);
        // A key found in neither file yields the default passed by the caller.
        QCOMPARE(cfg.getValue(QStringLiteral("absent"), QString(), 42).toInt(), 42);

        // Once the user file has a value it hides the one from the policy file, even when it is
        // false. Keys the user has not set, such as confirmExternalStorage, go on coming from the
        // policy file.
        cfg.setMoveToTrash(false);
        cfg.setUploadLimit(9);
        QCOMPARE(cfg.moveToTrash(), false);
        QCOMPARE(cfg.uploadLimit(), 9);
        QCOMPARE(cfg.confirmExternalStorage(), false);
    }

    // A skipUpdateCheck under [General] beats the one of the connection, the reverse of what
    // connectionGroups() shows for the intervals.
    void generalUpdateCheckWinsOverConnection()
    {
        writeFile(userFile(), "[General]\nskipUpdateCheck=true\n[" QUAYSTONE_APPLICATION_NAME "]\nskipUpdateCheck=false\n");
        ConfigFile cfg;
        QCOMPARE(cfg.skipUpdateCheck(), true);
        // The setter leaves the [General] entry alone, so while that says true a false set here
        // has no effect on the result.
        cfg.setSkipUpdateCheck(false);
        QCOMPARE(cfg.skipUpdateCheck(), true);
        // Set for connection B only; the connection used by default still reports true.
        cfg.setAutoUpdateCheck(false, QStringLiteral("B"));
        QCOMPARE(cfg.autoUpdateCheck(QStringLiteral("B")), false);
        QCOMPARE(cfg.autoUpdateCheck(), true);
    }

    // An empty group name stands for the application's section, not for the top level of the file.
    // Both places hold the same key with different values so that a mix-up shows.
    void groupedData()
    {
        writeFile(userFile(), "[General]\nkey=ungrouped\n[" QUAYSTONE_APPLICATION_NAME "]\nkey=grouped\n");
        ConfigFile cfg;
        QCOMPARE(cfg.retrieveData(QString(), QStringLiteral("key")).toString(), QStringLiteral("grouped"));
        QVERIFY(cfg.dataExists(QString(), QStringLiteral("key")));
        cfg.storeData(QStringLiteral("G"), QStringLiteral("k"), 5);
        QCOMPARE(cfg.retrieveData(QStringLiteral("G"), QStringLiteral("k")).toInt(), 5);
        cfg.removeData(QString(), QStringLiteral("key"));
        QVERIFY(!cfg.dataExists(QString(), QStringLiteral("key")));
        // Once removed, the key gives an invalid QVariant. retrieveData() does not fall back to
        // the ungrouped key, which getValue() still finds below.
        QVERIFY(!cfg.retrieveData(QString(), QStringLiteral("key")).isValid());
        QCOMPARE(cfg.getValue(QStringLiteral("key")).toString(), QStringLiteral("ungrouped"));
    }

    // Rows with false hold a stored number that is accepted, from 0 to 99. Otherwise the number is
    // missing or out of range and a new one has to be drawn.
    void updateSegment_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("absent") << QByteArray() << true;
        QTest::newRow("99 kept") << QByteArray("updateSegment=99\n") << false;
        QTest::newRow("0 kept") << QByteArray("updateSegment=0\n") << false;
        QTest::newRow("100 replaced") << QByteArray("updateSegment=100\n") << true;
        QTest::newRow("-5 replaced") << QByteArray("updateSegment=-5\n") << true;
    }

    void updateSegment()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, replaced);
        writeFile(userFile(), "[General]\n" + stored);
        ConfigFile cfg;
        const int segment = cfg.updateSegment();
        if (replaced) {
            // A new number lies between 0 and 98, although a stored 99 is accepted as well.
            QVERIFY(segment >= 0 && segment <= 98);
        } else {
            // "updateSegment=" is 14 characters long, so mid(14) leaves "99\n" for the first kept
            // row, which trims to 99.
            QCOMPARE(segment, stored.mid(14).trimmed().toInt());
        }
        // The number must not change from call to call. Reading the file with a separate QSettings
        // shows that a newly drawn one was written there and not just remembered.
        QCOMPARE(cfg.updateSegment(), segment);
        QCOMPARE(QSettings(userFile(), QSettings::IniFormat).value(QStringLiteral("updateSegment")).toInt(), segment);
    }

    // The pair holds whether the limit is on and its size. A negative size switches the limit off
    // whatever the flag says, and reads back as 0.
    void newBigFolderSizeLimit()
    {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(true, -1);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(0)));
        // Zero is a real limit and keeps the flag on; only values below it switch it off.
        cfg.setNewBigFolderSizeLimit(true, 0);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(true, qint64(0)));
        // Switching the limit off keeps the number, so 300 is still there when it is switched on
        // again.
        cfg.setNewBigFolderSizeLimit(false, 300);
        QCOMPARE(cfg.newBigFolderSizeLimit(), qMakePair(false, qint64(300)));
    }

    void backupName()
    {
        ConfigFile cfg;
        // No file yet: no copy.
        QVERIFY(cfg.backup().isEmpty());

        // This creates the file to be copied and fixes the version that ends the name of the
        // backup.
        cfg.setClientVersionString(QStringLiteral("3.4.2git"));
        // The path is escaped because its dots would otherwise match any character. After it come
        // eight digits, an underscore, six digits and the version.
        const QRegularExpression pattern(QRegularExpression::escape(cfg.configFile())
            + QStringLiteral("\\.backup_\\d{8}_\\d{6}_3\\.4\\.2git$"));
        QString first;
        QString second;
        // The name has a resolution of one second, so two backups within a second share a name,
        // and the second call must return the copy already there. That can only be seen when both
        // calls fall in the same second, hence up to three attempts.
        for (int attempt = 0; attempt < 3; ++attempt) {
            first = cfg.backup();
            cfg.setValue(QStringLiteral("changed"), true);
            second = cfg.backup();
            if (first == second)
                break; // both in the same second
            // A second boundary fell between them: start over from the unchanged file,
            // or the next attempt would find this attempt's changed copy.
            QFile::remove(first);
            QFile::remove(second);
            // The temporary QSettings writes its change when it is destroyed at the end of the
            // statement, so the file is back in its first state before the next attempt.
            QSettings(cfg.configFile(), QSettings::IniFormat).remove(QStringLiteral("changed"));
        }
        QVERIFY2(pattern.match(first).hasMatch(), qPrintable(first));
        // Also fails if a second boundary fell between the two calls in all three attempts.
        QCOMPARE(second, first);
        QSettings copy(first, QSettings::IniFormat);
        QVERIFY(!copy.contains(QStringLiteral("changed"))); // the first copy stays untouched
        QCOMPARE(copy.value(QStringLiteral("clientVersion")).toString(), QStringLiteral("3.4.2git"));
    }

    void proxyPasswordLivesInKeychain()
    {
        // The entry is shared by every process on the keyring: start from none.
        QVERIFY((new KeychainChunk::DeleteJob(ConfigFile::keychainProxyPasswordKey()))->exec());
        ConfigFile cfg;
        QVERIFY(cfg.setProxyType(2));
        QCOMPARE(cfg.proxyType(), 2);
        // A type set without further details leaves no password behind, and the missing entry
        // reads as empty.
        QVERIFY(cfg.proxyPassword().isEmpty());

        // The password has a letter outside ASCII, so a wrong encoding on the way to the keychain
        // or back would show.
        QVERIFY(cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("ann"), QStringLiteral("p\u00e4ss")));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("ann"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("p\u00e4ss"));
        // Reads the entry directly, since the getter above could also have returned a value from
        // somewhere else.
        QCOMPARE(keychainRead(ConfigFile::keychainProxyPasswordKey()), QStringLiteral("p\u00e4ss"));
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));

        // Another type keeps the stored details.
        QVERIFY(cfg.setProxyType(2));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyUser(), QStringLiteral("ann"));

        // Saving with authentication off and an empty password has to clear the one stored before.
        QVERIFY(cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, false, QStringLiteral("ann"), QString()));
        QVERIFY(cfg.proxyPassword().isEmpty());
    }

    // The two rows differ in what happens to the old entry: it is taken out of the user file,
    // while the policy file keeps it.
    void proxyPasswordMigratesFromFile_data()
    {
        QTest::addColumn<bool>("inPolicyFile");
        QTest::newRow("user file") << false;
        QTest::newRow("policy file") << true;
    }

    void proxyPasswordMigratesFromFile()
    {
        QFETCH(bool, inPolicyFile);
        ConfigFile cfg;
        // The empty password clears anything left in the keychain, which would otherwise be found
        // in place of the one in the file. The file is written afterwards because in the first row
        // it replaces the user file as a whole.
        QVERIFY(cfg.setProxyType(3, QStringLiteral("h"), 1, true, QStringLiteral("u"), QString()));
        const QByteArray line = "[Proxy]\npass=" + QByteArray("old-secret").toBase64() + "\n";
        writeFile(inPolicyFile ? ConfigFile::policyFilePath() : userFile(), line);

        // The first read decodes the base64 value and moves it to the keychain, as the following
        // lines check.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("old-secret"));
        QCOMPARE(keychainRead(ConfigFile::keychainProxyPasswordKey()), QStringLiteral("old-secret"));
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("old-secret"));
        QVERIFY((new KeychainChunk::DeleteJob(ConfigFile::keychainProxyPasswordKey()))->exec());
        // With the keychain entry deleted, only a file can still supply the password. The user
        // file lost its key in the move, so the result is empty; the policy file still has it, so
        // the password is found again.
        QCOMPARE(cfg.proxyPassword().isEmpty(), !inPolicyFile);
    }

    void certificateKeysShareOneSectionAndPasswordStaysOutOfFile()
    {
        ConfigFile cfg;
        cfg.setCertificatePath(QStringLiteral("/home/ann/cert.p12"));
        QCOMPARE(cfg.certificatePath(), QStringLiteral("/home/ann/cert.p12"));

        QVERIFY(cfg.setCertificatePasswd(QStringLiteral("cert-s3cret")));
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("cert-s3cret"));
        // Searches the raw bytes instead of asking for a key, so the password would be found under
        // whatever name it was written.
        QFile file(userFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("cert-s3cret"));
        file.close();

        // An empty password is the way to clear the stored one, and the setter reports success for
        // it.
        QVERIFY(cfg.setCertificatePasswd(QString()));
        QVERIFY(cfg.certificatePasswd().isEmpty());

        // A password older versions wrote into the file moves to the keychain.
        writeFile(userFile(), "[General]\nhttp_certificatePasswd=legacy-pw\n");
        // Unlike the proxy password, this one stands in the file as plain text. Reading it is what
        // triggers the move.
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("legacy-pw"));
        QVERIFY(!QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("http_certificatePasswd")));
        // The key has left the file by now, so this value can only come from the keychain.
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("legacy-pw"));
        // The keychain outlasts the temporary directories, so the entry is cleared for later runs.
        QVERIFY(cfg.setCertificatePasswd(QString()));
    }

    // Starts this same executable again with a session bus address that leads nowhere. It needs a
    // process of its own, because this one may already hold a working connection from the earlier
    // keychain tests.
    void failedKeychainWriteIsReportedAndNothingLands()
    {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        // Sets the switch that main() looks for and hands over this test's directory, which is
        // cleaned up with the fixture.
        env.insert(QString::fromLatin1(keychainFailureChildEnv), _dir->path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        child.setProcessEnvironment(env);
        // Passes the child's output through, so its messages appear in this test's log.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void excludeFiles()
    {
        ConfigFile cfg;
        const QString userList = _dir->filePath(QStringLiteral("sync-exclude.lst"));
        // With no list on disk the path of the new file name is returned, although nothing exists
        // there yet.
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), userList);
        QVERIFY(QFileInfo(cfg.excludeFile(ConfigFile::SystemScope)).isAbsolute());

        // Only the legacy list is there: it is used and no copy is made.
        writeFile(_dir->filePath(QStringLiteral("exclude.lst")), "*.legacy\n");
        QCOMPARE(cfg.excludeFile(ConfigFile::UserScope), _dir->filePath(QStringLiteral("exclude.lst")));
        ExcludedFiles legacyMatcher;
        ConfigFile::setupDefaultExcludeFilePaths(legacyMatcher);
        // The set-up copies the system list only when the user has none, and the legacy list
        // counts as one.
        QVERIFY(!QFileInfo::exists(userList));
        QFile::remove(_dir->filePath(QStringLiteral("exclude.lst")));

        const QString systemList = ConfigFile::excludeFileFromSystem();
        // Without a system list there is nothing to copy, so the rest can't be checked.
        if (!QFileInfo::exists(systemList))
            QSKIP("no system exclude list in this build");
        ExcludedFiles matcher;
        ConfigFile::setupDefaultExcludeFilePaths(matcher);
        QVERIFY(QFileInfo::exists(userList));
        QFile a(systemList);
        QFile b(userList);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // The user's list must be an exact copy, byte for byte.
        QCOMPARE(b.readAll(), a.readAll());
    }

    // Geometry is stored under the object name of the widget, so a widget gets back what another
    // with the same name saved. Two differently named widgets are saved to show that they don't
    // overwrite each other.
    void windowGeometry()
    {
        ConfigFile cfg;
        QWidget dialog;
        dialog.setObjectName(QStringLiteral("Settings"));
        dialog.setGeometry(10, 20, 321, 234);
        cfg.saveGeometry(&dialog);
        QWidget other;
        other.setObjectName(QStringLiteral("LogBrowser"));
        other.setGeometry(0, 0, 100, 100);
        cfg.saveGeometry(&other);

        QWidget restored;
        restored.setObjectName(QStringLiteral("Settings"));
        cfg.restoreGeometry(&restored);
        QCOMPARE(restored.size(), QSize(321, 234));
        QSettings settings(userFile(), QSettings::IniFormat);
        QVERIFY(settings.contains(QStringLiteral("Settings/geometry")));
        QVERIFY(settings.contains(QStringLiteral("LogBrowser/geometry")));

        QTableView view;
        QStandardItemModel model(2, 3);
        view.setModel(&model);
        view.horizontalHeader()->setObjectName(QStringLiteral("folderHeader"));
        // The header state is tied to the object name in the same way. Section 1 gets a width of
        // its own, which the second view can only have from the stored state.
        view.horizontalHeader()->resizeSection(1, 177);
        cfg.saveGeometryHeader(view.horizontalHeader());
        QTableView view2;
        view2.setModel(&model);
        view2.horizontalHeader()->setObjectName(QStringLiteral("folderHeader"));
        cfg.restoreGeometryHeader(view2.horizontalHeader());
        QCOMPARE(view2.horizontalHeader()->sectionSize(1), 177);
        // Both header functions have to accept a null pointer.
        cfg.saveGeometryHeader(nullptr);
        cfg.restoreGeometryHeader(nullptr);

        QWidget unnamed;
        // A widget without a name trips an assertion that is logged but doesn't stop the program.
        // The message is announced beforehand, and the test fails if it doesn't come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"!w->objectName\\(\\).isNull\\(\\)\"")));
        cfg.saveGeometry(&unnamed);
        // Without a name there is no group, so the value lands at the top level of the file.
        QVERIFY(QSettings(userFile(), QSettings::IniFormat).contains(QStringLiteral("geometry")));
    }

    void copyDirRecursive()
    {
        QTemporaryDir target;
        QDir source(_dir->path());
        QVERIFY(source.mkpath(QStringLiteral("sub/deeper")));
        writeFile(source.filePath(QStringLiteral("a.txt")), "a");
        writeFile(source.filePath(QStringLiteral("sub/deeper/b.txt")), "b");
        // The target directory already exists; the contents of the source go straight into it,
        // nested folders included.
        QVERIFY(copy_dir_recursive(source.path(), target.path()));
        QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("a.txt"))));
        QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("sub/deeper/b.txt"))));
        // A second copy meets existing files and fails.
        QVERIFY(!copy_dir_recursive(source.path(), target.path()));
    }
};

int main(int argc, char **argv)
{
    // This has to come before the QApplication is made: the child creates its own application
    // object, and a process can have only one. The normal path needs a full QApplication because
    // windowGeometry() creates widgets.
    if (qEnvironmentVariableIsSet(keychainFailureChildEnv))
        return runKeychainFailureChild(argc, argv);
    QApplication app(argc, argv);
    TestConfigFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "testconfigfile.moc"
