/*
 * Lets the user pick or create the server folder to sync with. Listing answers pass through
 * slotGatherEncryptedPaths() and slotUpdateDirectories(), which grow the tree as items are
 * expanded or a typed path is looked up. The tree's current item is the real choice: the text
 * field follows it, and isComplete() derives the wizard property "targetPath" from it. Items keep
 * their path in Qt::UserRole: "/" for the root, and below it forms such as "Photos/2020" with no
 * slash at either end. The list of encrypted folders uses that same form, so the two can be
 * compared directly.
 */
#include "settings/folderwizardremotepath.h"

#include "accounts/accountstate.h"
#include "common/utility.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "desktop/formbuilder.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"
#include "network/jobs/mkcoljob.h"
#include "prompt/prompter.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QPushButton>
#include <QTreeWidget>
#include <QWizard>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _account(account)
{
    setWindowTitle(QStringLiteral("Form"));
    resize(520, 350);
    auto grid = makeNamed<QGridLayout>("gridLayout_6", this);
    auto groupBox = makeNamed<QGroupBox>("groupBox", tr("Select a remote destination folder"), this);
    groupBox->setFlat(true);
    auto inner = makeNamed<QGridLayout>("gridLayout", groupBox);
    _ui.folderTreeWidget = makeNamed<QTreeWidget>("folderTreeWidget", groupBox);
    _ui.folderTreeWidget->setHeaderLabel(tr("Folders"));
    _ui.folderTreeWidget->setHeaderHidden(true);
    inner->addWidget(_ui.folderTreeWidget, 0, 0, 4, 1);
    _ui.addFolderButton = makeNamed<QPushButton>("addFolderButton", tr("Create folder"), groupBox);
    inner->addWidget(_ui.addFolderButton, 1, 1);
    _ui.refreshButton = makeNamed<QPushButton>("refreshButton", tr("Refresh"), groupBox);
    inner->addWidget(_ui.refreshButton, 2, 1);
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    grid->addWidget(groupBox, 0, 0);
    _ui.folderEntry = makeNamed<QLineEdit>("folderEntry", this);
    grid->addWidget(_ui.folderEntry, 1, 0);
    _ui.warnFrame = makeNamed<QFrame>("warnFrame", this);
    _ui.warnFrame->setFrameShape(QFrame::NoFrame);
    _ui.warnFrame->setFrameShadow(QFrame::Raised);
    _ui.warnFrame->setAutoFillBackground(true);
    _ui.warnFrame->setPalette(warningPalette(_ui.warnFrame->palette(), QColor(255, 255, 153)));
    auto frameGrid = makeNamed<QGridLayout>("gridLayout_5", _ui.warnFrame);
    auto frameRow = makeNamed<QHBoxLayout>("horizontalLayout");
    _ui.warnLabel = makeNamed<QLabel>("warnLabel", QStringLiteral("TextLabel"), _ui.warnFrame);
    _ui.warnLabel->setTextFormat(Qt::RichText);
    _ui.warnLabel->setWordWrap(true);
    _ui.warnLabel->setMargin(3);
    _ui.warnLabel->setAutoFillBackground(true);
    _ui.warnLabel->setFrameShape(QFrame::NoFrame);
    _ui.warnLabel->setFrameShadow(QFrame::Plain);
    frameRow->addWidget(_ui.warnLabel);
    frameGrid->addLayout(frameRow, 0, 0);
    grid->addWidget(_ui.warnFrame, 2, 0);

    _ui.warnFrame->hide();
    _ui.folderTreeWidget->setSortingEnabled(true);
    _ui.folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);
    connect(_ui.addFolderButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_ui.refreshButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_ui.folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_ui.folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited fires for the user's typing but not for setText(). With textChanged, the text
    // that slotCurrentItemChanged() writes would come back here as if it had been typed.
    connect(_ui.folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);
    _listingDelayTimer.setInterval(500);
    _listingDelayTimer.setSingleShot(true);
    connect(&_listingDelayTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);
    // The column grows with its longest entry instead of stretching to the view, so deeply nested
    // names can be scrolled to rather than cut off.
    _ui.folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _ui.folderTreeWidget->header()->setStretchLastSection(false);
}

