/*
 * Copies the reported share data into the members; the account pointer is moved because the
 * by-value parameter is already the constructor's own copy.
 */
#include "sharing/share.h"

namespace FHC {

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName, const QString &path,
    ShareType shareType, bool isPasswordSet, int permissions)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
{
}

} // namespace FHC
