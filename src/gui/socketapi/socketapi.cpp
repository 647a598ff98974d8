// The socket API's connections and its line protocol: framing, the three
// request forms and the error replies.

#include "socketapi/socketapi.h"

#include "config/logger.h"
#include "folders/folderman.h"
#include "socketapi/socketapijob.h"
#include "socketapi/socketapijobv2.h"
#include "socketapi/socketlistener.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMetaMethod>

Q_LOGGING_CATEGORY(lcSocketApi, "tidewell.gui.socketapi", QtInfoMsg)

namespace FHC {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    // Queued calls must copy their arguments and find the types by name, so these names have to
    // match the spelling used in the invocations below.
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    qRegisterMetaType<QSharedPointer<SocketApiJobV2>>("QSharedPointer<SocketApiJobV2>");
    qRegisterMetaType<FHC::ShareDialogStartPage>("FHC::ShareDialogStartPage");
    qRegisterMetaType<FHC::SyncFileStatus>("FHC::SyncFileStatus");

    // There is no extension to register on this platform.
    qCInfo(lcSocketApi) << "No file-manager extension to register";

    const QString path = socketPath();
    if (!path.isEmpty() && _localServer.listen(path))
        qCInfo(lcSocketApi) << "server started, listening at " << path;
    else
        qCWarning(lcSocketApi) << "can't start server" << path << _localServer.errorString();

