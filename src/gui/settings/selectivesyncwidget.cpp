/*
 * Shows the folders of a server path as a tree of check boxes and turns the boxes into a black
 * list. setFolderInfo() starts the first listing; expanding an item lists one level more, and both
 * answers arrive in slotUpdateDirectories(), which merges them into the same tree. Item paths are
 * relative to the listed folder and stored without a trailing slash, while black-list entries made
 * from them end in one. Folders that were never listed keep their entries from the previous black
 * list. _insertingItems separates changes made by the merge from clicks of the user.
 */
#include "settings/selectivesyncwidget.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "folders/folderman.h"
#include "network/davnamespaces.h"
#include "network/jobs/lscoljob.h"
#include "settings/selectivesynctreeviewitem.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QNetworkReply>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace FHC {

namespace {
    // Joins namespace and name with a colon, the form in which setProperties() is given a property
    // outside the default namespace.
    QByteArray listedProperty(const char *namespaceUri, const char *name)
    {
        return QByteArray(namespaceUri) + ':' + name;
    }

    /// Whether `entry` lies in the folder `path` (no trailing "/"; empty: the listed folder).
    bool belongsTo(const QString &entry, const QString &path)
    {
        return path.isEmpty() || entry.startsWith(path + QLatin1Char('/'));
    }
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _serverAccount(account)
    , _tree(new QTreeWidget(this))
{
    // A child of the tree rather than part of the layout, so it floats over the empty tree and has
    // to be placed and sized by hand.
    _statusLabel = new QLabel(tr("Loading …"), _tree);

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto header = new QLabel(this);
    header->setText(tr("Deselect remote folders you do not wish to synchronize."));
    header->setWordWrap(true);
    layout->addWidget(header);

    layout->addWidget(_tree);
    _tree->setSortingEnabled(true);
    _tree->sortByColumn(0, Qt::AscendingOrder);
    _tree->setColumnCount(2);
    _tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _tree->header()->setStretchLastSection(true);
    _tree->headerItem()->setText(0, tr("Name"));
    _tree->headerItem()->setText(1, tr("Size"));
    connect(_tree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_tree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);

    ConfigFile::setupDefaultExcludeFilePaths(_excludes);
    _excludes.reloadExcludeFiles();
}

QSize SelectiveSyncWidget::sizeHint() const
{
    // At least 600 by 600, and larger if the layout asks for it.
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

// Drops one leading slash: "/Photos" becomes "Photos" and "/" becomes empty, which stands for the
// server root. The list has to be in place before the refresh, because new items take their check
// state from it.
void SelectiveSyncWidget::setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _listedPath = folderPath;
    if (_listedPath.startsWith(QLatin1Char('/')))
        _listedPath.remove(0, 1);
    _rootLabel = rootName;
    _previousBlackList = oldBlackList;
    refreshFolders();
}

void SelectiveSyncWidget::dropListings()
{
    // A listing of an earlier folder or refresh must not merge into this tree.
    for (LsColJob *job : findChildren<LsColJob *>(QString(), Qt::FindDirectChildrenOnly)) {
        // deleteLater() acts only once control is back in the event loop. Disconnecting at once
        // keeps an answer from arriving in between.
        job->disconnect(this);
        job->deleteLater();
    }
}

// Starts over: pending listings and encrypted paths go first, then the new job starts and the tree
// is emptied. The empty tree is what makes slotUpdateDirectories() create a new root.
void SelectiveSyncWidget::refreshFolders()
{
    dropListings();
    _encryptedFolderPaths.clear();

    // This widget is the job's parent, which is how dropListings() finds it later.
    auto job = new LsColJob(_serverAccount, _listedPath, this);
    QList<QByteArray> props { "resourcetype", listedProperty(fhNamespaceUri, "size") };
    if (_serverAccount->capabilities().clientSideEncryptionAvailable())
        props.append(listedProperty(twNamespaceUri, "is-encrypted"));
    job->setProperties(props);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    // The collected paths decide which entries slotUpdateDirectories() leaves out, so both slots
    // listen to the same job.
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    _tree->clear();
    _statusLabel->setText(tr("Loading …"));
    _statusLabel->adjustSize();
    _statusLabel->show();
    _statusLabel->move(10, _tree->header()->height() + 10);
}

QString SelectiveSyncWidget::davRootPath() const
{
    // Fully decoded, so a space in the path is a space and not "%20".
    QString path = _serverAccount->davUrl().path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// The start of each entry below the listed folder, always ending in a slash: the root "/dav/u/"
// and the folder "Photos" give "/dav/u/Photos/", and with no folder the root itself is returned.
QString SelectiveSyncWidget::listingPrefix() const
{
    QString prefix = davRootPath() + _listedPath;
    if (!_listedPath.isEmpty())
        prefix += QLatin1Char('/');
    return prefix;
}

void SelectiveSyncWidget::showStatus(const QString &text)
{
    _statusLabel->setText(text);
    _statusLabel->resize(_statusLabel->sizeHint());
    _statusLabel->show();
}

// Merges a listing into the tree, be it the first one or that of an expanded item. Both use the
// prefix of the listed folder, so an entry from a deeper level finds its place by its path alone.
void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    // Null if the slot was not called by a listing job; sizes are then unknown.
    auto job = qobject_cast<LsColJob *>(sender());
    // Setting a check state below emits itemChanged(). While this is true slotItemChanged()
    // ignores it, and the old value returns on every way out, including the early one.
    QScopedValueRollback<bool> inserting(_insertingItems, true);

    QTreeWidgetItem *root = _tree->topLevelItem(0);
    const QString prefix = listingPrefix();
    const bool excludeHidden = FolderMan::instance() && FolderMan::instance()->ignoreHiddenFiles();

    list.erase(std::remove_if(list.begin(), list.end(),
                   [&](const QString &entry) { return _excludes.isExcluded(entry, prefix, excludeHidden); }),
        list.end());

    auto relative = [&prefix](const QString &entry) {
        // A null string marks an entry outside the listed folder, an empty one the listed folder
        // itself.
        return entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
    };

    // "/" stood for everything: from now on it names the top-level folders.
    if (_previousBlackList == QStringList { QStringLiteral("/") }) {
        _previousBlackList.clear();
        for (const QString &entry : qAsConst(list)) {
            const QString path = relative(entry);
            if (!path.isEmpty())
                _previousBlackList.append(path);
        }
    }

    // One entry or none counts as no subfolders. No root is made, so createBlackList() stays empty
    // and estimatedSize() gives -1.
    if (!root && list.size() <= 1) {
        showStatus(tr("No subfolders currently on the server."));
        return;
    }
    _statusLabel->hide();

    if (!root) {
        root = new SelectiveSyncTreeViewItem(_tree);
        root->setText(0, _rootLabel);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // The empty path keeps slotItemExpanded() from listing the root a second time.
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        if (job) {
            // The size may be filed under the path with or without its trailing slash, so both are
            // tried. A negative size is unknown and leaves the column blank.
            const ExtraFolderInfo info = job->_extraInfoByPath.value(prefix, job->_extraInfoByPath.value(prefix.chopped(1)));
            if (info.size >= 0) {
                root->setText(1, Utility::octetsToString(info.size));
                root->setData(1, Qt::UserRole, info.size);
            }
        }
    }

    Utility::sortFilenames(list);
    for (const QString &entry : qAsConst(list)) {
        const qint64 size = job && job->_extraInfoByPath.contains(entry) ? job->_extraInfoByPath.value(entry).size : -1;
        QString path = relative(entry);
        if (path.isNull())
            continue;

        // Below an encrypted folder the names are the server's mangled ones.
        const bool insideEncrypted = std::any_of(_encryptedFolderPaths.cbegin(), _encryptedFolderPaths.cend(),
            [&path](const QString &encrypted) { return encrypted.size() < path.size() && path.startsWith(encrypted); });
        // The encrypted folder itself stays, since only longer paths count as inside. With
        // "Vault/" encrypted, "Vault/" is shown and "Vault/x/" is skipped.
        if (insideEncrypted)
            continue;

        QStringList trail = path.split(QLatin1Char('/'));
        // "Photos/2020/" splits into "Photos", "2020" and an empty part, which is dropped. For the
        // listed folder's own entry nothing is left, and it is skipped.
        if (!trail.isEmpty() && trail.last().isEmpty())
            trail.removeLast();
        if (trail.isEmpty())
            continue;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        recursiveInsert(root, trail, path, size);
    }

    // slotItemChanged() is switched off during the merge, so the root's partial state is worked
    // out here. One child that is not fully checked is enough.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    root->setExpanded(true);
}

// Goes down one name per call, reusing an item of that name or creating it, and records the path
// when no names are left. For "Photos/2020/" it finds "Photos" and adds "2020" beneath it. Listing
// a folder again therefore creates no duplicates and keeps the user's check marks.
void SelectiveSyncWidget::recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, QString path, qint64 size)
{
    if (pathTrail.isEmpty()) {
        // Stored without the slash; createBlackList() puts it back.
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        parent->setToolTip(0, path);
        parent->setData(0, Qt::UserRole, path);
        return;
    }

    QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(0) == pathTrail.first()) {
            item = parent->child(i);
            break;
        }
    }

    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        // Below a checked or partly checked parent a new item is checked unless the previous black
        // list says otherwise. With "Photos/2020/" on that list, "Photos/" becomes partly checked,
        // "Photos/2020/" unchecked and "Music/" checked.
        if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            for (const QString &entry : qAsConst(_previousBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                // No break here, since a later entry may match exactly and uncheck the item. The
                // slash that ends the path keeps "Photo/" from matching "Photos/2020/".
                if (entry.startsWith(path))
                    item->setCheckState(0, Qt::PartiallyChecked);
            }
        } else {
            // Below an unchecked parent everything is excluded already.
            item->setCheckState(0, Qt::Unchecked);
        }
        item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
        item->setText(0, pathTrail.first());
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        // Shows the expand arrow before any children are known; expanding is what loads them.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }

    pathTrail.removeFirst();
    recursiveInsert(item, pathTrail, path, size);
}

