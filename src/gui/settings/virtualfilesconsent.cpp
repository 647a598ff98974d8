/*
 * Turns the best available virtual files mode into a yes or no: Windows' own mode is accepted
 * without a question, suffix placeholders need the user's consent, and anything else is declined.
 */
#include "settings/virtualfilesconsent.h"

#include "common/vfs/plugin.h"
#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

namespace FHC {

void askExperimentalVirtualFiles(QWidget *receiver, std::function<void(bool enable)> callback)
{
    const auto mode = bestAvailableVfsMode();
    // Here the callback runs before this function returns, so callers must be ready for an
    // immediate answer.
    if (mode == Vfs::WindowsCfApi) {
        callback(true);
        return;
    }
    if (mode != Vfs::WithSuffix) {
        // No mode that a user could confirm: nothing to switch to.
        QTimer::singleShot(0, receiver, [callback] { callback(false); });
        return;
    }
    // The texts are looked up in the wizard's translation context, so that name must match the one
    // in the translation files.
    const auto tr = [](const char *text) { return QCoreApplication::translate("FHC::FarhavenWizard", text); };
    Prompter::ChoiceRequest request;
    request.title = tr("Enable experimental feature?");
    request.text = tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny \"%1\" file will be created for each file that exists on the server. The contents can be downloaded by running these files or by using their context menu.\n\nThe virtual files mode is mutually exclusive with selective sync. Currently unselected folders will be translated to online-only folders and your selective sync settings will be reset.\n\nSwitching to this mode will abort any currently running synchronization.\n\nThis is a new, experimental mode. If you decide to use it, please report any issues that come up.")
                       .arg(QStringLiteral(".quaystone"));
    request.buttons = QStringList { tr("Enable experimental placeholder mode"), tr("Stay safe") };
    // Index into the buttons above. The reply handler compares with the same 0, so reordering the
    // buttons means changing both.
    request.acceptButton = 0;
    request.warning = true;
    Prompter::instance()->askChoice(request, receiver, [callback](int button) { callback(button == 0); });
}

} // namespace FHC