    connect(&_localServer, &SocketApiServer::newConnection, this, &SocketApi::slotNewConnection);
    if (auto folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    _localServer.close();
    // The keys are copied and the map emptied first, and each socket is disconnected before it is
    // aborted and deleted. Otherwise the slots for lost and destroyed sockets would run on this
    // half-destroyed object and change the map during the loop.
    const auto sockets = _listeners.keys();
    _listeners.clear();
    for (QObject *object : sockets) {
        disconnect(object, nullptr, this, nullptr);
        if (auto socket = qobject_cast<QLocalSocket *>(object))
            socket->abort();
        delete object;
    }
}

// An empty result means there is no private directory; the constructor then does not listen at
// all.
QString SocketApi::socketPath()
{
    const QString directory = Logger::privateDirPath();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/socketapi");
}

bool SocketApi::isRegistered(const QString &alias) const
{
    return _registeredAliases.contains(alias);
}

void SocketApi::slotNewConnection()
{
    QLocalSocket *socket = _localServer.nextPendingConnection();
    if (!socket)
        return;
    qCInfo(lcSocketApi) << "New connection" << socket;
    connect(socket, &QLocalSocket::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    // Covers a socket that is destroyed without a disconnected signal, so that no stale key stays
    // in _listeners.
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);

    auto listener = QSharedPointer<SocketListener>::create(socket);
    // Has to come before the messages below: the listener must be registered by the time requests
    // arrive.
    _listeners.insert(socket, listener);
    const auto folderMan = FolderMan::instance();
    if (!folderMan)
        return;
    for (Folder *f : folderMan->map()) {
        if (!f->canSync())
            continue;
        QString path = f->path();
        // Drops the trailing slash, so "/home/a/Sync/" is announced as "/home/a/Sync".
        path.chop(1);
        const QString message = buildRegisterPathMessage(path);
        qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
        listener->sendMessage(message);
    }
}

void SocketApi::onLostConnection()
{
    qCInfo(lcSocketApi) << "Lost connection " << sender();
    auto socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    // The socket is the sender of the signal being handled, so it may only be deleted later. Its
    // destroyed signal then removes the key a second time, which does nothing.
    socket->deleteLater();
    _listeners.remove(socket);
}

void SocketApi::slotSocketDestroyed(QObject *obj)
{
    _listeners.remove(obj);
}

// Serves requests from a socket that no longer has an entry in _listeners, so handleLine() can use
// its listener without a null check. It is created on first use and shared by all such requests.
const QSharedPointer<SocketListener> &SocketApi::socketlessListener()
{
    static const auto listener = QSharedPointer<SocketListener>::create(nullptr);
    return listener;
}

void SocketApi::cutOff(QLocalSocket *socket, const char *why)
{
    qCWarning(lcSocketApi) << "Closing" << socket << ":" << why;
    socket->abort();
}

void SocketApi::slotReadSocket()
{
    auto socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    // This copy keeps the listener alive while a command runs, even if the connection is lost
    // meanwhile and its map entry removed.
    QSharedPointer<SocketListener> listener = _listeners.value(socket);
    if (!listener)
        listener = socketlessListener();

    // A command may wait for the user meanwhile; the socket may be gone after it.
    QPointer<QLocalSocket> guard(socket);
    // One readyRead can bring several lines, so all complete ones are handled now; an unfinished
    // line stays in the buffer for the next signal.
    while (guard && socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        // The size includes the newline: a line of 1048576 bytes with it still passes, one byte
        // more closes the connection.
        if (line.size() > maxLineLength)
            return cutOff(socket, "request line too long");
        handleLine(line, listener, socket);
    }
    // Applies the limit to a line whose newline has not come yet; otherwise the buffer could grow
    // without end.
    if (guard && socket->bytesAvailable() > maxLineLength)
        cutOff(socket, "request line too long");
}

void SocketApi::handleLine(const QByteArray &rawLine, const QSharedPointer<SocketListener> &listener, QLocalSocket *socket)
{
    QByteArray bytes = rawLine.trimmed();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // Paths match byte for byte: no normalisation.
    const QString line = QString::fromUtf8(bytes);
    qCInfo(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << socket;

    // Only the first colon separates, so "SHARE:/home/a/x:y" gives the argument "/home/a/x:y".
    // Without a colon left(-1) returns the whole line as the command, and the argument is empty.
    const int argPos = line.indexOf(QLatin1Char(':'));
    const QByteArray command = line.left(argPos).toUtf8().toUpper();
    const QString argument = argPos == -1 ? QString() : line.mid(argPos + 1);

    // The text must equal the normalised method signature, in which const references appear as
    // plain types. "V2/LIST_ACCOUNTS" becomes
    // "command_V2_LIST_ACCOUNTS(QSharedPointer<SocketApiJobV2>)".
    QByteArray signature = "command_";
    if (command.startsWith("ASYNC_"))
        signature += command + "(QSharedPointer<SocketApiJob>)";
    else if (command.startsWith("V2/"))
        signature += "V2_" + command.mid(3) + "(QSharedPointer<SocketApiJobV2>)";
    else
        signature += command + "(QString,SocketListener*)";
    const int index = staticMetaObject.indexOfMethod(signature);
    // An unknown command does not return here: the ASYNC_ and V2/ branches below also answer it
    // through their job.
    if (index == -1) {
        listener->sendError(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));
        qCWarning(lcSocketApi) << "No method" << signature;
    }
    const QMetaMethod method = index == -1 ? QMetaMethod() : staticMetaObject.method(index);
    const auto unsupported = [&] {
        qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command << "with argument:" << argument;
    };

    if (command.startsWith("ASYNC_")) {
        const QStringList parts = argument.split(QLatin1Char('|'));
        // The form is an id, "|" and a JSON object. A further "|" inside the JSON makes three
        // parts and is refused as well.
        if (parts.size() != 2) {
            listener->sendError(QStringLiteral("argument count is wrong"));
            return;
        }
        const QJsonObject arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        // JSON that does not parse leaves the arguments empty here, whereas V2/ requests are
        // refused. The deleter defers destruction, so the last reference may be dropped while the
        // job is still in use.
        const QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
        if (index == -1) {
            unsupported();
            job->reject(QStringLiteral("command not found"));
            return;
        }
        // Runs from the event loop after this method has returned; the queued copy of the pointer
        // keeps the job alive until then.
        method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        return;
    }

    if (command.startsWith("V2/")) {
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(argument.toUtf8(), &error);
        // Empty text is not valid JSON either, so a command without parameters still needs "{}".
        if (error.error != QJsonParseError::NoError) {
            qCWarning(lcSocketApi) << "Invalid json" << argument << error.errorString();
            listener->sendError(error.errorString());
            return;
        }
        const auto job = QSharedPointer<SocketApiJobV2>::create(listener, command, json.object());
        if (index == -1) {
            unsupported();
            job->failure(QStringLiteral("command not found"));
            return;
        }
        method.invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJobV2>, job));
        return;
    }

    // Runs at once, inside the read loop. The raw listener pointer stays valid because
    // slotReadSocket() holds a reference during the call.
    if (index != -1)
        method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
}

} // namespace FHC
