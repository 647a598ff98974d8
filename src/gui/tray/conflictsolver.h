#pragma once

#include <QObject>
#include <QString>

namespace FHC {

/**
 * Carries out the user's resolution of a conflict on disk: the local
 * version replaces the remote one, the local version is deleted, or both
 * are kept under different names. Questions and failures go through the
 * prompter; exec() returns once the user has answered.
 */
class ConflictSolver : public QObject
{
    Q_OBJECT
public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QObject *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }
    void setLocalVersionFilename(const QString &path) { _localVersionFilename = path; }
    void setRemoteVersionFilename(const QString &path) { _remoteVersionFilename = path; }

    /// Whether the solution was carried out.
    bool exec(Solution solution);

private:
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool overwriteRemoteVersion();
    void warnMovingFailed(const QString &error);

    QString _localVersionFilename;
    QString _remoteVersionFilename;
};

} // namespace FHC
