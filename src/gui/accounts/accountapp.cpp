/*
 * Copies the given values into the entry; nothing is checked or loaded here.
 */
#include "accounts/accountapp.h"

namespace FHC {

AccountApp::AccountApp(const QString &name, const QUrl &url, const QString &id, const QUrl &iconUrl, QObject *parent)
    : QObject(parent)
    , _name(name)
    , _url(url)
    , _id(id)
    , _iconUrl(iconUrl)
{
}

} // namespace FHC
