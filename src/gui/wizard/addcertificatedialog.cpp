/*
 * Builds a small modal form by hand and hands back the certificate path and password typed into
 * it. The constructor has Form create and name the widgets, after which the browse button finds
 * its slot by name and writes the chosen path into the path field. The owner reads both fields
 * through the getters, and may show an error under them or empty them with reinit for another
 * round. Nothing here opens or checks the file.
 */
#include "wizard/addcertificatedialog.h"

#include "prompt/prompter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace FHC {

/// The widgets, named so that the slots connect by name.
struct AddCertificateDialog::Form
{
    // These pointers are unset until setupUi runs. The dialog owns the widgets as their Qt parent,
    // so destroying Form frees none of them.
    QLabel *labelErrorMessage;
    QLabel *labelCertificateFile;
    QLineEdit *lineEditCertificatePath;
    QPushButton *pushButtonBrowseCertificate;
    QLabel *labelPWDCertificate;
    QLineEdit *lineEditPWDCertificate;
    QLabel *label;
    QLabel *labelErrorCertif;
    QDialogButtonBox *buttonBox;

    // Must run once, before any other use of the members.
    void setupUi(QDialog *dialog);

private:
    static QLabel *wrappingLabel(const char *objectName, QWidget *parent)
    {
        auto label = new QLabel(parent);
        label->setObjectName(QLatin1String(objectName));
        label->setWordWrap(true);
        return label;
    }
    static QPalette errorPalette(const QPalette &base);
};

QPalette AddCertificateDialog::Form::errorPalette(const QPalette &base)
{
    QPalette palette = base;
    const QColor red(255, 0, 0);
    const QColor textRed(231, 23, 12);
    // Active and inactive windows share the reds, so the error keeps its colour when the dialog
    // loses focus; the disabled group gets greys instead.
    for (const auto group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::WindowText, red);
        palette.setColor(group, QPalette::Text, textRed);
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(119, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    return palette;
}

void AddCertificateDialog::Form::setupUi(QDialog *dialog)
{
    // A name the caller has already given the dialog is kept.
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("FHC__AddCertificateDialog"));
    dialog->resize(478, 225);
    auto verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    labelErrorMessage = wrappingLabel("labelErrorMessage", dialog);
    verticalLayout->addWidget(labelErrorMessage);

    auto formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    labelCertificateFile = new QLabel(dialog);
    labelCertificateFile->setObjectName(QStringLiteral("labelCertificateFile"));
    auto horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    lineEditCertificatePath = new QLineEdit(dialog);
    lineEditCertificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    horizontalLayout->addWidget(lineEditCertificatePath);
    pushButtonBrowseCertificate = new QPushButton(dialog);
    // This name is half of a connection: connectSlotsByName pairs it with
    // on_pushButtonBrowseCertificate_clicked. Renaming either one alone leaves the button without
    // effect.
    pushButtonBrowseCertificate->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    horizontalLayout->addWidget(pushButtonBrowseCertificate);
    formLayout->addRow(labelCertificateFile, horizontalLayout);
    labelPWDCertificate = new QLabel(dialog);
    labelPWDCertificate->setObjectName(QStringLiteral("labelPWDCertificate"));
    lineEditPWDCertificate = new QLineEdit(dialog);
    lineEditPWDCertificate->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    // Masks the password on screen only; text() still returns the real characters to
    // getCertificatePasswd.
    lineEditPWDCertificate->setEchoMode(QLineEdit::Password);
    formLayout->addRow(labelPWDCertificate, lineEditPWDCertificate);
    verticalLayout->addLayout(formLayout);

    label = wrappingLabel("label", dialog);
    verticalLayout->addWidget(label);
    labelErrorCertif = wrappingLabel("labelErrorCertif", dialog);
    // The palette starts from the label's own, so roles that errorPalette does not touch keep the
    // style's colours.
    labelErrorCertif->setPalette(errorPalette(labelErrorCertif->palette()));
    verticalLayout->addWidget(labelErrorCertif);
    // The expanding spacer takes up spare height, which keeps the fields together at the top and
    // the buttons at the bottom.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    dialog->setWindowTitle(AddCertificateDialog::tr("SSL client certificate authentication"));
    labelErrorMessage->setText(AddCertificateDialog::tr("This server probably requires a SSL client certificate."));
    labelCertificateFile->setText(AddCertificateDialog::tr("Certificate & Key (pkcs12):"));
    pushButtonBrowseCertificate->setText(AddCertificateDialog::tr("Browse …"));
    labelPWDCertificate->setText(AddCertificateDialog::tr("Certificate password:"));
    label->setText(AddCertificateDialog::tr("An encrypted pkcs12 bundle is strongly recommended as a copy will be stored in the configuration file."));

    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Has to come last: it searches the dialog's existing children by object name, so a widget
    // created or named after this call would not be connected.
    QMetaObject::connectSlotsByName(dialog);
}

AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(new Form)
{
    _ui->setupUi(this);
    // Blocks input to the application's other windows while the dialog is open.
    setWindowModality(Qt::ApplicationModal);
    _ui->labelErrorCertif->setText(QString());
}

// Defined here because the unique_ptr needs the complete Form to delete it, and the header only
// declares that type.
AddCertificateDialog::~AddCertificateDialog() = default;

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    // The answer arrives in the callback below, so this slot itself returns no path. The filter
    // limits the chooser to .p12 and .pfx, while the line edit accepts any path typed by hand.
    Prompter::OpenFileRequest request;
    request.caption = tr("Select a certificate");
    request.filter = tr("Certificate files (*.p12 *.pfx)");
    // A cancelled chooser answers an empty path, which empties the field.
    Prompter::instance()->askOpenFile(request, this, [this](const QString &path) { _ui->lineEditCertificatePath->setText(path); });
}

QString AddCertificateDialog::getCertificatePath() const
{
    // Returned exactly as entered: it may be empty or name a file that does not exist.
    return _ui->lineEditCertificatePath->text();
}

QString AddCertificateDialog::getCertificatePasswd() const
{
    return _ui->lineEditPWDCertificate->text();
}

void AddCertificateDialog::showErrorMessage(const QString &message)
{
    // Leaves path and password in place, so that the user can correct one of them; an empty
    // message blanks the label.
    _ui->labelErrorCertif->setText(message);
}

void AddCertificateDialog::reinit()
{
    // Lets one dialog object serve several requests without carrying the last password or error
    // into the next.
    _ui->labelErrorCertif->clear();
    _ui->lineEditCertificatePath->clear();
    _ui->lineEditPWDCertificate->clear();
}

} // namespace FHC