// The name must be a single path segment: "a/b" is refused because it would address a folder
// inside another one, while "..a" passes. The name is escaped in the message because showWarn()
// displays rich text.
QString FolderWizardRemotePath::invalidFolderNameReason(const QString &name)
{
    if (name.isEmpty())
        return tr("Please enter a name for the new folder.");
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return tr("The name \"%1\" is not allowed for a folder: it may not be \".\" or \"..\" or contain \"/\".")
            .arg(Utility::escape(name));
    return QString();
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    // This parent only fills the prompt's text. slotCreateRemoteFolder() reads the tree's current
    // item again once the answer is there.
    QTreeWidgetItem *current = _ui.folderTreeWidget->currentItem();
    const QString parent = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");
    Prompter::TextRequest request;
    request.title = tr("Create Remote Folder");
    request.label = tr("Enter the name of the new folder to be created below \"%1\":").arg(Utility::escape(parent));
    Prompter::instance()->askText(request, this, [this](bool accepted, const QString &text) {
        if (accepted)
            slotCreateRemoteFolder(text);
    });
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    const QString refusal = invalidFolderNameReason(folder);
    if (!refusal.isEmpty()) {
        showWarn(refusal);
        return;
    }
    // With "Photos" selected, the name "2020" gives "Photos/2020". With the root or nothing
    // selected it gives "/2020", which avoids a double slash.
    QString fullPath;
    QTreeWidgetItem *current = _ui.folderTreeWidget->currentItem();
    const QString parent = current ? current->data(0, Qt::UserRole).toString() : QString();
    if (!parent.isEmpty() && parent != QLatin1String("/"))
        fullPath = parent + QLatin1Char('/');
    else
        fullPath = QStringLiteral("/");
    // One segment: the job's URL encodes it, so "?", "#" or "%" stay part of the name.
    fullPath += folder;

    auto job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// Must be invoked by the MkColJob's signal: the path is taken from sender(), which is null in a
// direct call.
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The refresh empties the text field, so the new path has to be written after it. setText()
    // does not start the typing timer, hence the direct call to look the path up, which then
    // selects the new folder if the listing brings it into the tree.
    slotRefreshFolders();
    _ui.folderEntry->setText(static_cast<MkColJob *>(sender())->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcWizard) << "webdav mkdir request failed:"
                        << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    // The credentials decide from the reply whether the login was refused. Without credentials the
    // general message is used.
    if (_account->credentials() && !_account->credentials()->stillValid(reply))
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    else
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A path that does not exist is normal while the user is still typing, so a 404 clears the
    // warning instead of reporting an error.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    // The job's error text takes the reply's body into account; the plain network error is the
    // fallback when the sender is not an LsColJob.
    auto job = qobject_cast<LsColJob *>(sender());
    // The server's text is shown in a rich-text label.
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(job ? job->errorStringParsingBody() : reply->errorString())));
}

QString FolderWizardRemotePath::webDavRootPath() const
{
    return _account->davUrl().path(QUrl::FullyDecoded);
}

// Walks down one segment per call, reusing a child with the same text and creating it otherwise.
// For "Photos/2020/May" the items get the paths "Photos", "Photos/2020" and "Photos/2020/May", so
// missing ancestors are filled in as well. The recursion ends when the trail is empty, and an
// empty trail at the start adds nothing.
void FolderWizardRemotePath::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, const QString &path)
{
    if (pathTrail.isEmpty())
        return;
    const QString parentPath = parent->data(0, Qt::UserRole).toString();
    const QString folderName = pathTrail.first();
    const QString folderPath = parentPath == QLatin1String("/") ? folderName : parentPath + QLatin1Char('/') + folderName;
    QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == folderName) {
            item = parent->child(i);
            break;
        }
    }
    if (!item) {
        item = new QTreeWidgetItem(parent);
        item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
        item->setText(0, folderName);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, folderPath);
        // The children are not known yet. The arrow is shown regardless, because expanding the
        // item is what requests them.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path);
}

