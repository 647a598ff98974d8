#pragma once

#include "network/account.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QNetworkReply;

namespace FHC {

class Folder;

/**
 * Renames on the server a file whose name this system refuses: checks that
 * the user may rename it, checks the new name as it is typed, makes sure
 * the name is free on the server and moves the file there. Closes as
 * accepted once the move succeeded; the local file is never touched.
 */
class InvalidFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, QWidget *parent = nullptr);

    void accept() override;

private slots:
    void onFilenameLineEditTextChanged(const QString &text);
    void checkIfAllowedToRename();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onRemoteFileAlreadyExists(const QVariantMap &values);
    void onRemoteFileDoesNotExist(QNetworkReply *reply);
    void onMoveJobFinished();

private:
    void buildForm();
    bool isAcceptable(const QString &name) const;
    QString serverPathOf(const QString &relativeName) const;
    void showRenameFailed();

    AccountPtr _account;
    QPointer<Folder> _folder;
    QString _filePath;
    QString _fileName;
    QString _relativeDir;
    QString _currentRelativeName;
    QString _newRelativeName;

    QLabel *_descriptionLabel;
    QLabel *_explanationLabel;
    QLineEdit *_filenameLineEdit;
    QLabel *_errorLabel;
    QDialogButtonBox *_buttonBox;
};

} // namespace FHC
