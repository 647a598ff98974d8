/*
 * Assembles the pages for adding a sync folder and keeps them tall enough for word-wrapped text.
 * Layout requests from the local and remote pages, and resizes of the wizard, both end in setting
 * the unchanged title format again.
 */
#include "settings/folderwizard.h"

#include "config/theme.h"
#include "settings/folderwizardlocalpath.h"
#include "settings/folderwizardremotepath.h"
#include "settings/folderwizardselectivesync.h"

#include <QEvent>
#include <QTimer>

namespace FHC {

FolderWizard::FolderWizard(AccountPtr account, QWidget *parent)
    : QWizard(parent)
    , _localFolderPage(new FolderWizardLocalPath(account))
    , _selectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(PageLocalFolder, _localFolderPage);
    _localFolderPage->installEventFilter(this);
    if (!Theme::instance()->singleSyncFolder()) {
        _remoteFolderPage = new FolderWizardRemotePath(account);
        setPage(PageRemoteFolder, _remoteFolderPage);
        _remoteFolderPage->installEventFilter(this);
    }
    setPage(PageSelectiveSync, _selectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));
}

FolderWizard::~FolderWizard() = default;

// The relayout waits for the next event loop pass, so the page handles its own request first. The
// event is only observed, never consumed.
bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    // Word-wrapped warnings change the height a page needs; the wizard does
    // not follow that by itself, setting the title format lays it out again.
    if (event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    QWizardPage *page = currentPage();
    // A resize can arrive before any page is current.
    if (!page)
        return;
    // This is -1 for a page whose height does not depend on its width, so the test below fails. A
    // page 250 high that needs 300 gets a minimum height of 300.
    const int heightForWidth = page->heightForWidth(page->width());
    if (page->height() < heightForWidth) {
        page->setMinimumSize(page->minimumSizeHint().width(), heightForWidth);
        setTitleFormat(titleFormat());
    }
}

} // namespace FHC
