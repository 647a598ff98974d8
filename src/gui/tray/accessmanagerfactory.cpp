/*
 * Gives the QML engine an AccessManager owned by the passed parent.
 */
#include "tray/accessmanagerfactory.h"

#include "network/accessmanager.h"

namespace FHC {

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    return new AccessManager(parent);
}

} // namespace FHC