// Searches the items already in the tree and sends no request. "/Photos/2020/" is trimmed to
// "Photos/2020" and followed segment by segment; "/" and an empty text select the root. On false
// the current item is unchanged, and the caller decides whether to ask the server.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path = path.mid(1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QTreeWidgetItem *it = _ui.folderTreeWidget->topLevelItem(0);
    if (!it)
        return false;
    if (!path.isEmpty()) {
        const QStringList pathTrail = path.split(QLatin1Char('/'));
        for (const QString &part : pathTrail) {
            QTreeWidgetItem *found = nullptr;
            for (int i = 0; i < it->childCount(); ++i) {
                if (it->child(i)->text(0) == part) {
                    found = it->child(i);
                    break;
                }
            }
            if (!found)
                return false;
            it = found;
        }
    }
    _ui.folderTreeWidget->setCurrentItem(it);
    _ui.folderTreeWidget->scrollToItem(it);
    return true;
}

void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    const QString webdavFolder = webDavRootPath();
    QTreeWidgetItem *root = _ui.folderTreeWidget->topLevelItem(0);
    // The root item is made by the first listing after a refresh. Until then the tree is empty,
    // nothing can be selected and the page is incomplete.
    if (!root) {
        root = new QTreeWidgetItem(_ui.folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }
    QStringList sortedList = list;
    Utility::sortFilenames(sortedList);
    for (QString path : qAsConst(sortedList)) {
        // With a root of "/dav/", the entry "/dav/Photos/" becomes "Photos/".
        path.remove(webdavFolder);
        // Hides what lies inside an encrypted folder but keeps the folder itself: for "Secret" the
        // prefix is "Secret/", so "Secret/a/" is dropped, while "Secret/" is no longer than the
        // prefix and stays.
        const bool belowEncrypted = std::any_of(_encryptedFolderPaths.cbegin(), _encryptedFolderPaths.cend(), [&path](const QString &encrypted) {
            const QString prefix = encrypted + QLatin1Char('/');
            return path.startsWith(prefix) && path.size() > prefix.size();
        });
        if (belowEncrypted)
            continue;
        // The trailing slash leaves an empty last part, which is removed. The listed root itself
        // is reduced to an empty string here, ends up with no parts and adds no item.
        QStringList paths = path.split(QLatin1Char('/'));
        if (paths.last().isEmpty())
            paths.removeLast();
        recursiveInsert(root, paths, path);
    }
    // Expanding a collapsed root raises itemExpanded and so requests the root once more. An
    // expanded root raises nothing, which ends the cycle.
    root->setExpanded(true);
}

// Records encrypted folders for the filter in slotUpdateDirectories() and for the button state in
// slotCurrentItemChanged(). The filter knows just the folders recorded before it runs.
void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.find(QStringLiteral("is-encrypted"));
    if (it == properties.cend() || *it != QLatin1String("1"))
        return;
    const QString webdavFolder = webDavRootPath();
    // "/dav/Secret/" is stored as "Secret", the form used in the tree. The root "/dav/" loses its
    // slash, no longer starts with the prefix and is not recorded.
    QString relative = path;
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    if (relative.startsWith(webdavFolder))
        _encryptedFolderPaths.append(relative.mid(webdavFolder.size()));
}

