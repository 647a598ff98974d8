#pragma once

#include "creds/httpcredentials.h"

namespace FHC {

/**
 * User name and password credentials of the client program. There is no
 * password window yet: asking the user ends at once, unanswered.
 */
class HttpCredentialsGui : public HttpCredentials
{
    Q_OBJECT
public:
    using HttpCredentials::HttpCredentials;

    void askFromUser() override;
};

} // namespace FHC
