#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace FHC {

/// Asks for one password, with a description above the field and an optional error below it.
class PasswordInputDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);
    ~PasswordInputDialog() override;

    QString password() const;

private:
    QLabel *_passwordLineEditLabel;
    QLineEdit *_passwordLineEdit;
    QLabel *_labelErrorMessage;
    QDialogButtonBox *_buttonBox;
};

} // namespace FHC
