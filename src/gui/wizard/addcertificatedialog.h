#pragma once

#include <QDialog>

#include <memory>

namespace FHC {

/**
 * Asks for a client certificate: a PKCS#12 file (certificate and private
 * key) and its password. It only collects the two; its owner reads and
 * imports the file, and calls showErrorMessage when that fails.
 */
class AddCertificateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);
    ~AddCertificateDialog() override;

    QString getCertificatePath() const;
    QString getCertificatePasswd() const;
    void showErrorMessage(const QString &message);
    /// Empties the error, the path and the password.
    void reinit();

private slots:
    void on_pushButtonBrowseCertificate_clicked();

private:
    struct Form;
    std::unique_ptr<Form> _ui;
};

} // namespace FHC
