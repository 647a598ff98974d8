/*
 * Defines the constructor and destructor, which add nothing to the base class.
 */
#include "common/vfs/vfsoff.h"

namespace FHC {

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

} // namespace FHC
