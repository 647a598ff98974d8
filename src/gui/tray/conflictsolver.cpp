#include "tray/conflictsolver.h"

#include "common/filesystembase.h"
#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcConflict, "tidewell.gui.conflictsolver", QtInfoMsg)

namespace FHC {

namespace {
    bool exists(const QFileInfo &info)
    {
        return info.exists() || info.isSymLink();
    }

    /// The first free "<name>_<n>.<suffix>" beside the base file.
    QString freeNameBeside(const QString &baseFile)
    {
        const QFileInfo info(baseFile);
        const QString suffix = info.suffix();
        const QString stem = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
        for (int n = 1;; ++n) {
            QString name = stem + QLatin1Char('_') + QString::number(n);
            if (!suffix.isEmpty())
                name += QLatin1Char('.') + suffix;
            const QString candidate = info.dir().filePath(name);
            if (!exists(QFileInfo(candidate)))
                return candidate;
        }
    }
}

ConflictSolver::ConflictSolver(QObject *parent)
    : QObject(parent)
{
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return deleteLocalVersion();
    case KeepBothVersions:
        return renameLocalVersion();
    }
    return false;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty())
        return false;
    const QFileInfo info(_localVersionFilename);
    if (!exists(info))
        return true; // nothing left to delete: the remote version stands

    // A link is removed itself, never what it points to.
    const bool isDirectory = info.isDir() && !info.isSymLink();
    const QString name = _localVersionFilename.toHtmlEscaped();
    Prompter::ChoiceRequest request;
    request.title = tr("Confirm deletion");
    request.text = isDirectory ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
                               : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    request.richText = true;
    request.buttons = QStringList { tr("Yes"), tr("No") };
    request.acceptButton = 1;
    if (Prompter::askChoiceAndWait(request) != 0)
        return false;

    QString error;
    const bool removed = isDirectory ? QDir(_localVersionFilename).removeRecursively() : FileSystem::remove(_localVersionFilename, &error);
    if (!removed)
        qCWarning(lcConflict) << "Could not delete" << _localVersionFilename << error;
    return removed;
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty() || !exists(QFileInfo(_localVersionFilename)))
        return false;
    const QString target = freeNameBeside(_remoteVersionFilename);
    QString error;
    if (FileSystem::rename(_localVersionFilename, target, &error))
        return true;
    warnMovingFailed(error);
    return false;
}

void ConflictSolver::warnMovingFailed(const QString &error)
{
    qCWarning(lcConflict) << "Could not move" << _localVersionFilename << error;
    // The box outlives this solver.
    Prompter::instance()->askChoice(Prompter::warning(tr("Error"), tr("Moving file failed:\n\n%1").arg(error)),
        QCoreApplication::instance(), [](int) { });
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty() || !exists(QFileInfo(_localVersionFilename)))
        return false;
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error))
        return true;
    warnMovingFailed(error);
    return false;
}

} // namespace FHC
