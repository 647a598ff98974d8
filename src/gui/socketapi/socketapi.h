#pragma once

#include "common/journal/syncjournalfilerecord.h"
#include "common/pinstate.h"
#include "common/syncfilestatus.h"
#include "sharing/sharedialogstartpage.h"
#include "socketapi/socketapiserver.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>

class QLocalSocket;
class TestSocketApiCommands;

namespace FHC {

class ConflictDialog;
class DirectEditor;
class Folder;
class SocketApiJob;
class SocketApiJobV2;
class SocketListener;

/**
 * The client's end of the file-manager extension: a line protocol on a
 * local socket of this user. Extensions learn the sync folders, ask for file
 * statuses and context menus and send the user's commands back; status
 * changes are pushed to those that asked about the directory.
 *
 * Each command is an invokable method named "command_" plus the command.
 */
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

    /// Whether the folder with this alias is registered.
    bool isRegistered(const QString &alias) const;

    /// Where extensions connect: "socketapi" in the user's private directory.
    static QString socketPath();

    /// A request line longer than this closes its connection.
    static constexpr qint64 maxLineLength = 1024 * 1024;

    /// A local path resolved to its sync folder and its paths there and on the server.
    struct FileData
    {
        static FileData get(const QString &localFile);
        SyncJournalFileRecord journalRecord() const;
        SyncFileStatus syncFileStatus() const;
        FileData parentFolder() const;
        QString folderRelativePathNoVfsSuffix() const;
        /// Whether `path` (clean, absolute) lies in this folder, also once links in its directories are followed.
        bool keepsInFolder(const QString &path) const;

        Folder *folder = nullptr;
        QString localPath;
        QString folderRelativePath;
        QString serverRelativePath;
    };

public slots:
    void slotUpdateFolderView(FHC::Folder *f);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, FHC::SyncFileStatus fileStatus);

signals:
    void shareCommandReceived(const QString &sharePath, const QString &localPath, FHC::ShareDialogStartPage startPage);
    void fileActivityCommandReceived(const QString &sharePath, const QString &localPath);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *obj);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    // The protocol
    void handleLine(const QByteArray &line, const QSharedPointer<SocketListener> &listener, QLocalSocket *socket);
    void cutOff(QLocalSocket *socket, const char *why);
    static const QSharedPointer<SocketListener> &socketlessListener();

    // Registration and pushes
    void broadcastMessage(const QString &msg, bool flush = false);
    static QString buildRegisterPathMessage(const QString &path);
    static QString composeMessage(const QString &verb, const QString &path, const QString &status = QString());

    // Sharing and links
    void processShareRequest(const QString &localFile, SocketListener *listener, ShareDialogStartPage startPage);
    void processFileActivityRequest(const QString &localFile);
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun);

    // File commands
    static QStringList splitPaths(const QString &argument);
    void setPinStates(const QString &argument, PinState state);
    void resolveConflict(const FileData &data);
    void deleteItem(const QString &localPath);
    void moveItem(const FileData &data, const QString &target);
    DirectEditor *getDirectEditorForLocalFile(const QString &localFile);

    // Context menu
    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool enabled);
    void sendConflictMenuOptions(const FileData &fileData, SocketListener *listener);
    void sendPinStateMenuOptions(Folder *folder, const QStringList &files, SocketListener *listener);

    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);

    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MANAGE_PUBLIC_LINKS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PUBLIC_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);

    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);

    Q_INVOKABLE void command_V2_LIST_ACCOUNTS(const QSharedPointer<SocketApiJobV2> &job);
    Q_INVOKABLE void command_V2_UPLOAD_FILES_FROM(const QSharedPointer<SocketApiJobV2> &job);

    friend class ::TestSocketApiCommands;

    QSet<QString> _registeredAliases;
    // Open ones, by the conflict copy's path; each leaves as it is destroyed.
    QHash<QString, ConflictDialog *> _conflictDialogs;
    // Keyed by the plain object: a destroyed socket is only a QObject by then.
    QMap<QObject *, QSharedPointer<SocketListener>> _listeners;
    SocketApiServer _localServer;
};

} // namespace FHC