// Lists one level below the item. The stored path is relative, so the listed folder goes in front:
// "2020" within "Photos" is requested as "Photos/2020".
void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty())
        return;
    if (!_listedPath.isEmpty())
        dir = _listedPath + QLatin1Char('/') + dir;
    auto job = new LsColJob(_serverAccount, dir, this);
    job->setProperties({ "resourcetype", listedProperty(fhNamespaceUri, "size") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    // Column 1 holds sizes, and changes made by a running merge already carry their final state.
    if (column != 0 || _insertingItems)
        return;

    // Each change re-enters this slot, so it spreads through the loaded tree.
    if (item->checkState(0) == Qt::Checked) {
        // Upwards: the parent becomes checked once all its children are, and partly checked if it
        // was unchecked before. If x is checked and y was the last one missing, checking y checks
        // the parent, whose own pass then looks one level higher.
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        // Downwards: only children in another state are set, which is what ends the recursion.
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked)
                item->child(i)->setCheckState(0, Qt::Checked);
        }
    }

    if (item->checkState(0) == Qt::Unchecked) {
        QTreeWidgetItem *parent = item->parent();
        // A checked parent becomes partly checked and stays so even when its last child is
        // unchecked. Only a change to the parent itself excludes it as a whole.
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked)
                item->child(i)->setCheckState(0, Qt::Unchecked);
        }
        // The root never stays unchecked: that would be no folder at all.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }

    // The state is read afresh, because the steps above may have changed it. A partial state moves
    // upwards only and leaves the children alone.
    if (item->checkState(0) == Qt::PartiallyChecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    // A folder that is not on the server has no subfolders to offer, so this is shown as an
    // ordinary empty result.
    if (reply->error() == QNetworkReply::ContentNotFoundError)
        showStatus(tr("No subfolders currently on the server."));
    else
        showStatus(tr("An error occurred while loading the list of sub folders."));
}

