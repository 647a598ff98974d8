// Adding a folder through the wizard, the selective-sync apply bar and the big-folder notice.

#include "settings/accountsettings.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "prompt/prompter.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"

#include <QDir>
#include <QLabel>
#include <QLoggingCategory>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QUuid>

namespace FHC {

// Turns a finished folder wizard into a configured sync folder and keeps two bars of the page in
// step with selective sync. Syncing is disabled while the wizard is up, and its accepted, rejected
// and destroyed signals each lead to enabling it again. Check state changes in the tree slide the
// apply bar in or out, according to the model's pending changes. Undecided entries from the
// journals of this account's folders become links in the big-folder notice, and activating a link
// leads back to the matching tree row.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::slotAddFolder()
{
    FolderMan *folderMan = FolderMan::instance();
    // Has to come before the wizard opens. open() returns at once, so this slot can't enable
    // syncing again itself and leaves that to the wizard's signals.
    folderMan->setSyncEnabled(false, FolderMan::SyncDisabledReason::FolderWizard);
    auto folderWizard = new FolderWizard(_accountState->account(), this);
    // Closing deletes the wizard, which fires the destroyed handler below. That handler's context
    // is the folder manager, not this page, because the page may be going away itself and taking
    // the wizard, its child, along.
    folderWizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(folderWizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(folderWizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    // Whichever way the wizard goes (also with this page), syncing comes back.
    connect(folderWizard, &QObject::destroyed, folderMan, [folderMan] {
        folderMan->setSyncEnabled(true, FolderMan::SyncDisabledReason::FolderWizard);
    });
    folderWizard->open();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true, FolderMan::SyncDisabledReason::FolderWizard);
}

void AccountSettings::slotFolderWizardAccepted()
{
    // sender() is the wizard only while its signal is being delivered. A direct call gets null:
    // syncing is enabled, but no folder is added.
    auto folderWizard = qobject_cast<FolderWizard *>(sender());
    FolderMan *folderMan = FolderMan::instance();
    qCInfo(lcAccountSettings) << "Folder wizard completed";
    // Syncing comes back on every way out below.
    folderMan->setSyncEnabled(true, FolderMan::SyncDisabledReason::FolderWizard);
    if (!folderWizard)
        return;

    // The wizard's answers are looked up by string, so a name that doesn't match gives an empty
    // value here, not a compile error.
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(folderWizard->property("targetPath").toString());
    const bool useVirtualFiles = folderWizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    {
        QDir dir(definition.localPath);
        if (!dir.exists()) {
            qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
            // mkpath(".") creates the directory itself and any missing parents. If it fails, no
            // folder has been registered yet, so the slot can simply leave.
            if (!dir.mkpath(QStringLiteral("."))) {
                Prompter::instance()->askChoice(Prompter::warning(tr("Folder creation failed"),
                                                    tr("<p>Could not create local folder <i>%1</i>.</p>")
                                                        .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath)))),
                    this, [](int) {});
                return;
            }
        }
        FileSystem::setFolderMinimumPermissions(definition.localPath);
        Utility::setupFavLink(definition.localPath);
    }

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    if (folderMan->navigationPaneHelper()->showInExplorerNavigationPane())
        definition.navigationPaneClsid = QUuid::createUuid();

    const QStringList selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    Folder *folder = folderMan->addFolder(_accountState, definition);
    if (!folder)
        return;
    // Both tests count: virtual files may have been asked for while the best available mode is
    // Off, and then the root gets no online-only pin.
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    // The journal belongs to the new folder, so the wizard's choices can be stored only after
    // addFolder succeeded. They are written before the scheduling below, for the syncs it starts.
    folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, selectiveSyncBlackList);
    // The big folders the user saw in the wizard are accepted.
    folder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncAllowList, QStringList { QStringLiteral("/") });
    folderMan->scheduleAllFolders();
    emit folderChanged();
}

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &, const QVector<int> &roles)
{
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(topLeft);
    if (!info)
        return;
    // The label appears when a folder is unchecked while connected. Later changes don't hide it
    // again here; slotHideSelectiveSyncWidget does.
    const bool showWarning = _model->hasPendingChanges() && _accountState && _accountState->isConnected()
        && info->_checkState == Qt::Unchecked;
    if (showWarning)
        _ui->selectiveSyncLabel->show();

    const bool shouldBeVisible = _model->hasPendingChanges();
    // Read before the bar is shown below, because comparing old and new visibility decides whether
    // anything has to slide.
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);
    if (shouldBeVisible == wasVisible)
        return;

    const int hint = _ui->selectiveSyncStatus->sizeHint().height();
    // The animation has no start value and takes the current one, so opening must begin from a
    // limit of 0. With a size hint of 40 the limit then runs from 0 to 40.
    if (shouldBeVisible)
        _ui->selectiveSyncStatus->setMaximumHeight(0);
    auto anim = new QPropertyAnimation(_ui->selectiveSyncStatus, "maximumHeight", _ui->selectiveSyncStatus);
    anim->setEndValue(shouldBeVisible ? hint : 0);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    connect(anim, &QPropertyAnimation::finished, this, [this, shouldBeVisible] {
        // Left at the end value, the limit would cut off the bar when its content grows, for
        // instance once the warning label is shown.
        _ui->selectiveSyncStatus->setMaximumHeight(QWIDGETSIZE_MAX);
        if (!shouldBeVisible)
            _ui->selectiveSyncStatus->hide();
    });
}

