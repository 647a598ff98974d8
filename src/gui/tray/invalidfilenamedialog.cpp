/*
 * Asks for a new name for a file and renames it on the server in a chain of network jobs. On
 * opening, a PROPFIND reads the permissions and can lock the form. accept() starts a second
 * PROPFIND on the new name: a result means the name is taken, while a 404 leads to a MoveJob,
 * whose success closes the dialog. The relative names are kept in members because the handlers run
 * later, and showRenameFailed() reports failures of both the lookup and the move.
 */
#include "tray/invalidfilenamedialog.h"

#include "common/remotepermissions.h"
#include "folders/folder.h"
#include "network/davnamespaces.h"
#include "network/jobs/propfindjob.h"
#include "propagation/movejob.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcInvalidFilename, "tidewell.gui.invalidfilename", QtInfoMsg)

namespace FHC {

namespace {
    const QString refusedCharacters = QStringLiteral("\"*/:<>?\\|");

    /// The refused characters of `name`, each once, in order of first appearance.
    QStringList refusedIn(const QString &name)
    {
        // The name a:b?c: yields a colon and a question mark, the repeated colon being skipped.
        QStringList found;
        for (const QChar c : name) {
            if (refusedCharacters.contains(c) && !found.contains(QString(c)))
                found.append(QString(c));
        }
        return found;
    }
}

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
{
    const QFileInfo info(filePath);
    _fileName = info.fileName();
    const QString folderPath = folder ? folder->path() : QString();
    // With the folder path /sync/ and the file /sync/docs/a:b.txt, dir is /sync/docs/, the
    // relative directory docs/ and the relative name docs/a:b.txt. A path outside the folder
    // leaves the relative directory empty.
    QString dir = info.path() + QLatin1Char('/');
    _relativeDir = dir.startsWith(folderPath) ? dir.mid(folderPath.size()) : QString();
    _currentRelativeName = _relativeDir + _fileName;

    // The form comes first because the lines below write to widgets it creates.
    buildForm();
    _descriptionLabel->setText(
        tr("The file %1 could not be synced because the name contains characters which are not allowed on this system.").arg(_currentRelativeName));
    _explanationLabel->setText(tr("The following characters are not allowed on the system: * \" | & ? , ; : \\ / ~ < >"));
    // Set before textChanged is connected, so the original name does not raise an error as the
    // dialog opens.
    _filenameLineEdit->setText(_fileName);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::onFilenameLineEditTextChanged);
    checkIfAllowedToRename();
}

void InvalidFilenameDialog::buildForm()
{
    setWindowTitle(tr("Invalid filename"));
    resize(411, 192);
    auto layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    const auto label = [this, layout](const QString &name, const QString &text) {
        auto l = new QLabel(text, this);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Names come from the server: never read as markup.
        l->setTextFormat(Qt::PlainText);
        layout->addWidget(l);
        return l;
    };
    _descriptionLabel = label(QStringLiteral("descriptionLabel"),
        tr("The file could not be synced because it contains characters which are not allowed on this system."));
    _explanationLabel = label(QStringLiteral("explanationLabel"), tr("Error"));
    label(QStringLiteral("label"), tr("Please enter a new name for the file:"));
    _filenameLineEdit = new QLineEdit(this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setPlaceholderText(tr("New filename"));
    layout->addWidget(_filenameLineEdit);
    _errorLabel = label(QStringLiteral("errorLabel"), QString());
    QPalette palette = _errorLabel->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    _errorLabel->setPalette(palette);
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox);
    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    // The field starts with the current name, which isAcceptable() rejects, so the button waits
    // for an edit.
    ok->setEnabled(false);
    ok->setText(tr("Rename file"));
}

QString InvalidFilenameDialog::serverPathOf(const QString &relativeName) const
{
    // A remote path of / with docs/a.txt gives //docs/a.txt, which cleanPath() reduces to
    // /docs/a.txt. The folder is dereferenced here, so callers test it first.
    return QDir::cleanPath(_folder->remotePath() + QLatin1Char('/') + relativeName);
}

// The slash is among the refused characters, so the new name cannot leave the file's directory.
// The trailing-dot test is what catches "." and "..", and it also refuses "a.txt.".
bool InvalidFilenameDialog::isAcceptable(const QString &name) const
{
    // The name as it will be sent. Empty, "." and ".." would aim the move at a directory.
    return refusedIn(name).isEmpty() && !name.isEmpty() && name != _fileName && !name.endsWith(QLatin1Char('.'));
}

