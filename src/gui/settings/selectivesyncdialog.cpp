/*
 * Puts the selective-sync tree into a dialog and, when it edits an existing folder, carries the
 * choice into that folder's journal. accept() stores the new black list, stops a running sync,
 * schedules the changed paths for discovery and queues the folder. A failure to read or store the
 * list leaves the dialog open with nothing scheduled. Without a folder, accept() merely closes and
 * the caller fetches the result.
 */
#include "settings/selectivesyncdialog.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "settings/selectivesyncwidget.h"

#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace FHC {

Q_LOGGING_CATEGORY(lcSelectiveSync, "tidewell.gui.selectivesync", QtInfoMsg)

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
    , _folder(folder)
    , _targetFolder(folder)
{
    init(account);
    bool ok = false;
    const QStringList blackList = _targetFolder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // A list that could not be read must not be replaced by one built without it, so OK is
    // disabled and the tree stays unfilled.
    if (ok)
        _syncWidget->setFolderInfo(_targetFolder->remotePath(), _targetFolder->alias(), blackList);
    else
        _acceptButton->setEnabled(false);
    // The dialog goes with its folder.
    connect(_targetFolder, &QObject::destroyed, this, &QObject::deleteLater);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
    QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
{
    // _targetFolder stays null here, which tells accept() that there is no journal to write. The
    // path doubles as the label of the tree's root.
    init(account);
    _syncWidget->setFolderInfo(folder, folder, blacklist);
}

// Shared by both constructors; it creates the widget and the OK button, so it must run before
// either is used.
void SelectiveSyncDialog::init(const AccountPtr &account)
{
    setWindowTitle(tr("Choose What to Sync"));
    auto layout = new QVBoxLayout(this);
    _syncWidget = new SelectiveSyncWidget(account, this);
    layout->addWidget(_syncWidget);
    auto buttonBox = new QDialogButtonBox(Qt::Horizontal);
    _acceptButton = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(_acceptButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(cancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
    // Tall enough for a tree of several levels to be read without scrolling at once.
    setMinimumSize(480, 420);
}

void SelectiveSyncDialog::accept()
{
    // _targetFolder only tells which kind of dialog this is. The work goes through _folder, a
    // QPointer that turns null once the folder is deleted.
    if (_targetFolder) {
        if (!_folder)
            return;
        SyncJournalDb *journal = _folder->journal();
        bool ok = false;
        const QStringList oldList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok)
            return;
        const QSet<QString> oldSet(oldList.cbegin(), oldList.cend());
        const QStringList blackList = _syncWidget->createBlackList();
        if (!journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)) {
            qCWarning(lcSelectiveSync) << "Could not store the selective-sync list of" << _folder->alias();
            return;
        }

        // A running sync began with the old list, so it is stopped once the new one is stored.
        if (_folder->isBusy())
            _folder->slotTerminateSync();

        const QSet<QString> newSet(blackList.cbegin(), blackList.cend());
        // Paths in exactly one of the lists: old {A/, B/} and new {B/, C/} give {A/, C/}. B/ stays
        // excluded and needs no new discovery.
        const QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        for (const QString &path : changes) {
            journal->schedulePathForRemoteDiscovery(path.toUtf8());
            _folder->schedulePathForLocalDiscovery(path);
        }
        if (FolderMan::instance())
            FolderMan::instance()->scheduleFolder(_folder);
    }
    QDialog::accept();
}

QStringList SelectiveSyncDialog::createBlackList() const
{
    return _syncWidget->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _syncWidget->oldBlackList();
}

// Negative when the size cannot be told, as the widget reports it.
qint64 SelectiveSyncDialog::estimatedSize()
{
    return _syncWidget->estimatedSize();
}

} // namespace FHC
