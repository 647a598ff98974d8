/*
 * Builds a small password dialog in code, without a form file. The constructor creates the
 * widgets, stacks them in one column and hides the description or error label when its text is
 * empty; the caller reads password() once the dialog is accepted.
 */
#include "sharing/passwordinputdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace FHC {

PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _passwordLineEditLabel(new QLabel(tr("Please enter a password for your share:"), this))
    , _passwordLineEdit(new QLineEdit(this))
    , _labelErrorMessage(new QLabel(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("FHC__PasswordInputDialog"));
    // The modality is set before setModal(true), which keeps a modality already chosen; the dialog
    // therefore blocks its parent windows and not the whole application.
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setSizeGripEnabled(false);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    resize(276, 125);
    setWindowTitle(tr("Password for share required"));
    // Clears the context-help hint alone and keeps the other window flags.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    _passwordLineEditLabel->setObjectName(QStringLiteral("passwordLineEditLabel"));
    _passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    _labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    // The error comes from the server: never markup.
    _labelErrorMessage->setTextFormat(Qt::PlainText);
    _labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(118, 118, 118)"));
    _labelErrorMessage->setWordWrap(true);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_passwordLineEditLabel);
    layout->addWidget(_passwordLineEdit);
    layout->addWidget(_labelErrorMessage);
    layout->addWidget(_buttonBox);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Replaces the default prompt set above, even with an empty text, in which case the next line
    // hides the label.
    _passwordLineEditLabel->setText(description);
    _passwordLineEditLabel->setVisible(!description.isEmpty());
    _labelErrorMessage->setText(error);
    _labelErrorMessage->setVisible(!error.isEmpty());
}

PasswordInputDialog::~PasswordInputDialog() = default;

// Returns the current text whether the dialog was accepted or cancelled, so check the result
// first.
QString PasswordInputDialog::password() const
{
    return _passwordLineEdit->text();
}

} // namespace FHC