void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

// Builds the notice anew on each call: hidden first, and shown again only if a folder of this
// account has undecided entries.
void AccountSettings::refreshSelectiveSyncStatus()
{
    _ui->bigFolderUi->setVisible(false);
    if (!FolderMan::instance())
        return;
    QString msg;
    int cnt = 0;
    for (Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList undecidedList = folder->journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok);
        for (QString it : undecidedList) {
            // The counter runs on across folders, so a comma also separates the last entry of one
            // folder from the first of the next.
            if (cnt++)
                msg += QLatin1String(", ");
            if (it.endsWith(QLatin1Char('/')))
                it.chop(1);
            // The names come from the server: shown as typed, never as markup.
            const QModelIndex theIndx = _model->indexForPath(folder, it);
            if (theIndx.isValid()) {
                // The two-argument arg() fills both places in one pass, so a name containing %2
                // stays intact. Path Photos in the folder with alias 3 gives the target
                // Photos?folder=3, which slotLinkActivated splits again.
                msg += QStringLiteral("<a href=\"%1?folder=%2\">%1</a>").arg(Utility::escape(it), Utility::escape(folder->alias()));
            } else {
                msg += Utility::escape(it);
            }
        }
    }
    if (msg.isEmpty())
        return;
    ConfigFile cfg;
    QString info = !cfg.confirmExternalStorage()
        ? tr("There are folders that were not synchronized because they are too big: ")
        : !cfg.newBigFolderSizeLimit().first
        ? tr("There are folders that were not synchronized because they are external storages: ")
        : tr("There are folders that were not synchronized because they are too big or external storages: ");
    _ui->selectiveSyncNotification->setText(info + msg);
    _ui->bigFolderUi->setVisible(true);
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    // The link's parts come HTML-escaped in the label; the label hands them back decoded.
    const QStringList parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2)
        return;
    QString myFolder = parts.at(0);
    const QString alias = parts.at(1);
    if (myFolder.endsWith(QLatin1Char('/')))
        myFolder.chop(1);
    Folder *folder = FolderMan::instance()->folder(alias);
    const QModelIndex folderIndx = _model->indexForPath(folder, QString());
    if (folderIndx.isValid() && !_ui->folderList->isExpanded(folderIndx))
        _ui->folderList->setExpanded(folderIndx, true);

    const QModelIndex indx = _model->indexForPath(folder, myFolder);
    if (!indx.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << myFolder;
        return;
    }
    // Opens the parents from the inside out: for A/B/C first B, then A, then the folder row. Under
    // a collapsed parent the row could not be scrolled into view.
    for (QModelIndex ancestor = indx.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!_ui->folderList->isExpanded(ancestor))
            _ui->folderList->setExpanded(ancestor, true);
    }
    _ui->folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    _ui->folderList->setCurrentIndex(indx);
    _ui->folderList->scrollTo(indx, QAbstractItemView::EnsureVisible);
}

} // namespace FHC