void InvalidFilenameDialog::onFilenameLineEditTextChanged(const QString &text)
{
    // Trimmed exactly as in accept(), so the name judged here is the one sent.
    const QString name = text.trimmed();
    const bool acceptable = isAcceptable(name);
    _errorLabel->setText(acceptable ? QString() : tr("Filename contains illegal characters: %1").arg(refusedIn(name).join(QLatin1Char(' '))));
    // Also turns the button back on after onRemoteFileAlreadyExists() has disabled it.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

void InvalidFilenameDialog::checkIfAllowedToRename()
{
    if (!_folder)
        return;
    auto job = new PropfindJob(_account, serverPathOf(_currentRelativeName), this);
    job->setProperties({ QByteArray(fhNamespaceUri) + ":permissions" });
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onPropfindPermissionSuccess);
    job->start();
}

void InvalidFilenameDialog::onPropfindPermissionSuccess(const QVariantMap &values)
{
    const QString permissions = values.value(QStringLiteral("permissions")).toString();
    // A server that reports no permissions does not block the rename.
    if (permissions.isEmpty())
        return;
    const RemotePermissions remote = RemotePermissions::fromServerString(permissions);
    // Both permissions are needed; lacking either one locks the form.
    if (remote.hasPermission(RemotePermissions::MayRename) && remote.hasPermission(RemotePermissions::MayMove))
        return;
    _errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author of the file to rename it."));
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Locking the field also keeps further typing from enabling the button again.
    _filenameLineEdit->setEnabled(false);
}

// Starts the rename but does not close the dialog; that is left to onMoveJobFinished(). A missing
// folder or an unacceptable name ends it before a request is sent.
void InvalidFilenameDialog::accept()
{
    const QString name = _filenameLineEdit->text().trimmed();
    if (!_folder || !isAcceptable(name))
        return;
    _newRelativeName = _relativeDir + name;
    auto job = new PropfindJob(_account, serverPathOf(_newRelativeName), this);
    // No properties are requested: what matters is whether the path exists.
    job->setProperties({});
    connect(job, &PropfindJob::result, this, &InvalidFilenameDialog::onRemoteFileAlreadyExists);
    connect(job, &PropfindJob::finishedWithError, this, &InvalidFilenameDialog::onRemoteFileDoesNotExist);
    job->start();
}

void InvalidFilenameDialog::onRemoteFileAlreadyExists(const QVariantMap &)
{
    _errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the server. Please pick another name."));
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
}

void InvalidFilenameDialog::showRenameFailed()
{
    _errorLabel->setText(tr("Could not rename file. Please make sure you are connected to the server."));
}

void InvalidFilenameDialog::onRemoteFileDoesNotExist(QNetworkReply *reply)
{
    // Only the server's "not found" frees the name; any other failure proves nothing.
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // Without a reply the status is 0 and ends here too. The folder is tested again because it was
    // last checked before the request went out.
    if (status != 404 || !_folder) {
        qCWarning(lcInvalidFilename) << "Could not learn whether" << _newRelativeName << "is free, status" << status;
        showRenameFailed();
        return;
    }
    // A DAV path of /dav/u1/ and the server path /docs/ab.txt join to /dav/u1/docs/ab.txt. The
    // destination carries this prefix, while the source below is passed without it.
    const QString destination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + serverPathOf(_newRelativeName));
    // Never replace a file that appeared under the name meanwhile.
    auto job = new MoveJob(_account, serverPathOf(_currentRelativeName), destination, { { "Overwrite", "F" } }, this);
    connect(job, &MoveJob::finishedSignal, this, &InvalidFilenameDialog::onMoveJobFinished);
    job->start();
}

void InvalidFilenameDialog::onMoveJobFinished()
{
    // The slot takes no arguments, so the job is found through sender(); a null job or reply
    // counts as failure.
    auto job = qobject_cast<MoveJob *>(sender());
    if (job && job->reply() && job->reply()->error() == QNetworkReply::NoError) {
        // The base method closes the dialog; the override would start another lookup.
        QDialog::accept();
        return;
    }
    showRenameFailed();
}

} // namespace FHC
