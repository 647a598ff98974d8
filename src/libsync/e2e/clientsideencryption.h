#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QSharedPointer>

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

/**
 * The end-to-end-encryption state of one account (key pair, mnemonic,
 * certificate). Every account holds one by value.
 */
class QUAYSTONESYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    ClientSideEncryption();

    /// Starts loading the material; initializationFinished() tells that it ended.
    void initialize(const AccountPtr &account);
    /// Forgets the material and deletes its keychain entries (account removal).
    void forgetSensitiveData(const AccountPtr &account);

signals:
    void initializationFinished();
};

} // namespace FHC
