/*
 * Declares the page that sits between the wizard and the browser login widget: results come in
 * through slotFlow2AuthResult, while poll and style requests go out to the widget as signals.
 */
#pragma once

#include "creds/flow2auth.h"
#include "wizard/abstractcredentialswizardpage.h"

class QVBoxLayout;

namespace FHC {

class FarhavenWizard;
class Flow2AuthWidget;

/// The setup wizard's login through login flow v2 in the system browser.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    Flow2AuthCredsPage();

    void initializePage() override;
    void cleanupPage() override;
    bool isComplete() const override;
    AbstractCredentials *getCredentials() const override;
    void setConnected() override;

signals:
    void pollNow();
    void styleChanged();

public slots:
    void slotFlow2AuthResult(FHC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotPollNow();
    void slotStyleChanged();

private:
    // Null while the page is not part of a FarhavenWizard.
    FarhavenWizard *farhavenWizard() const;

    // User and app password are set by a successful login and emptied by cleanupPage.
    QString _user;
    QString _appPassword;
    Flow2AuthWidget *_loginWidget;
    QVBoxLayout *_pageLayout;
};

} // namespace FHC
