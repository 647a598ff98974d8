/*
 * Implements credentials that are ready from the start: fetching and asking do no work beyond
 * emitting their signals before returning, and stillValid() accepts any reply without looking at
 * it.
 */
#include "creds/dummycredentials.h"

#include "network/accessmanager.h"

namespace FHC {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

void DummyCredentials::fetchFromKeychain()
{
    _wasFetched = true;
    emit fetched();
}

void DummyCredentials::askFromUser()
{
    emit asked();
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

} // namespace FHC
