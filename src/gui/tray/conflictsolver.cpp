/*
 * Resolves a conflict by deleting, renaming or moving files. exec() maps the chosen solution to
 * one private method, which works on the stored paths and returns whether the choice was carried
 * out. Deleting asks the user first and waits for the answer; the two moves start without a
 * question and share warnMovingFailed() for their failures. The paths are checked before the disk
 * is touched.
 */
#include "tray/conflictsolver.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcConflict, "tidewell.gui.conflictsolver", QtInfoMsg)

namespace FHC {

namespace {
    // QFileInfo::exists() follows links and is false for a dangling one. Testing isSymLink() as
    // well makes such a link count as present, so it can be deleted or moved and its name is not
    // handed out as free.
    bool exists(const QFileInfo &info)
    {
        return info.exists() || info.isSymLink();
    }

    /// Whether `path` is `ancestor` itself or lies below it.
    bool isSameOrBelow(const QString &path, const QString &ancestor)
    {
        // Both sides are made absolute and cleaned as text, so /sync/a/../b compares as /sync/b;
        // links are not resolved.
        const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const QString a = QDir::cleanPath(QFileInfo(ancestor).absoluteFilePath());
        // The added slash keeps siblings apart: /sync/ab is not below /sync/a. The root / already
        // ends in one.
        return p == a || p.startsWith(a.endsWith(QLatin1Char('/')) ? a : a + QLatin1Char('/'));
    }

    /// The first free "<name>_<n>.<suffix>" beside the base file.
    QString freeNameBeside(const QString &baseFile)
    {
        const QFileInfo info(baseFile);
        const QString suffix = info.suffix();
        // report.tar.gz splits into report.tar and gz and gives report.tar_1.gz; Makefile has no
        // suffix and gives Makefile_1.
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

void ConflictSolver::setLocalVersionFilename(const QString &path)
{
    if (_localVersionFilename == path)
        return;
    _localVersionFilename = path;
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &path)
{
    if (_remoteVersionFilename == path)
        return;
    _remoteVersionFilename = path;
    emit remoteVersionFilenameChanged();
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
    // The request is rich text, so a name such as a<b has to be escaped to show literally.
    const QString name = _localVersionFilename.toHtmlEscaped();
    Prompter::ChoiceRequest request;
    request.title = tr("Confirm deletion");
    request.text = isDirectory ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
                               : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    request.richText = true;
    request.buttons = QStringList { tr("Yes"), tr("No") };
    request.acceptButton = 1;
    // The answer is an index into the buttons: 0 is Yes, and any other value leaves the file in
    // place.
    if (Prompter::askChoiceAndWait(request) != 0)
        return false;

    // Just the file branch fills this; a failed directory removal is logged with an empty error.
    QString error;
    const bool removed = isDirectory ? QDir(_localVersionFilename).removeRecursively() : FileSystem::remove(_localVersionFilename, &error);
    if (!removed)
        qCWarning(lcConflict) << "Could not delete" << _localVersionFilename << error;
    return removed;
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !exists(QFileInfo(_localVersionFilename)))
        return false;
    // Only a conflict copy has a base name to number; anything else stays as it is.
    const QString basePath = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (basePath.isEmpty()) {
        qCWarning(lcConflict) << "Not a conflict copy, nothing renamed:" << _localVersionFilename;
        return false;
    }
    // The number goes on the base name, not the copy's own: for notes.txt the copy becomes
    // notes_1.txt, or notes_2.txt if that is taken. The remote file keeps its name.
    const QString target = freeNameBeside(basePath);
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
    // The remote version needs a path here but is not required to exist.
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty() || !exists(QFileInfo(_localVersionFilename)))
        return false;
    // Replacing a directory that holds the local version (a folder root, say) would lose all of it.
    if (isSameOrBelow(_localVersionFilename, _remoteVersionFilename)) {
        qCWarning(lcConflict) << "Refusing to move" << _localVersionFilename << "onto" << _remoteVersionFilename << ": it holds the local version";
        return false;
    }
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error))
        return true;
    warnMovingFailed(error);
    return false;
}

} // namespace FHC
