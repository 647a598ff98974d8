#pragma once

#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWizardPage>

#include <memory>

class QProgressIndicator;
class QRadioButton;

namespace FHC {

class FarhavenWizard;

/**
 * The setup wizard's last page: who is connected, the local folder with its
 * free space, the remote size, and how to sync (everything, chosen folders
 * or virtual files). "Connect" asks the setup driver to create the folders.
 */
class FarhavenAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit FarhavenAdvancedSetupPage(FarhavenWizard *wizard);
    ~FarhavenAdvancedSetupPage() override;

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    QString localFolder() const;
    QStringList selectiveSyncBlacklist() const;
    bool useVirtualFileSync() const;
    bool isConfirmBigFolderChecked() const;
    /// An empty folder keeps the one set before.
    void setRemoteFolder(const QString &remoteFolder);
    /// The driver created both folders.
    void directoriesCreated();

signals:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);

public slots:
    /// The driver's answer to "Connect": the folders were not made. An empty text hides the error.
    void setErrorString(const QString &error);
    void slotStyleChanged();

private slots:
    void slotSelectFolder();
    void slotSyncEverythingClicked();
    void slotSelectiveSyncClicked();
    void slotVirtualFileSyncClicked();
    void slotQuotaRetrieved(const QVariantMap &result);

private:
    struct Form;

    void updateStatus();
    QUrl serverUrl() const;
    qint64 availableLocalSpace() const;
    QString checkLocalSpace(qint64 remoteSize) const;
    /// The folder's own problem first; the free-space note only for a usable folder.
    QString folderError() const;
    void setLocalFolderPushButtonPath(const QString &path);
    void refreshVirtualFilesAvailibility(const QString &path);
    void setRadioChecked(QRadioButton *radio);
    void setResolutionGuiVisible(bool value);
    /// Shows the text, or hides the label for an empty one; a creation under way goes on.
    void showError(const QString &error);
    void startSpinner();
    void stopSpinner();
    void fetchUserAvatar();
    void setUserInformation();
    void setServerAddressLabelUrl(const QUrl &url);
    void setupCustomization();
    void customizeStyle();
    void styleSyncLogo();
    void styleLocalFolderLabel();
    void takeBlackList(const QStringList &blacklist, qint64 estimatedSize);

    std::unique_ptr<Form> _ui;
    bool _creatingFolders = false;
    bool _foldersCreated = false;
    bool _folderPathValid = false;
    // A folder the user picked is never replaced by a proposal.
    bool _userChoseFolder = false;
    QProgressIndicator *_progressIndicator;
    QString _remoteFolderPath;
    QStringList _blacklist;
    qint64 _remoteSize = -1;
    qint64 _selectedRemoteSize = -1;
    FarhavenWizard *_wizard;
};

} // namespace FHC
