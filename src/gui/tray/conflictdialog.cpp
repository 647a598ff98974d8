#include "tray/conflictdialog.h"

#include "prompt/prompter.h"
#include "tray/conflictsolver.h"

namespace FHC {

ConflictDialog::ConflictDialog(QObject *parent)
    : QObject(parent)
{
}

QString ConflictDialog::windowTitle() const
{
    return tr("Conflicting versions of %1.").arg(_baseFilename);
}

int ConflictDialog::exec()
{
    Prompter::ChoiceRequest request;
    request.title = windowTitle();
    request.text = tr("%1 was changed here and on the server.\n\nLocal version: %2\nServer version: %3\n\nWhich version do you want to keep?")
                       .arg(_baseFilename, _localVersionFilename, _remoteVersionFilename);
    // Button index = solution.
    request.buttons = QStringList { tr("Keep local version"), tr("Keep server version"), tr("Keep both versions"), tr("Cancel") };
    request.acceptButton = 3;
    const int choice = Prompter::askChoiceAndWait(request);
    if (choice < ConflictSolver::KeepLocalVersion || choice > ConflictSolver::KeepBothVersions)
        return Rejected;

    ConflictSolver solver;
    solver.setLocalVersionFilename(_localVersionFilename);
    solver.setRemoteVersionFilename(_remoteVersionFilename);
    return solver.exec(ConflictSolver::Solution(choice)) ? Accepted : Rejected;
}

} // namespace FHC
