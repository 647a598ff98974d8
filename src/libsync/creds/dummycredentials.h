#pragma once

#include "creds/abstractcredentials.h"

namespace FHC {

/** Placeholder credentials of an account whose real credentials are not known yet. */
class QUAYSTONESYNC_EXPORT DummyCredentials : public AbstractCredentials
{
    Q_OBJECT
public:
    QString authType() const override;
    QString user() const override;
    QString password() const override;
    /** A plain AccessManager: requests get no authentication. */
    QNetworkAccessManager *createQNAM() const override;
    bool ready() const override;
    /** Emits fetched() before returning. */
    void fetchFromKeychain() override;
    void askFromUser() override;
    bool stillValid(QNetworkReply *reply) override;
    void persist() override { }
    void invalidateToken() override { }
    void forgetSensitiveData() override { }

    QString _user;
    QString _password;
};

} // namespace FHC
