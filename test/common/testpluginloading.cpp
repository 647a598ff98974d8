/*
 * Tests how a virtual-files mode becomes a plug-in on disk: building the file name, probing for
 * it, checking its metadata, loading it and creating the Vfs object, along with the choice of the
 * best mode and of the default directories. Most tests point the loader at a chosen directory,
 * open a LogCapture, call the loader and count what it logged, because the log is what tells one
 * refusal from another. The directory override and the captured lines are shared by the whole
 * process, so cleanup() and the capture's constructor reset them.
 */
#include "common/version.h"
#include "common/vfs/plugin.h"
#include "common/vfs/vfsoff.h"

#include <QtTest>

#include <QLoggingCategory>
#include <QProcess>

using namespace FHC;

namespace {

// The file name of a virtual-files plug-in, after the build's application name.
QString pluginFile(const char *mode)
{
    // Only the application name is lowered, the mode is taken as given: "Quaystone" with "suffix"
    // would give "quaystonesync_vfs_suffix".
    return QStringLiteral(QUAYSTONE_APPLICATION_NAME).toLower() + QStringLiteral("sync_vfs_") + QLatin1String(mode);
}

struct LogLine
{
    QtMsgType type;
    QString category;
    QString message;
};

// Qt's message handler is a plain function pointer with no room for state, so the handler and
// LogCapture meet in this one list. It has no lock, so the code under test has to log from the
// test's own thread.
QList<LogLine> &capturedLines()
{
    static QList<LogLine> lines;
    return lines;
}

// Keeps the line without passing it to the previous handler, so it doesn't show in the test
// output. The category is copied because the context only lends its pointer for the call.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    capturedLines().append({ type, QString::fromUtf8(context.category), message });
}

// Records every log line while it lives, debug lines of the loader included.
class LogCapture
{
public:
    // Create it after setting the directories and just before the calls to be watched. Captures
    // must not be nested: an inner one would clear the lines of the outer one.
    LogCapture()
    {
        capturedLines().clear();
        QLoggingCategory::setFilterRules(QStringLiteral("plugins.debug=true"));
        _previous = qInstallMessageHandler(captureMessage);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        QLoggingCategory::setFilterRules(QString());
    }

    QList<LogLine> lines() const { return capturedLines(); }

    // Looks only at the "plugins" category. A message contains the empty text whatever it says, so
    // passing QString() counts all lines of that level.
    int count(QtMsgType type, const QString &text) const
    {
        int n = 0;
        for (const auto &line : capturedLines()) {
            if (line.type == type && line.category == QLatin1String("plugins") && line.message.contains(text))
                ++n;
        }
        return n;
    }

private:
    QtMessageHandler _previous;
};

QString variantDirectory(const QString &variant)
{
    return QStringLiteral(QUAYSTONE_TEST_VFS_PLUGIN_ROOT "/") + variant;
}

} // namespace

