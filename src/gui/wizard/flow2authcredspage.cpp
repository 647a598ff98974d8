/*
 * Runs the wizard's browser login by leaving the work to a Flow2AuthWidget that fills the page.
 * Entering the page gives the wizard's account new credentials and starts the login; a successful
 * result stores user and app password and then asks for the connection through connectToFHUrl.
 * getCredentials builds its credentials from those two stored values. Poll and style requests are
 * only passed on to the widget as signals.
 */
#include "wizard/flow2authcredspage.h"

#include "creds/credentialsfactory.h"
#include "creds/flow2authwidget.h"
#include "creds/webflowcredentials.h"
#include "network/account.h"
#include "wizard/farhavenwizard.h"
#include "wizard/wizardcommon.h"

#include <QVBoxLayout>

namespace FHC {

Flow2AuthCredsPage::Flow2AuthCredsPage()
    : AbstractCredentialsWizardPage()
    , _loginWidget(new Flow2AuthWidget)
    , _pageLayout(new QVBoxLayout(this))
{
    // The login widget is created without a parent; adding it to the page's layout makes the page
    // its owner.
    _pageLayout->addWidget(_loginWidget);
    connect(_loginWidget, &Flow2AuthWidget::authResult, this, &Flow2AuthCredsPage::slotFlow2AuthResult);
    connect(this, &Flow2AuthCredsPage::styleChanged, _loginWidget, &Flow2AuthWidget::slotStyleChanged);
    connect(this, &Flow2AuthCredsPage::pollNow, _loginWidget, &Flow2AuthWidget::slotPollNow);
}

FarhavenWizard *Flow2AuthCredsPage::farhavenWizard() const
{
    return qobject_cast<FarhavenWizard *>(wizard());
}

void Flow2AuthCredsPage::initializePage()
{
    FarhavenWizard *theWizard = farhavenWizard();
    if (!theWizard || !theWizard->account())
        return;
    theWizard->account()->setCredentials(CredentialsFactory::create(QStringLiteral("http")));
    _loginWidget->startAuth(theWizard->account().data());
    _loginWidget->slotStyleChanged();
}

void Flow2AuthCredsPage::cleanupPage()
{
    if (wizard())
        wizard()->show();
    _loginWidget->resetAuth();
    // Going back drops the stored login, so a later visit does not start with old values.
    _appPassword.clear();
    _user.clear();
}

bool Flow2AuthCredsPage::isComplete() const
{
    // Keeps the wizard's Next button disabled; a successful login goes on through connectToFHUrl
    // instead.
    return false;
}

void Flow2AuthCredsPage::setConnected()
{
    if (FarhavenWizard *theWizard = farhavenWizard())
        theWizard->bringToTop();
}

void Flow2AuthCredsPage::slotFlow2AuthResult(Flow2Auth::Result result, const QString & /*errorString*/,
    const QString &user, const QString &appPassword)
{
    switch (result) {
    case Flow2Auth::NotSupported:
    case Flow2Auth::Error:
        // The panel shows the message.
        if (wizard())
            wizard()->show();
        break;
    case Flow2Auth::LoggedIn: {
        // Stored before the signal goes out, because a directly connected slot may call
        // getCredentials at once.
        _user = user;
        _appPassword = appPassword;
        if (FarhavenWizard *theWizard = farhavenWizard(); theWizard && theWizard->account())
            emit connectToFHUrl(theWizard->account()->url().toString());
        break;
    }
    }
}

void Flow2AuthCredsPage::slotPollNow()
{
    emit pollNow();
}

void Flow2AuthCredsPage::slotStyleChanged()
{
    emit styleChanged();
}

AbstractCredentials *Flow2AuthCredsPage::getCredentials() const
{
    FarhavenWizard *theWizard = farhavenWizard();
    // Outside a FarhavenWizard there is no client certificate to add to the login.
    if (!theWizard)
        return new WebFlowCredentials(_user, _appPassword);
    return new WebFlowCredentials(_user, _appPassword, theWizard->clientCertificate(), theWizard->clientKey(),
        theWizard->caCertificates());
}

} // namespace FHC
