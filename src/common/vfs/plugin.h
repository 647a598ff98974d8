#pragma once

#include "common/treelayexport.h"
#include "common/vfs/vfs.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#define QUAYSTONE_PLUGIN_FACTORY_IID "org.quaystone.PluginFactory"

namespace FHC {

/**
 * What the root object of a plug-in implements: it makes the plug-in's
 * objects. Not a QObject; the root object derives from QObject and from this.
 */
class TREELAY_EXPORT PluginFactory
{
public:
    virtual ~PluginFactory();
    // The caller owns the result.
    virtual QObject *create(QObject *parent) = 0;
};

template <class PluginClass>
class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

/// The plug-in file name (no directory, no extension) of a plug-in of @a type and @a name.
TREELAY_EXPORT QString pluginFileName(const QString &type, const QString &name);

/**
 * The directories plug-ins are loaded from, in search order: the build tree's
 * plug-in directory when the program runs from the build tree, then the
 * installed one. Nothing else is searched.
 */
TREELAY_EXPORT QStringList pluginDirectories();

/// Test seam: search only @a directories; an empty list restores the default.
TREELAY_EXPORT void setPluginDirectoriesForTesting(const QStringList &directories);

/// Whether @a mode can be used on this installation. Off always can.
TREELAY_EXPORT bool isVfsPluginAvailable(Vfs::Mode mode);

/// The best mode whose plug-in is usable.
TREELAY_EXPORT Vfs::Mode bestAvailableVfsMode();

/// A new object for @a mode (without parent), or null when it cannot be made.
TREELAY_EXPORT std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode);

} // namespace FHC

Q_DECLARE_INTERFACE(FHC::PluginFactory, QUAYSTONE_PLUGIN_FACTORY_IID)
