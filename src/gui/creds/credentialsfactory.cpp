/*
 * Turns a stored authentication type into a newly allocated credentials object, falling back to
 * dummy credentials so that the caller gets an object for any string.
 */
#include "creds/credentialsfactory.h"

#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcGuiCredentials, "tidewell.gui.credentials", QtInfoMsg)

namespace FHC {

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    // Compared with letter case: "HTTP" is no known type.
    if (type == QLatin1String("http"))
        return new HttpCredentialsGui;
    // An empty type is accepted quietly; only an unrecognised one reaches the warning below.
    if (type.isEmpty() || type == QLatin1String("dummy"))
        return new DummyCredentials;
    if (type == QLatin1String("webflow"))
        return new WebFlowCredentials;
    qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

} // namespace FHC
