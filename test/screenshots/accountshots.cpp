// The account page of the settings window and the windows it opens.

#include "screenshots/accountshots.h"

#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "engine/syncenginetypes.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "screenshots/settingsshots.h"
#include "screenshots/shooter.h"
#include "screenshots/shotfolder.h"
#include "server/testserver.h"
#include "settings/accountsettings.h"
#include "settings/foldercreationdialog.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "settings/folderwizard.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"
#include "settings/selectivesyncwidget.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

using namespace FHC;

namespace {


/// Waits until the animations below `widget` have run to their end and the
/// layout they changed is settled.
void waitForAnimations(QWidget *widget)
{
    // Only animations already running at the call are collected; one that starts later is not
    // waited for. They are held by QPointer because events run during the waits below, and an
    // animation set to delete itself when it stops would leave a plain pointer dangling.
    QList<QPointer<QAbstractAnimation>> running;
    for (QAbstractAnimation *animation : widget->findChildren<QAbstractAnimation *>()) {
        if (animation->state() == QAbstractAnimation::Running)
            running.append(animation);
    }
    for (const QPointer<QAbstractAnimation> &animation : qAsConst(running)) {
        // An earlier wait may have outlasted this animation. Its finished signal would then have
        // been missed, and the loop below would sit out the full timeout.
        if (!animation || animation->state() != QAbstractAnimation::Running)
            continue;
        QEventLoop loop;
        // Three things can end the wait: the animation finishes, it is destroyed without
        // finishing, or five seconds pass, as with an animation that loops for ever. The timeout
        // counts for each animation separately, so several endless ones add up.
        QObject::connect(animation, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
        QObject::connect(animation, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Layout changes are posted as events. Delivering them here means the caller's picture shows
    // the final geometry and not the one before the last animation step.
    QCoreApplication::sendPostedEvents();
}

/// A page of the account, shown, with its tree filled.
AccountSettings *openPage(AccountState *state)
{
    // The page deletes itself when closed, so whoever opens one ends it with close() and must not
    // use the pointer afterwards.
    auto page = new AccountSettings(state);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(QStringLiteral("Account"));
    page->resize(680, 560);
    // The LL suffixes make the products 64-bit: 10,000,000,000 and 3,210,000,000 are both beyond
    // the 2,147,483,647 a 32-bit int can hold.
    page->slotUpdateQuota(10LL * 1000 * 1000 * 1000, 3210LL * 1000 * 1000);
    page->show();
    return page;
}

/// The outcome of a run whose uploads the server refused for want of space, as the folder records it.
void showRefusedUploads(Folder *folder, FolderMan &folderMan)
{
    // The calls follow the order of a run: prepare, one completed item per refused file, the
    // errors of the run as a whole, then the final state and its signal. No request is sent for
    // any of it.
    folder->prepareToSync();
    for (const char *path : { "Reports/2024/Quarterly summary, final version for the board.odt",
             "Reports/2024/Budget plan with every department's comments merged.ods",
             "Holiday/Lake Annecy, the morning we arrived (panorama, full size).jpg" }) {
        auto item = SyncFileItemPtr::create();
        item->_file = QString::fromUtf8(path);
        item->_originalFile = item->_file;
        item->_instruction = TREELAY_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_status = SyncFileItem::NormalError;
        item->_httpErrorCode = 507;
        // QFileInfo only splits the text here, so the file need not exist. "Reports/2024/Budget
        // plan….ods" gives "Reports/2024", and the message reads "Insufficient space in
        // /Documents/Reports/2024".
        item->_errorString = QStringLiteral("Insufficient space in /Documents/%1").arg(QFileInfo(item->_file).path());
        // The slot is called by name through the meta-object, so renaming it or changing its
        // parameter types still compiles and fails only at run time. The type in Q_ARG has to be
        // spelled as in the slot's signature, namespace included.
        QMetaObject::invokeMethod(folder, "slotItemCompleted", Q_ARG(FHC::SyncFileItemPtr, item));
    }
    QMetaObject::invokeMethod(folder, "slotSyncError",
        Q_ARG(QString, QStringLiteral("There is insufficient space available on the server for some uploads.")),
        Q_ARG(FHC::ErrorCategory, ErrorCategory::InsufficientServerSpace));
    QMetaObject::invokeMethod(folder, "slotSyncError",
        Q_ARG(QString, QStringLiteral("In 2 minute(s) the refused uploads are tried again; \"Force sync now\" tries them at once.")),
        Q_ARG(FHC::ErrorCategory, ErrorCategory::GeneralError));
    // The state is set after the errors, and the signal is emitted by hand, so that listeners of
    // the folder manager learn of a result no real run produced.
    folder->setSyncState(SyncResult::Error);
    emit folderMan.folderSyncStateChange(folder);
}

} // namespace

// Runs in phases that depend on each other. While a gate holds the uploads, Photos stays in
// progress for the first two loops; the gate is then released, Documents gets made-up errors with
// syncing switched off, and Projects goes through refusal and recovery. Syncing is switched on
// again and the standard palette restored before returning.
QStringList shootAccountPage(Shooter &shooter, TestServer::Server &server, AccountState *state, FolderMan &folderMan, const QString &localRoot)
{
    QStringList failed;
    const QString user = QStringLiteral("alice");
    // "Holiday <2024> & more" has characters that rich text would take for markup, so a label that
    // fails to escape them shows up in the pictures.
    for (const char *dir : { "/Photos/2023", "/Photos/2024", "/Photos/Raw", "/Photos/Holiday <2024> & more", "/Music/Albums" })
        server.createDirectory(user, QLatin1String(dir));
    server.setQuota(user, 10LL * 1000 * 1000 * 1000);
    // The Network page's shot left bandwidth limits behind; Photos must reach its uploads quickly.
    ConfigFile cfg;
    cfg.setUseUploadLimit(0);
    cfg.setUseDownloadLimit(0);

    // Photos: syncing, its uploads held so the progress stays on screen.
    const FolderDefinition photos = shotFolder(QStringLiteral("photos"), localRoot + QStringLiteral("/Photos"), QStringLiteral("/Photos"));
    // Six files of growing size, from IMG_1001.jpg with 204,800 bytes to IMG_1006.jpg with
    // 1,228,800. They are written before the folder is started, so its first run finds them as
    // uploads.
    for (int i = 1; i <= 6; ++i) {
        QFile file(photos.localPath + QStringLiteral("IMG_%1.jpg").arg(1000 + i));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(200 * 1024 * i, 'p'));
    }
    Folder *photosFolder = folderMan.addFolder(state, photos);
    // Music: its local folder is gone, so it shows an error.
    const FolderDefinition music = shotFolder(QStringLiteral("music"), localRoot + QStringLiteral("/Music"), QStringLiteral("/Music"));
    Folder *musicFolder = folderMan.addFolder(state, music);
    // The directory goes only after the folder was added, so it is the run started next that meets
    // the missing path.
    QDir(music.localPath).removeRecursively();
    if (musicFolder)
        musicFolder->startSync();
    // The gate has to stand before Photos starts, or its uploads could pass through. The pattern
    // matches every path, so a PUT from any other folder would be held as well.
    const int gate = server.addGate("PUT", QStringLiteral(".*"));
    if (photosFolder) {
        photosFolder->startSync();
        waitFor([&] { return server.heldRequests(gate) > 0; });
    }

    // Photos uploading, Music failed: both palettes of the page, its tree
    // and its menu are shot before anything else can re-sync the folders.
    const auto syncStatesHeld = [&] {
        // A folder that could not be added counts as Undefined, which satisfies neither accepted
        // state. The condition then never holds, and the wait below ends by its time limit.
        const SyncResult::Status music = musicFolder ? musicFolder->syncResult().status() : SyncResult::Undefined;
        return photosFolder && photosFolder->isSyncRunning() && server.heldRequests(gate) > 0
            && (music == SyncResult::Error || music == SyncResult::SetupError);
    };
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");

        // The condition is tested again after the wait, since the wait may also have run out of
        // time. A state that was not reached is reported on stderr, but the shots are still taken,
        // so the message helps to explain an odd picture.
        waitFor(syncStatesHeld);
        if (!syncStatesHeld()) {
            std::fprintf(stderr, "account-page%s: Photos running %d with %d uploads held, Music in state %d\n", qPrintable(suffix),
                photosFolder && photosFolder->isSyncRunning(), server.heldRequests(gate), musicFolder ? int(musicFolder->syncResult().status()) : -1);
        }
        // The first callable opens the window and the second dismisses it. A failure is recorded
        // without the palette suffix, so a shot that fails both light and dark appears twice in
        // the result.
        if (!shooter.shoot<AccountSettings>(QStringLiteral("account-page") + suffix, [&] {
                AccountSettings *page = openPage(state);
                // One upload finishes while the page looks: the progress shows.
                server.releaseOne(gate);
                // An empty path asks the model for the folder's own row. One held request is let
                // go after the page is open, so the progress it causes arrives while the page can
                // show it; the two passes use up two requests between them.
                waitFor([&] {
                    const QModelIndex row = page->model()->indexForPath(photosFolder, QString());
                    return !row.data(FolderStatusModel::OverallStatusTextRole).toString().isEmpty();
                });
            },
                [](AccountSettings *page) { page->close(); }))
            failed.append(QStringLiteral("account-page"));

        if (!shooter.shoot<AccountSettings>(QStringLiteral("account-tree") + suffix, [&] {
                // The pending list is stored before the page is opened. Its entries are relative
                // to the folder and end in a slash, matching two of the directories created on the
                // server above.
                if (photosFolder)
                    photosFolder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList,
                        { QStringLiteral("Raw/"), QStringLiteral("Holiday <2024> & more/") });
                AccountSettings *page = openPage(state);
                FolderStatusModel *model = page->model();
                const QModelIndex row = model->indexForPath(photosFolder, QString());
                // Expanding the row makes its children load, which takes a round trip to the
                // server. The check state can be set only once the index for "2024" is valid.
                page->folderList()->expand(row);
                waitFor([&] { return model->indexForPath(photosFolder, QStringLiteral("2024")).isValid(); });
                // The change stays in the model and is never applied; the page is closed with it
                // pending. The refresh called next by name lets the page react to it.
                model->setData(model->indexForPath(photosFolder, QStringLiteral("2024")), Qt::Unchecked, Qt::CheckStateRole);
                QMetaObject::invokeMethod(page, "refreshSelectiveSyncStatus");
                waitForAnimations(page); // the apply bar slides in
            }, [](AccountSettings *page) { page->close(); }))
            failed.append(QStringLiteral("account-tree"));
        // Emptied again so that the folder menu's page and the following pass do not start with
        // the two pending entries.
        if (photosFolder)
            photosFolder->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});

        if (!shooter.shoot<QMenu>(QStringLiteral("folder-menu") + suffix, [&] {
                AccountSettings *page = openPage(state);
                // The menu is placed by the global position of the folder's row, so a fixed page
                // position also fixes where the menu opens.
                page->move(40, 40);
                const QModelIndex row = page->model()->indexForPath(photosFolder, QString());
                // popup() returns at once, where exec() would hold control inside this callable
                // until the menu closed.
                if (QMenu *menu = page->createFolderMenu(row))
                    menu->popup(page->folderList()->viewport()->mapToGlobal(page->folderList()->visualRect(row).center()));
            }, [](QMenu *menu) {
                // Only the menu is handed over here, so the page behind it is found through the
                // menu's parent. It is looked up before close(), after which the menu may no
                // longer be usable.
                QWidget *page = menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
                menu->close();
                if (page)
                    page->close();
            }))
            failed.append(QStringLiteral("folder-menu"));
    }

    // The upload gate is still closed during this loop. Each shot that alters the account's state
    // or capabilities puts the former value back, because the wizard shots use the same account.
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");

        const AccountState::State connected = state->state();
        if (!shooter.shoot<AccountSettings>(QStringLiteral("account-signed-out") + suffix, [&] {
                // The state changes before the page is built, so the page starts out signed out.
                // The zero quota then replaces the figures openPage() filled in.
                state->setState(AccountState::SignedOut);
                openPage(state)->slotUpdateQuota(0, 0);
            }, [](AccountSettings *page) { page->close(); }))
            failed.append(QStringLiteral("account-signed-out"));
        state->setState(connected);

        const QVariantMap e2e { { QStringLiteral("end-to-end-encryption"),
            QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("1.2") } } } };
        // The former capabilities are kept here and put back through raw(), since the setter takes
        // the plain map.
        const Capabilities before = state->account()->capabilities();
        if (!shooter.shoot<AccountSettings>(QStringLiteral("account-encryption-banner") + suffix, [&] {
                state->account()->setCapabilities(e2e);
                openPage(state);
            }, [](AccountSettings *page) { page->close(); }))
            failed.append(QStringLiteral("account-encryption-banner"));
        state->account()->setCapabilities(before.raw());

        const char *pages[] = { "folder-wizard-local", "folder-wizard-remote", "folder-wizard-selective" };
        // Every step builds a new wizard and walks it from the first page, stopping at page
        // `step`: 0 stays on the local path, 1 ends on the remote tree, 2 goes on to the selective
        // sync page.
        for (int step = 0; step < 3; ++step) {
            if (!shooter.shoot<FolderWizard>(QLatin1String(pages[step]) + suffix, [&] {
                    auto wizard = new FolderWizard(state->account());
                    wizard->setAttribute(Qt::WA_DeleteOnClose);
                    wizard->resize(620, 480);
                    wizard->show();
                    if (step == 0) {
                        // A folder inside a synced one: the warning shows.
                        wizard->localFolderPage()->localFolderLineEdit()->setText(photos.localPath + QStringLiteral("Inside"));
                        return;
                    }
                    // This path lies beside the synced folders and not inside one, unlike the path
                    // for step 0, so the wizard can move on to the next page.
                    wizard->localFolderPage()->localFolderLineEdit()->setText(localRoot + QStringLiteral("/New Sync"));
                    wizard->next();
                    FolderWizardRemotePath *remote = wizard->remoteFolderPage();
                    QTreeWidget *tree = remote->folderTree();
                    waitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 0; });
                    remote->folderEntry()->setText(QStringLiteral("/Photos"));
                    // setText() does not emit textEdited, so the slot for typed input is called by
                    // name. The listing delay is shortened first to keep the wait for the result
                    // brief.
                    remote->setListingDelay(10);
                    QMetaObject::invokeMethod(remote, "slotFolderEntryEdited", Q_ARG(QString, QStringLiteral("/Photos")));
                    // The slot's work ends with a current item in the tree. The lines below use
                    // that item without a check, so they depend on this wait having succeeded.
                    waitFor([&] { return tree->currentItem() != nullptr; });
                    tree->currentItem()->setExpanded(true);
                    waitFor([&] { return tree->currentItem()->childCount() > 0; });
                    if (step == 1)
                        return;
                    wizard->next();
                    QTreeWidget *selective = wizard->selectiveSyncPage()->selectiveSyncWidget()->tree();
                    waitFor([&] { return selective->topLevelItem(0) && selective->topLevelItem(0)->childCount() > 0; });
                    // Unchecking just the last child leaves the others ticked, so the page shows a
                    // mixed selection.
                    selective->topLevelItem(0)->child(selective->topLevelItem(0)->childCount() - 1)->setCheckState(0, Qt::Unchecked);
                }, [](FolderWizard *wizard) { wizard->reject(); }))
                failed.append(QLatin1String(pages[step]));
        }

        if (!shooter.shoot<FolderCreationDialog>(QStringLiteral("folder-creation") + suffix, [&] {
                // The directory is made beforehand so that the name typed below, "Raw", is already
                // taken when the dialog looks at it.
                QDir().mkpath(photos.localPath + QStringLiteral("Raw"));
                QString destination = photos.localPath;
                // Removes the trailing slash of the local path, so that "…/Photos/" is passed as
                // "…/Photos".
                destination.chop(1);
                auto dialog = new FolderCreationDialog(destination);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->findChild<QLineEdit *>(QStringLiteral("newFolderNameEdit"))->setText(QStringLiteral("Raw"));
                dialog->show();
            }, [](FolderCreationDialog *dialog) { dialog->reject(); }))
            failed.append(QStringLiteral("folder-creation"));
    }
    // Nothing needs held uploads from here on. Photos must be able to finish, because the wait
    // before the Projects scenes depends on it.
    server.releaseGate(gate);

    // Documents: long error lines keep the file they name and what went wrong.
    folderMan.setSyncEnabled(false);
    Folder *documentsFolder = folderMan.addFolder(state,
        shotFolder(QStringLiteral("documents"), localRoot + QStringLiteral("/Documents"), QStringLiteral("/Documents")));
    if (documentsFolder)
        showRefusedUploads(documentsFolder, folderMan);
    for (const bool dark : { false, true }) {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        // A folder that could not be added counts as a failed shot for each palette. The check
        // comes first, so the callable never runs with a null folder.
        if (!documentsFolder
            || !shooter.shoot<AccountSettings>(QStringLiteral("account-errors") + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")),
                [&] {
                    AccountSettings *page = openPage(state);
                    page->resize(680, 640);
                    page->folderList()->scrollTo(page->model()->indexForPath(documentsFolder, QString()));
                },
                [](AccountSettings *page) { page->close(); }))
            failed.append(QStringLiteral("account-errors"));
    }

    // Projects: a new folder the server refused for want of space, a second
    // and a third time, held back by the error blacklist: each run says so and
    // when it is tried again. Then, with room again, up on the server (the green check).
    server.createDirectory(user, QStringLiteral("/Projects"));
    Folder *projectsFolder = folderMan.addFolder(state,
        shotFolder(QStringLiteral("projects"), localRoot + QStringLiteral("/Projects"), QStringLiteral("/Projects")));
    // A null folder counts as idle. Up to 20 seconds are allowed for the released uploads, so that
    // runs of the earlier folders do not mix with those of Projects.
    waitFor([&] { return !(photosFolder && photosFolder->isSyncRunning()) && !(musicFolder && musicFolder->isSyncRunning()); }, 20000);
    // The value identifies the refusal for recoverShotFolder(), which lifts it. The -1 is never
    // passed on, since that call is guarded by the same null check.
    const int refusal = projectsFolder ? refuseShotFolder(projectsFolder, server, user) : -1;
    // The order matters, as each scene builds on the one before: the first shows what
    // refuseShotFolder() left behind, the second adds another refused run, and the third lets the
    // folder succeed.
    for (const char *scene : { "account-refused-second", "account-refused-third", "account-recovered" }) {
        if (projectsFolder && qstrcmp(scene, "account-refused-third") == 0)
            refuseShotFolderAgain(projectsFolder);
        if (projectsFolder && qstrcmp(scene, "account-recovered") == 0)
            recoverShotFolder(projectsFolder, server, refusal);
        // Only the recovered scene expects Success. Another state is written to stderr and the
        // shot is taken all the same.
        const SyncResult::Status expected = qstrcmp(scene, "account-recovered") == 0 ? SyncResult::Success : SyncResult::Error;
        if (projectsFolder && projectsFolder->syncResult().status() != expected)
            std::fprintf(stderr, "%s: Projects in state %d\n", scene, int(projectsFolder->syncResult().status()));
        for (const bool dark : { false, true }) {
            QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
            const QString name = QLatin1String(scene) + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            if (!projectsFolder
                || !shooter.shoot<AccountSettings>(name, [&] {
                       AccountSettings *page = openPage(state);
                       page->resize(680, 760);
                       page->folderList()->scrollTo(page->model()->indexForPath(projectsFolder, QString()));
                   },
                    [](AccountSettings *page) { page->close(); }))
                failed.append(QLatin1String(scene));
        }
    }

    // Undoes the switch made before Documents was added, and the last dark palette, so that the
    // shot groups that follow start from the usual settings.
    folderMan.setSyncEnabled(true);
    QApplication::setPalette(QApplication::style()->standardPalette());
    return failed;
}
