#include "e2e/clientsideencryption.h"

namespace FHC {

ClientSideEncryption::ClientSideEncryption() = default;

void ClientSideEncryption::initialize(const AccountPtr &account)
{
    // No key material is kept yet: there is nothing to load.
    Q_UNUSED(account)
    emit initializationFinished();
}

void ClientSideEncryption::forgetSensitiveData(const AccountPtr &account)
{
    Q_UNUSED(account)
}

} // namespace FHC
