/*
 * Builds a small modal question with three buttons and turns each button into a distinct result
 * code. The constructor lets Form create the widgets, then connects each button to a slot that
 * ends the dialog through done(). A caller reads the answer from exec() or from the finished
 * signal, and can call setUrl first to replace the general text with one that names the address.
 */
#include "wizard/farhavenconnectionmethoddialog.h"

#include "desktop/formbuilder.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace FHC {

struct FarhavenConnectionMethodDialog::Form
{
    QLabel *label;
    QPushButton *btnBack;
    QPushButton *btnNoTLS;
    QPushButton *btnClientSideTLS;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("FHC__FarhavenConnectionMethodDialog"));
        dialog->setWindowTitle(FarhavenConnectionMethodDialog::tr("Connection failed"));
        dialog->resize(367, 208);
        dialog->setModal(true);

        // The outer grid belongs to the dialog. The inner one is created without a parent and gets
        // its owner when addLayout nests it below.
        auto gridLayout2 = makeNamed<QGridLayout>("gridLayout_2", dialog);
        auto gridLayout = makeNamed<QGridLayout>("gridLayout");
        gridLayout->setContentsMargins(9, 9, 9, 9);
        label = makeNamed<QLabel>("label",
            FarhavenConnectionMethodDialog::tr("<html><head/><body><p>Failed to connect to the secure server address "
                                               "specified. How do you wish to proceed?</p></body></html>"),
            dialog);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        label->setWordWrap(true);
        gridLayout->addWidget(label, 0, 0);

        auto verticalLayout = makeNamed<QVBoxLayout>("verticalLayout");
        btnBack = makeNamed<QPushButton>("btnBack", FarhavenConnectionMethodDialog::tr("Select a different URL"), dialog);
        btnNoTLS = makeNamed<QPushButton>("btnNoTLS", FarhavenConnectionMethodDialog::tr("Retry unencrypted over HTTP (insecure)"), dialog);
        btnClientSideTLS = makeNamed<QPushButton>(
            "btnClientSideTLS", FarhavenConnectionMethodDialog::tr("Configure client-side TLS certificate"), dialog);
        verticalLayout->addWidget(btnBack);
        verticalLayout->addWidget(btnNoTLS);
        verticalLayout->addWidget(btnClientSideTLS);
        gridLayout->addLayout(verticalLayout, 1, 0);
        gridLayout2->addLayout(gridLayout, 0, 0);
    }
};

// CustomizeWindowHint drops the default title bar buttons, so just the title and the close button
// asked for here remain.
FarhavenConnectionMethodDialog::FarhavenConnectionMethodDialog(QWidget *parent)
    : QDialog(parent,
        Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , _ui(std::make_unique<Form>())
{
    _ui->setupUi(this);
    connect(_ui->btnNoTLS, &QPushButton::clicked, this, &FarhavenConnectionMethodDialog::returnNoTLS);
    connect(_ui->btnClientSideTLS, &QPushButton::clicked, this, &FarhavenConnectionMethodDialog::returnClientSideTLS);
    connect(_ui->btnBack, &QPushButton::clicked, this, &FarhavenConnectionMethodDialog::returnBack);
}

// Defined here because unique_ptr needs the complete Form to delete it, and the header only
// declares that type.
FarhavenConnectionMethodDialog::~FarhavenConnectionMethodDialog() = default;

void FarhavenConnectionMethodDialog::setUrl(const QUrl &url)
{
    // The label renders HTML, so the address is escaped: an & in it becomes &amp; and cannot be
    // read as markup. toDisplayString leaves out a password contained in the URL.
    _ui->label->setText(tr("<html><head/><body><p>Failed to connect to the secure server address <em>%1</em>. "
                           "How do you wish to proceed?</p></body></html>")
                            .arg(url.toDisplayString().toHtmlEscaped()));
}

void FarhavenConnectionMethodDialog::returnNoTLS()
{
    // NoTLS is 1, the same value as QDialog::Accepted, so this choice also emits accepted().
    // ClientSideTLS (2) and Back (3) emit just finished().
    done(NoTLS);
}

void FarhavenConnectionMethodDialog::returnClientSideTLS()
{
    done(ClientSideTLS);
}

void FarhavenConnectionMethodDialog::returnBack()
{
    done(Back);
}

} // namespace FHC
