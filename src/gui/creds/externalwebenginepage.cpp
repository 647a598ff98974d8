#include "creds/externalwebenginepage.h"

#include "desktop/guiutility.h"

namespace FHC {

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    Utility::openBrowser(url);
    // Of no further use once the browser has the address.
    deleteLater();
    return false;
}

} // namespace FHC
