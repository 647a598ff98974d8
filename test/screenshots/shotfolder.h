#pragma once

#include "folders/folderdefinition.h"

#include <QDir>

// A sync folder for the shots, its local folder made; the caller adds it to the manager.
inline FHC::FolderDefinition shotFolder(const QString &alias, const QString &localPath, const QString &remotePath)
{
    FHC::FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FHC::FolderDefinition::prepareLocalPath(localPath);
    definition.targetPath = FHC::FolderDefinition::prepareTargetPath(remotePath);
    QDir().mkpath(definition.localPath);
    return definition;
}
