/*
 * Cuts the local part from the front of a file id.
 */
#include "propagation/localfileid.h"

namespace FHC {

QByteArray localFileIdFromFullId(const QByteArray &id)
{
    return id.left(8);
}

} // namespace FHC