class TestPluginLoading : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after each test function and data row, even a failed one. Without it,
    // defaultDirectoriesInBuildTree() would see the override of an earlier test.
    void cleanup()
    {
        setPluginDirectoriesForTesting({});
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("suffix") << "suffix" << pluginFile("suffix");
        // The plug-in name of the cloud-files mode is not its configuration text.
        QTest::newRow("cfapi") << "cfapi" << pluginFile("cfapi");
        QTest::newRow("xattr") << "xattr" << pluginFile("xattr");
    }

    void fileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, fileName);
        QCOMPARE(pluginFileName(QStringLiteral("vfs"), name), fileName);
    }

    // The directory doesn't exist, so a lookup on disk could not succeed. The log check covers all
    // categories, not just the loader's.
    void offNeedsNoPlugin()
    {
        setPluginDirectoriesForTesting({ QStringLiteral("/nonexistent/quaystone-plugins") });
        LogCapture log;
        QVERIFY(isVfsPluginAvailable(Vfs::Off));
        auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs);
        QVERIFY(qobject_cast<VfsOff *>(vfs.get()));
        QCOMPARE(vfs->mode(), Vfs::Off);
        QCOMPARE(vfs->parent(), nullptr);
        QVERIFY(log.lines().isEmpty());
    }

    // The names are written out here instead of coming from pluginFile(), so a mistake shared by
    // that helper and the loader would still show.
    void modeWithoutPlugin_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("cfapi") << Vfs::WindowsCfApi << "quaystonesync_vfs_cfapi";
        QTest::newRow("xattr") << Vfs::XAttr << "quaystonesync_vfs_xattr";
    }

    // Probing is quiet; only creating it is an error.
    void modeWithoutPlugin()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, fileName);
        setPluginDirectoriesForTesting({ variantDirectory(QStringLiteral("good")) });
        LogCapture log;
        QVERIFY(!isVfsPluginAvailable(mode));
        // These counts have to be read before createVfsFromPlugin(), since its critical line goes
        // into the same capture.
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
        QCOMPARE(log.count(QtCriticalMsg, QString()), 0);
        QVERIFY(!createVfsFromPlugin(mode));
        QCOMPARE(log.count(QtCriticalMsg, fileName), 1);
    }

    void goodPlugin()
    {
        setPluginDirectoriesForTesting({ variantDirectory(QStringLiteral("good")) });
        LogCapture log;
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));

        auto first = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(first);
        QCOMPARE(first->mode(), Vfs::WithSuffix);
        // The returned smart pointer owns the object. A QObject parent would delete it a second
        // time.
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Created VFS instance from plugin")), 1);

        // One object per folder, from the one root object of the library.
        auto second = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(second);
        QVERIFY(second.get() != first.get());
        QCOMPARE(log.count(QtCriticalMsg, QString()), 0);
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
    }

    // The "good" directory holds the suffix plug-in but not the cfapi one. One miss, naming cfapi,
    // followed by success means that cfapi is tried first, then suffix, and that the search stops
    // before xattr.
    void bestModeProbesInOrder()
    {
        setPluginDirectoriesForTesting({ variantDirectory(QStringLiteral("good")) });
        LogCapture log;
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("Plugin doesn't exist")), 1);
        QCOMPARE(log.count(QtDebugMsg, pluginFile("cfapi")), 1);
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("xattr")), 0);
    }

    void withoutPlugins()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        setPluginDirectoriesForTesting({ empty.path() });
        LogCapture log;
        QCOMPARE(bestAvailableVfsMode(), Vfs::Off);
        // Three misses, where bestModeProbesInOrder() has one: with nothing to find, the search
        // runs to its end and falls back to Off.
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("Plugin doesn't exist")), 3);
        QCOMPARE(log.count(QtWarningMsg, QString()), 0);
        const auto available = Vfs::checkAvailability(QStringLiteral("/any/path"));
        // The result must hold a value before it may be dereferenced; the next check is on the
        // value itself.
        QVERIFY(available);
        QVERIFY(*available);
    }

    // The level is stored as an int, which needs no meta-type declaration, and is cast back where
    // it is used. A library without metadata counts as missing, with the same debug line. Details
    // in quotes match a whole value: "\"sync\"" would not match a longer word such as "syncing".
    void refusedPlugins_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail");

        QTest::newRow("missing") << "missing" << int(QtDebugMsg) << "Plugin doesn't exist" << pluginFile("suffix");
        QTest::newRow("no metadata") << "nometadata" << int(QtDebugMsg) << "Plugin doesn't exist" << pluginFile("suffix");
        QTest::newRow("wrong IID") << "wrongiid" << int(QtWarningMsg) << "Plugin has wrong IID" << "org.quaystone.OtherFactory";
        QTest::newRow("wrong type") << "wrongtype" << int(QtWarningMsg) << "Plugin has wrong type" << "\"sync\"";
        QTest::newRow("no type") << "notype" << int(QtWarningMsg) << "Plugin has wrong type" << pluginFile("suffix");
        // Another client version, even one that differs only by its suffix.
        QTest::newRow("wrong version") << "wrongversion" << int(QtWarningMsg) << "Plugin has wrong version"
                                       << QStringLiteral("\"%1.%2.%3\"").arg(QUAYSTONE_VERSION_MAJOR).arg(QUAYSTONE_VERSION_MINOR).arg(QUAYSTONE_VERSION_PATCH);
        QTest::newRow("does not load") << "unloadable" << int(QtWarningMsg) << "Plugin failed to load:" << "quaystone_test_symbol_that_does_not_exist";
    }

    // Each block has its own capture, so the second starts with an empty list. The same refusal is
    // expected again there, which shows that creating repeats the checks and logs their result,
    // then adds one critical line.
    void refusedPlugins()
    {
        QFETCH(QString, variant);
        QFETCH(int, level);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        setPluginDirectoriesForTesting({ variantDirectory(variant) });

        {
            LogCapture log;
            QVERIFY(!isVfsPluginAvailable(Vfs::WithSuffix));
            const auto lines = log.lines();
            // A mismatch leaves the function here, so first() below isn't called on an empty list.
            QCOMPARE(lines.size(), 1);
            QCOMPARE(int(lines.first().type), level);
            QCOMPARE(lines.first().category, QStringLiteral("plugins"));
            QVERIFY2(lines.first().message.startsWith(message), qPrintable(lines.first().message));
            QVERIFY2(lines.first().message.contains(detail), qPrintable(lines.first().message));
        }
        {
            // A folder asking for the mode hears about it loudly.
            LogCapture log;
            QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
            QCOMPARE(log.count(QtMsgType(level), message), 1);
            QCOMPARE(log.count(QtCriticalMsg, QStringLiteral("Could not load plugin: not existant or bad metadata \"%1\"").arg(pluginFile("suffix"))), 1);
        }
    }

    void brokenFactories_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("message");
        QTest::newRow("root object is no factory") << "notfactory" << "does not implement PluginFactory";
        QTest::newRow("factory makes no Vfs") << "notvfs" << "does not create a Vfs instance";
    }

    // These faults show only once the library is loaded: either the root object can't be used as a
    // factory, or the factory's product is not a Vfs.
    void brokenFactories()
    {
        QFETCH(QString, variant);
        QFETCH(QString, message);
        setPluginDirectoriesForTesting({ variantDirectory(variant) });
        LogCapture log;
        // The metadata is right, so a probe accepts it.
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(!createVfsFromPlugin(Vfs::WithSuffix));
        QCOMPARE(log.count(QtCriticalMsg, message), 1);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Created VFS instance")), 0);
    }

    // Plug-ins run code in our process: they come from our plug-in directories
    // only, never from Qt's library path or the working directory.
    void onlyPluginDirectoriesAreSearched()
    {
        // The only configured directory is empty, while the library path and the working directory
        // both lead to a plug-in that goodPlugin() can load. Success here would therefore mean
        // that one of those two was searched.
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        setPluginDirectoriesForTesting({ empty.path() });
        const QString good = variantDirectory(QStringLiteral("good"));
        const QString previousDir = QDir::currentPath();
        QCoreApplication::addLibraryPath(good);
        QVERIFY(QDir::setCurrent(good));

        LogCapture log;
        // The results are kept in variables and checked only after the working directory and
        // library path are restored, because a failing QVERIFY returns at once and would leave
        // both changed for later tests.
        const bool available = isVfsPluginAvailable(Vfs::WithSuffix);
        const bool created = bool(createVfsFromPlugin(Vfs::WithSuffix));

        QDir::setCurrent(previousDir);
        QCoreApplication::removeLibraryPath(good);
        QVERIFY(!available);
        QVERIFY(!created);
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Created VFS instance")), 0);
    }

    // The order matters: the build directory comes before the install directory. This holds only
    // while the test program runs from the build tree.
    void defaultDirectoriesInBuildTree()
    {
        QCOMPARE(pluginDirectories(),
            QStringList({ QStringLiteral(QUAYSTONE_TEST_PLUGIN_BUILD_DIR), QStringLiteral(QUAYSTONE_TEST_PLUGIN_INSTALL_DIR) }));
    }

    // A program outside the build tree never looks into the build tree's
    // directory, whose compiled-in path may exist on another machine.
    void defaultDirectoriesOutsideBuildTree()
    {
        // Declared before the child process, so it is destroyed after it: if the wait times out,
        // QProcess ends the child before the directory with its program is removed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("program"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess child;
        child.start(copy, { QStringLiteral("--print-plugin-directories") });
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        // The child prints one directory per line, so an additional build directory would make
        // this comparison fail.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral(QUAYSTONE_TEST_PLUGIN_INSTALL_DIR));
    }
};

// Written by hand so that the flag is handled before qExec() sees it, as QtTest rejects options it
// doesn't know. Otherwise the exit code is QtTest's count of failures.
int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--print-plugin-directories") == 0) {
        QCoreApplication app(argc, argv);
        QTextStream(stdout) << pluginDirectories().join(QLatin1Char('\n')) << '\n';
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestPluginLoading test;
    return QTest::qExec(&test, argc, argv);
}

#include "testpluginloading.moc"
