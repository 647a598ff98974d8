/*
 * Finds, checks and loads the plug-ins that provide virtual file modes, and creates Vfs objects
 * from them. A mode is turned into a short name and then a file name, which is searched for in the
 * plug-in directories. The file's metadata must match before its library is loaded, and only then
 * is its factory asked for an object. Probing and creating share that check, while the Off mode
 * needs no plug-in. The one piece of shared state is the list of test directories, which has no
 * lock and must not change while another thread searches.
 */
#include "common/vfs/plugin.h"

#include "common/version.h"
#include "common/vfs/vfsoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

// Debug output is off by default, so a plug-in that is simply not installed causes no message
// during a probe, while one that is present but unsuitable is reported as a warning.
Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)

namespace FHC {

namespace {

    // Returned by reference so that the setter can replace the list. The static is built on first
    // use and so does not depend on the initialization order of other files.
    QStringList &testPluginDirectories()
    {
        static QStringList directories;
        return directories;
    }

    // The added slash makes this a test on whole path components: "/build/bin" lies inside
    // "/build", but "/build2" does not. Empty paths are refused because canonicalFilePath()
    // returns one for a path that does not exist.
    bool isInside(const QString &path, const QString &directory)
    {
        return !path.isEmpty() && !directory.isEmpty()
            && (path == directory || path.startsWith(directory + QLatin1Char('/')));
    }

    bool runsFromBuildTree()
    {
        if (!QCoreApplication::instance())
            return false;
        // Both sides are made canonical, so symbolic links cannot hide or fake a match. Where the
        // build directory does not exist its path comes out empty, and the answer is false.
        const QString appDir = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
        const QString buildDir = QFileInfo(QStringLiteral(QUAYSTONE_BUILD_TREE_DIR)).canonicalFilePath();
        return isInside(appDir, buildDir);
    }

    // Plug-ins are looked up by mode in our own directories only: never in
    // Qt's library path, the working directory or anywhere an environment
    // variable or a configuration value could point to.
    QString findPluginFile(const QString &fileName)
    {
        const QString fileWithSuffix = fileName + QStringLiteral(QUAYSTONE_PLUGIN_FILE_SUFFIX);
        const QStringList directories = pluginDirectories();
        // The first file found wins. If it later fails the metadata check, the remaining
        // directories are not tried.
        for (const QString &directory : directories) {
            const QFileInfo candidate(QDir(directory).filePath(fileWithSuffix));
            if (candidate.isFile())
                return candidate.absoluteFilePath();
        }
        return QString();
    }

    // An empty result means that the mode has no plug-in, as for Off or a value outside the
    // enumeration.
    QString vfsPluginModeName(Vfs::Mode mode)
    {
        // Not the texts of Vfs::modeToString(): the file names predate them.
        switch (mode) {
        case Vfs::Off:
            return QString();
        case Vfs::WithSuffix:
            return QStringLiteral("suffix");
        case Vfs::WindowsCfApi:
            return QStringLiteral("cfapi");
        case Vfs::XAttr:
            return QStringLiteral("xattr");
        }
        return QString();
    }

