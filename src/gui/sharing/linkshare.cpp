/*
 * Builds a link share: the common fields go to Share with the type fixed to TypeLink, the others
 * stay here.
 */
#include "sharing/linkshare.h"

namespace FHC {

// Share takes the password flag before the permissions, the reverse of this order; bool and int
// convert silently, so a swap would compile.
LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &ownerDisplayName,
    const QString &path, const QString &name, const QString &token, int permissions, bool isPasswordSet, const QUrl &url,
    const QDate &expireDate, const QString &note, const QString &label)
    : Share(std::move(account), id, uidOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions)
    , _name(name)
    , _token(token)
    , _url(url)
    , _expireDate(expireDate)
    , _note(note)
    , _label(label)
{
}

} // namespace FHC
