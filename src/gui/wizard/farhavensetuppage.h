#pragma once

#include "network/jobs/determineauthtypejob.h"

#include <QWizardPage>

#include <memory>

class QProgressIndicator;

namespace FHC {

class AddCertificateDialog;
class FarhavenWizard;

/**
 * The page where the user types the server address. It cleans the address
 * up, asks the setup driver to probe it, and lets the wizard go on once the
 * driver found how the server wants the user to log in.
 */
class FarhavenSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit FarhavenSetupPage(QWidget *parent = nullptr);
    ~FarhavenSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    /// Clears the wizard's registration flag; an empty address clears the edit.
    void setServerUrl(const QString &url);
    void setAuthType(FHC::DetermineAuthTypeJob::AuthType type);
    /// The typed address with the edit's postfix, whitespace simplified.
    QString url() const;

signals:
    void determineAuthType(const QString &url);

public slots:
    /// An empty error hides the banner. With retryHTTPonly on an https address the user is offered other ways on.
    void setErrorString(const QString &error, bool retryHTTPonly);
    void startSpinner();
    void stopSpinner();
    void slotCertificateAccepted();
    void slotStyleChanged();

protected slots:
    void slotUrlChanged(const QString &text);
    void slotUrlEditFinished();
    void setupCustomization();

private:
    struct Form;

    void customizeStyle();
    void setupServerAddressDescriptionLabel();
    void askConnectionMethod(const QUrl &failedUrl);
    void askClientCertificate();
    void takeCredentialsOutOfAddress();

    std::unique_ptr<Form> _ui;
    bool _typeDetermined = false;
    bool _probing = false;
    DetermineAuthTypeJob::AuthType _detectedAuthType = DetermineAuthTypeJob::Basic;
    QProgressIndicator *_spinner;
    FarhavenWizard *_wizard;
    AddCertificateDialog *_addCertificateDialog = nullptr;
};

} // namespace FHC