    // Checks the metadata of the plug-in file without running any of its code,
    // then loads it. The library stays loaded for the rest of the process.
    bool checkAndLoad(const QString &fileName, QPluginLoader &loader)
    {
        const QString path = findPluginFile(fileName);
        if (path.isEmpty()) {
            qCDebug(lcPlugin) << "Plugin doesn't exist" << fileName;
            return false;
        }
        loader.setFileName(path);

        // metaData() is empty for a file that is not a Qt plug-in, so such a file is treated like
        // a missing one.
        const QJsonObject baseMetaData = loader.metaData();
        if (baseMetaData.isEmpty() || !baseMetaData.contains(QLatin1String("IID"))) {
            qCDebug(lcPlugin) << "Plugin doesn't exist" << loader.fileName();
            return false;
        }

        const QString iid = baseMetaData.value(QLatin1String("IID")).toString();
        if (iid != QLatin1String(QUAYSTONE_PLUGIN_FACTORY_IID)) {
            qCWarning(lcPlugin) << "Plugin has wrong IID" << loader.fileName() << iid;
            return false;
        }

        const QJsonObject metaData = baseMetaData.value(QLatin1String("MetaData")).toObject();
        const QString type = metaData.value(QLatin1String("type")).toString();
        if (type != QLatin1String("vfs")) {
            qCWarning(lcPlugin) << "Plugin has wrong type" << loader.fileName() << type;
            return false;
        }

        // The version must be the same text, not merely a compatible one. Plug-in and program
        // share C++ classes such as Vfs, and a library built against another layout of them could
        // corrupt memory when called.
        const QString version = metaData.value(QLatin1String("version")).toString();
        if (version != QLatin1String(QUAYSTONE_VERSION_STRING)) {
            qCWarning(lcPlugin) << "Plugin has wrong version" << loader.fileName() << version;
            return false;
        }

        if (!loader.load()) {
            qCWarning(lcPlugin) << "Plugin failed to load:" << loader.errorString();
            return false;
        }
        return true;
    }

} // namespace

// Defined here rather than in the header, which gives the class's virtual table a single home in
// this library.
PluginFactory::~PluginFactory() = default;

// For type "vfs" and name "suffix" the result is the executable's name followed by
// "sync_vfs_suffix".
QString pluginFileName(const QString &type, const QString &name)
{
    return QStringLiteral("%1sync_%2_%3").arg(QStringLiteral(QUAYSTONE_EXECUTABLE_NAME), type, name);
}

QStringList pluginDirectories()
{
    // A test list replaces the default directories entirely and is not searched in addition to
    // them.
    if (!testPluginDirectories().isEmpty())
        return testPluginDirectories();

    QStringList directories;
    if (runsFromBuildTree())
        directories.append(QStringLiteral(QUAYSTONE_PLUGIN_BUILD_DIR));
    directories.append(QStringLiteral(QUAYSTONE_PLUGIN_INSTALL_DIR));
    return directories;
}

void setPluginDirectoriesForTesting(const QStringList &directories)
{
    // Relative paths are resolved now, so a later change of the working directory does not move
    // the search.
    QStringList absolute;
    for (const QString &directory : directories)
        absolute.append(QFileInfo(directory).absoluteFilePath());
    testPluginDirectories() = absolute;
}

// This is more than a lookup: a true result means the library has been loaded and stays so. The
// factory is not tried, so createVfsFromPlugin() can still fail for a mode reported as available.
bool isVfsPluginAvailable(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return true;
    const QString name = vfsPluginModeName(mode);
    if (name.isEmpty())
        return false;

    QPluginLoader loader;
    return checkAndLoad(pluginFileName(QStringLiteral("vfs"), name), loader);
}

Vfs::Mode bestAvailableVfsMode()
{
    // The order of this list is the order of preference. The search stops at the first usable
    // mode, so plug-ins further down are not loaded.
    for (const Vfs::Mode mode : { Vfs::WindowsCfApi, Vfs::WithSuffix, Vfs::XAttr }) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    if (mode == Vfs::Off)
        return std::make_unique<VfsOff>();

    const QString name = vfsPluginModeName(mode);
    if (name.isEmpty())
        return nullptr;
    const QString fileName = pluginFileName(QStringLiteral("vfs"), name);

    // Checked again on every creation, so a plug-in that vanished since start
    // is noticed here.
    QPluginLoader loader;
    if (!checkAndLoad(fileName, loader)) {
        qCCritical(lcPlugin) << "Could not load plugin: not existant or bad metadata" << fileName;
        return nullptr;
    }

    // The root object belongs to the plug-in's library, which is why it is not deleted on any path
    // below.
    QObject *plugin = loader.instance();
    if (!plugin) {
        qCCritical(lcPlugin) << "Could not load plugin" << fileName << loader.errorString();
        return nullptr;
    }

    auto factory = qobject_cast<PluginFactory *>(plugin);
    if (!factory) {
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not implement PluginFactory";
        return nullptr;
    }

    // Created without a parent, so the returned unique_ptr is the only owner. A parent would
    // delete the object a second time.
    QObject *created = factory->create(nullptr);
    auto vfs = qobject_cast<Vfs *>(created);
    // Reached both when the factory returned null and when it made some other kind of object.
    // Deleting null does nothing, so one branch serves both.
    if (!vfs) {
        delete created;
        qCCritical(lcPlugin) << "Plugin" << loader.fileName() << "does not create a Vfs instance";
        return nullptr;
    }

    qCInfo(lcPlugin) << "Created VFS instance from plugin" << fileName;
    return std::unique_ptr<Vfs>(vfs);
}

// The path plays no part in the answer, and the error text of the result type is not used here.
Result<bool, QString> Vfs::checkAvailability(const QString &path)
{
    Q_UNUSED(path)
    // Every mode we can offer works on any local path on this platform; the
    // probe only primes the plug-in as the start-up probe does.
    bestAvailableVfsMode();
    return true;
}

} // namespace FHC
