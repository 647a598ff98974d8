#pragma once

#include <QString>

namespace FHC {

class AbstractCredentials;

/** Makes the credentials object named by an account's stored authentication type. */
class CredentialsFactory
{
public:
    /// A new object owned by the caller; unknown types get dummy credentials.
    static AbstractCredentials *create(const QString &type);
};

} // namespace FHC
