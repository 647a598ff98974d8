/*
 * Creates accounts inside a shared pointer and lets them hand out further shared pointers to
 * themselves.
 */
#include "account.h"

namespace FHC {

Account::Account(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");
}

Account::~Account() = default;

AccountPtr Account::create()
{
    AccountPtr account(new Account);
    // sharedFromThis() depends on this link.
    account->_sharedThis = account;
    return account;
}

AccountPtr Account::sharedFromThis()
{
    return _sharedThis.toStrongRef();
}

void Account::setUrl(const QUrl &url)
{
    _url = url;
}

} // namespace FHC
