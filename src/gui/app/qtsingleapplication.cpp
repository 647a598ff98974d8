/*
 * Finds out during construction whether this process is the running instance or a later start, by
 * asking a QtLocalPeer in the user's private directory. Without such a directory there is no peer,
 * and sendMessage() returns false.
 */
#include "app/qtsingleapplication.h"

#include "app/qtlocalpeer.h"
#include "config/logger.h"

#include <QLoggingCategory>

namespace SharedTools {

Q_LOGGING_CATEGORY(lcSingleApplication, "tidewell.gui.application.single", QtInfoMsg)

QtSingleApplication::QtSingleApplication(const QString &id, int &argc, char **argv)
    : QApplication(argc, argv)
    , _id(id)
{
    const QString directory = FHC::Logger::privateDirPath();
    if (directory.isEmpty()) {
        qCWarning(lcSingleApplication) << "No private directory for the instance lock; running as the only instance";
        return;
    }
    _peer = new QtLocalPeer(this, directory, id);
    connect(_peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
    // Taking a free lock also starts the listening, so messageReceived is connected before this
    // call.
    _running = _peer->isClient();
}

QtSingleApplication::~QtSingleApplication() = default;

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    return _running && _peer && _peer->sendMessage(message, timeout);
}

} // namespace SharedTools
