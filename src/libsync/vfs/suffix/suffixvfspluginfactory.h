#pragma once

#include "common/vfs/plugin.h"
#include "vfs/suffix/vfs_suffix.h"

#include <QObject>

namespace FHC {

// The plug-in's root object: the loader finds it by the factory interface
// and asks it for one VfsSuffix per folder.
class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUAYSTONE_PLUGIN_FACTORY_IID FILE "vfs_suffix.json")
    Q_INTERFACES(FHC::PluginFactory)
};

} // namespace FHC
