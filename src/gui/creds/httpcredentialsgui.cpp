#include "creds/httpcredentialsgui.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "tidewell.sync.credentials.http.gui", QtInfoMsg)

namespace FHC {

void HttpCredentialsGui::askFromUser()
{
    qCWarning(lcHttpCredentialsGui) << "No password window to ask" << user() << "for a password: the account stays signed out";
    QTimer::singleShot(0, this, &HttpCredentialsGui::asked);
}

} // namespace FHC
