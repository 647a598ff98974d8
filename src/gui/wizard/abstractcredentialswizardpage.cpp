/*
 * Undoes a login when the user steps back, by swapping the account's real credentials for a dummy
 * object, and names the page that follows a login.
 */
#include "wizard/abstractcredentialswizardpage.h"

#include "wizard/wizardcommon.h"

#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "network/account.h"
#include "wizard/farhavenwizard.h"

namespace FHC {

void AbstractCredentialsWizardPage::cleanupPage()
{
    const auto farhavenWizard = qobject_cast<FarhavenWizard *>(wizard());
    if (!farhavenWizard || !farhavenWizard->account())
        return;
    const AccountPtr account = farhavenWizard->account();
    // Absent or already dummy credentials are left alone, so repeated cleanups create nothing.
    if (account->credentials() && !qobject_cast<DummyCredentials *>(account->credentials()))
        account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));
}

int AbstractCredentialsWizardPage::nextId() const
{
    return WizardCommon::PageFolderSetup;
}

} // namespace FHC
