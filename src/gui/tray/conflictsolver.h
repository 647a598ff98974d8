#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace FHC {

/**
 * Carries out the user's resolution of a conflict on disk: the local
 * version (the conflict copy) replaces the remote one (the base file), the
 * local version is deleted, or both are kept under different names.
 * Questions and failures go through the prompter; exec() returns once the
 * user has answered.
 */
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)
public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    /// `parent` (may be null) owns the solver.
    explicit ConflictSolver(QObject *parent = nullptr);

    QString localVersionFilename() const { return _localVersionFilename; }
    QString remoteVersionFilename() const { return _remoteVersionFilename; }

    /// Whether the solution was carried out.
    bool exec(Solution solution);

public slots:
    void setLocalVersionFilename(const QString &path);
    void setRemoteVersionFilename(const QString &path);

signals:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();

private:
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool overwriteRemoteVersion();
    void warnMovingFailed(const QString &error);

    QString _localVersionFilename;
    QString _remoteVersionFilename;
};

} // namespace FHC