// Collects encrypted folders relative to the listed one. With the root "/dav/u/" and the folder
// "Photos" listed, "/dav/u/Photos/Vault" is kept as "Vault/".
void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    const auto it = properties.find(QStringLiteral("is-encrypted"));
    if (it == properties.cend() || *it != QLatin1String("1"))
        return;
    const QString davRoot = davRootPath();
    if (!path.startsWith(davRoot))
        return;
    // Kept on the base of the entries they are compared with: the listed folder.
    QString relative = path.mid(davRoot.size());
    if (!_listedPath.isEmpty()) {
        if (!relative.startsWith(_listedPath + QLatin1Char('/')))
            return;
        relative = relative.mid(_listedPath.size() + 1);
    }
    // The closing slash keeps "Vault2/" from counting as inside "Vault/".
    _encryptedFolderPaths.append(relative + QLatin1Char('/'));
}

// Without an argument it covers the whole tree, then calls itself for each child. If "Photos" is
// partly checked with "2020" unchecked, and "Music" is unchecked, the result is "Photos/2020/" and
// "Music/".
QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _tree->topLevelItem(0);
    if (!root)
        return {};

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        // One entry stands for the whole subtree, so the children are not visited.
        return { root->data(0, Qt::UserRole).toString() + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root->childCount() > 0) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
    } else {
        // Never listed: what was excluded below it stays excluded.
        const QString path = root->data(0, Qt::UserRole).toString();
        // For the path "Photos" the old entry "Photos/2020/" is kept, while "Photos2/" belongs to
        // another folder and is left out.
        for (const QString &entry : _previousBlackList) {
            if (belongsTo(entry, path))
                result.append(entry);
        }
    }
    return result;
}

// Adds up what the check marks select, in bytes, or gives -1 if that cannot be told. Unchecked
// items count 0 and checked ones their stored size: a partly checked folder with 300 checked and
// 200 unchecked gives 300.
qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!root)
        root = _tree->topLevelItem(0);
    if (!root)
        return -1;

    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }

    // Partly checked but never listed: which share of its size is selected is unknown.
    if (root->childCount() == 0)
        return -1;
    qint64 result = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const qint64 size = estimatedSize(root->child(i));
        // One unknown part makes the whole sum unknown, so the negative value goes straight up to
        // the caller.
        if (size < 0)
            return size;
        result += size;
    }
    return result;
}

} // namespace FHC
