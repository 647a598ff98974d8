/*
 * Builds the dialog, proposes a name that is still free, and checks the name again on each edit
 * and on OK. While typing, a taken name only shows the red label; on OK it also keeps the dialog
 * open. Other refusals show a message box first and then close the dialog.
 */
#include "settings/foldercreationdialog.h"

#include "desktop/formbuilder.h"
#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>

namespace FHC {

Q_LOGGING_CATEGORY(lcFolderCreationDialog, "tidewell.gui.foldercreationdialog", QtInfoMsg)

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _ui(new Ui)
    , _destinationPath(destination)
{
    setObjectName(QStringLiteral("FHC__FolderCreationDialog"));
    resize(355, 138);
    setWindowTitle(tr("Create new folder"));
    _ui->newFolderNameEdit = makeNamed<QLineEdit>("newFolderNameEdit", this);
    _ui->newFolderNameEdit->setGeometry(20, 30, 321, 22);
    _ui->newFolderNameEdit->setPlaceholderText(tr("Enter folder name"));
    _ui->labelErrorMessage = makeNamed<QLabel>("labelErrorMessage", tr("Folder already exists"), this);
    _ui->labelErrorMessage->setGeometry(20, 60, 321, 16);
    _ui->labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    _ui->buttonBox = makeNamed<QDialogButtonBox>("buttonBox", QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    _ui->buttonBox->setGeometry(0, 90, 341, 32);
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &FolderCreationDialog::reject);

    _ui->labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Connected before the proposal is filled in, so the proposal passes through the same check as
    // typed text.
    connect(_ui->newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString prefix = QCoreApplication::translate("QObject", "New folder");
    const QString candidate = _destinationPath + QLatin1Char('/') + prefix;
    if (!QDir(candidate).exists()) {
        _ui->newFolderNameEdit->setText(prefix);
    } else {
        // Bounded: a destination full of "New folder (n)" leaves the field empty.
        for (int i = 2; i <= maxNameProposals; ++i) {
            // If "New folder" and "New folder (2)" exist, the loop stops at 3 and proposes "New
            // folder (3)".
            const QString suffix = QStringLiteral(" (%1)").arg(i);
            if (!QDir(candidate + suffix).exists()) {
                _ui->newFolderNameEdit->setText(prefix + suffix);
                break;
            }
        }
    }
    _ui->newFolderNameEdit->setFocus();
    _ui->newFolderNameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog()
{
    delete _ui;
}

bool FolderCreationDialog::leavesDestination(const QString &name)
{
    // Only a whole part counts: "a/../b" is refused, while "a..b" is an ordinary name.
    return name.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

bool FolderCreationDialog::nameIsTaken(const QString &name) const
{
    // Looks for directories only. A plain file of that name does not count as taken; mkdir then
    // fails and accept() reports it.
    return QDir(_destinationPath + QLatin1Char('/') + name).exists();
}

void FolderCreationDialog::accept()
{
    const QString name = _ui->newFolderNameEdit->text();
    if (nameIsTaken(name)) {
        _ui->labelErrorMessage->setVisible(true);
        return;
    }
    // A ".." part would make the directory outside the folder: refused like
    // any name the file system refuses.
    if (leavesDestination(name) || !QDir(_destinationPath).mkdir(name)) {
        // The dialog closes once the error was seen.
        Prompter::ChoiceRequest request = Prompter::warning(tr("Error"), tr("Could not create a folder! Check your write permissions."));
        // Calls the base class, because this class's accept() would try to create the directory
        // again.
        Prompter::instance()->askChoice(request, this, [this](int) { QDialog::accept(); });
        return;
    }
    QDialog::accept();
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _ui->newFolderNameEdit->text();
    // An empty name would give the path of the destination itself, which exists, so it is excluded
    // here to keep the label hidden for an empty field.
    _ui->labelErrorMessage->setVisible(!name.isEmpty() && nameIsTaken(name));
}

} // namespace FHC