void FolderWizardRemotePath::slotRefreshFolders()
{
    // The recorded paths belong to the old listing. The tree must be emptied before the new answer
    // arrives, or that answer would be wiped out too.
    _encryptedFolderPaths.clear();
    runLsColJob(QStringLiteral("/"));
    _ui.folderTreeWidget->clear();
    _ui.folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    // There is no item when slotFolderEntryEdited() drops the selection. The text is then left
    // alone, so that it does not change under the user's typing.
    if (item) {
        const QString dir = item->data(0, Qt::UserRole).toString();
        // Turns off creating a subfolder while an encrypted folder is selected.
        _ui.addFolderButton->setEnabled(!_encryptedFolderPaths.contains(dir));
        _ui.folderEntry->setText(dir.startsWith(QLatin1Char('/')) ? dir : QLatin1Char('/') + dir);
    }
    emit completeChanged();
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    // A path that is already in the tree needs no request, so a lookup still pending from earlier
    // keystrokes is cancelled.
    if (selectByPath(text)) {
        _listingDelayTimer.stop();
        return;
    }
    // Without a current item the page is incomplete, so the wizard cannot go on with the
    // previously selected folder while a different path is in the field.
    _ui.folderTreeWidget->setCurrentItem(nullptr);
    _listingDelayTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _ui.folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path = path.mid(1);
    LsColJob *job = runLsColJob(path);
    // Only the listed folder's own subfolders: encrypted flags of this one are not recorded.
    disconnect(job, nullptr, this, nullptr);
    // The disconnect removed all three connections made by runLsColJob(), so the error handler has
    // to be connected again. The subfolders now go to slotTypedPathFound(), which updates the tree
    // itself before it selects.
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    // The items have to exist before they can be selected. The field is read again at this point,
    // so text typed since the request was sent is what gets matched.
    slotUpdateDirectories(subpaths);
    selectByPath(_ui.folderEntry->text());
}

// Returns a job that is already started and is parented to this page. A caller that wants other
// connections must change them right away, before the answer is delivered.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto job = new LsColJob(_account, path, this);
    QList<QByteArray> props { "resourcetype" };
    // The property is requested just from servers that announce client-side encryption. Otherwise
    // no folder is recorded as encrypted and the filter lets all entries through.
    if (_account->capabilities().clientSideEncryptionAvailable())
        props << QByteArray(twNamespaceUri) + ":is-encrypted";
    job->setProperties(props);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// More than a query: it stores the chosen path on the wizard and refreshes the warning. It needs a
// current item but does not refuse overlaps with existing sync folders; those produce warnings and
// the page still counts as complete.
bool FolderWizardRemotePath::isComplete() const
{
    QTreeWidgetItem *current = _ui.folderTreeWidget->currentItem();
    if (!current)
        return false;
    QString dir = current->data(0, Qt::UserRole).toString();
    if (!dir.startsWith(QLatin1Char('/')))
        dir.prepend(QLatin1Char('/'));
    // The property has a leading slash, so "Photos" is stored as "/Photos" and the root stays "/".
    // The selective sync page reads it when it is opened.
    wizard()->setProperty("targetPath", dir);

    QStringList warnings;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (!folder->accountState() || folder->accountState()->account() != _account)
            continue;
        const QString cur = folder->remotePathTrailingSlash();
        // cleanPath() drops the trailing slash, so "/Photos" and "/Photos/" count as the same
        // folder.
        if (QDir::cleanPath(dir) == QDir::cleanPath(cur)) {
            warnings.append(tr("This folder is already being synced."));
        } else if (dir.startsWith(cur)) {
            // The existing path ends with a slash, so "/Photos/" is a parent of "/Photos/2020" but
            // not of "/Photos2".
            warnings.append(tr("You are already syncing <i>%1</i>, which is a parent folder of <i>%2</i>.")
                                .arg(Utility::escape(cur), Utility::escape(dir)));
        } else if (cur.startsWith(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'))) {
            // The slash added to the chosen path does the same in the other direction: "/Photo"
            // does not match "/Photos/". The root already ends with one, so the account's other
            // synced folders lie below it.
            warnings.append(tr("You are already syncing <i>%1</i>, which is a subfolder of <i>%2</i>.")
                                .arg(Utility::escape(cur), Utility::escape(dir)));
        }
    }
    // With no warnings the text is empty and the frame is hidden.
    showWarn(formatWarnings(warnings));
    return true;
}

// Const because isComplete() calls it. The message is taken as HTML, so callers escape names and
// server texts before passing them in.
void FolderWizardRemotePath::showWarn(const QString &message) const
{
    if (message.isEmpty()) {
        _ui.warnFrame->hide();
    } else {
        _ui.warnFrame->show();
        _ui.warnLabel->setText(message);
    }
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    // Entering the page forward reloads the tree, so an earlier selection is not kept.
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

} // namespace FHC
