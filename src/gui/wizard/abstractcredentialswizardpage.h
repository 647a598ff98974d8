#pragma once

#include <QWizardPage>

namespace FHC {

class AbstractCredentials;

/// The base of the setup wizard's login pages.
class AbstractCredentialsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    /// Going back: the account forgets the login this page installed.
    void cleanupPage() override;
    /// Every login page leads to the folder page.
    int nextId() const override;
    /// A new credentials object from what the page collected; the caller owns it.
    virtual AbstractCredentials *getCredentials() const = 0;
    /// The driver's connection test with this page's login passed.
    virtual void setConnected() = 0;

signals:
    void connectToFHUrl(const QString &url);
};

} // namespace FHC
