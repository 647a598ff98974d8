#pragma once

#include "quaystonesyncexport.h"

#include <QObject>
#include <QString>

namespace FHC {

/**
 * Base of every kind of credentials; here the keychain key scheme that every
 * keychain entry of an account follows.
 */
class QUAYSTONESYNC_EXPORT AbstractCredentials : public QObject
{
    Q_OBJECT
public:
    /**
     * "<user>:<url ending in '/'>" plus ":<accountId>" when an id is given.
     * Empty (with a warning) when the url or the user is empty.
     */
    static QString keychainKey(const QString &url, const QString &user, const QString &accountId);
};

} // namespace FHC
