/*
 * Builds and drives the settings page of one account: connection label, storage bar, folder tree,
 * selective-sync bars and encryption banner. The constructor creates the widgets first, then
 * attaches model, delegate and event filters, and finally applies the current account state, since
 * the later steps use what the earlier ones made. After that signals drive the page: a state
 * change rewrites the label and decides whether the tree can be unfolded, a quota update refills
 * the storage bar, and the selective-sync buttons act on the folder model. The account state may
 * be null; the label then says that no connection is configured.
 */
#include "settings/accountsettings.h"

#include "accounts/accountmanager.h"
#include "common/utility.h"
#include "config/theme.h"
#include "creds/httpcredentialsgui.h"
#include "desktop/formbuilder.h"
#include "e2e/clientsideencryption.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "prompt/prompter.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusview.h"
#include "settings/tooltipupdater.h"
#include "wizard/sslbutton.h"

#include <KMessageWidget>

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace FHC {

Q_LOGGING_CATEGORY(lcAccountSettings, "tidewell.gui.account.settings", QtInfoMsg)

namespace {
    /// Turns the pointer into a hand over the clickable parts of a folder row.
    class MouseCursorChanger : public QObject
    {
    public:
        MouseCursorChanger(FolderStatusView *view, FolderStatusModel *model, QObject *parent)
            : QObject(parent)
            , folderList(view)
            , model(model)
        {
        }

        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::HoverMove) {
                // indexAt and visualRect work in viewport coordinates, so the pointer's global
                // position is mapped there; the event's own position refers to the view, not to
                // its viewport.
                const QPoint pos = folderList->viewport()->mapFromGlobal(QCursor::pos());
                const QModelIndex index = folderList->indexAt(pos);
                Qt::CursorShape shape = Qt::ArrowCursor;
                if (model->classify(index) == FolderStatusModel::FolderRow
                    && (FolderStatusDelegate::errorsListRect(folderList->visualRect(index)).contains(pos)
                        || FolderStatusDelegate::optionsButtonRect(folderList->visualRect(index), folderList->layoutDirection()).contains(pos))) {
                    shape = Qt::PointingHandCursor;
                }
                // Set on each move, also with the plain arrow, so the hand disappears once the
                // pointer leaves a clickable part.
                folderList->setCursor(shape);
            }
            // The event is only observed: the base class returns false, and the view still handles
            // it.
            return QObject::eventFilter(watched, event);
        }

        FolderStatusView *folderList;
        FolderStatusModel *model;
    };
}

// Creates the widgets and stores them in _ui, stacked in one grid: status, encryption message,
// storage, folder list, selective-sync bar and big-folder notice take rows 0 to 5. It makes no
// connections. It has to run before the other methods, which use the _ui pointers without testing
// them. Some texts set at the end, such as the connection and storage labels, are placeholders
// until the first update.
void AccountSettings::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("FHC__AccountSettings"));
    resize(588, 557);
    setWindowTitle(QStringLiteral("Form"));
    auto grid = makeNamed<QGridLayout>("gridLayout", this);

    _ui->accountStatus = makeNamed<QWidget>("accountStatus", this);
    auto statusGrid = makeNamed<QGridLayout>("gridLayout_2", _ui->accountStatus);
    _ui->sslButton = makeNamed<SslButton>("sslButton", _ui->accountStatus);
    _ui->sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    statusGrid->addWidget(_ui->sslButton, 0, 0);
    _ui->connectLabel = makeNamed<QLabel>("connectLabel", _ui->accountStatus);
    _ui->connectLabel->setTextFormat(Qt::RichText);
    _ui->connectLabel->setWordWrap(true);
    _ui->connectLabel->setOpenExternalLinks(true);
    _ui->connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    statusGrid->addWidget(_ui->connectLabel, 0, 1);
    grid->addWidget(_ui->accountStatus, 0, 0);

    _ui->encryptionMessage = makeNamed<KMessageWidget>("encryptionMessage", this);
    grid->addWidget(_ui->encryptionMessage, 1, 0);

    auto storage = makeNamed<QHBoxLayout>("storageGroupBox");
    _ui->quotaInfoLabel = makeNamed<QLabel>("quotaInfoLabel", this);
    _ui->quotaInfoLabel->setTextFormat(Qt::PlainText);
    _ui->quotaInfoLabel->setWordWrap(false);
    _ui->quotaInfoLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    storage->addWidget(_ui->quotaInfoLabel);
    _ui->quotaProgressBar = makeNamed<QProgressBar>("quotaProgressBar", this);
    _ui->quotaProgressBar->setEnabled(false);
    _ui->quotaProgressBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    _ui->quotaProgressBar->setMaximumSize(16777215, 7);
    _ui->quotaProgressBar->setMaximum(100);
    _ui->quotaProgressBar->setValue(-1);
    _ui->quotaProgressBar->setTextVisible(false);
    storage->addWidget(_ui->quotaProgressBar);
    grid->addLayout(storage, 2, 0);

    _ui->folderList = makeNamed<FolderStatusView>("_folderList", this);
    QSizePolicy listPolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);
    // The stretch lets the list take the page's spare height ahead of the other rows.
    listPolicy.setVerticalStretch(5);
    _ui->folderList->setSizePolicy(listPolicy);
    // With this policy a right click emits customContextMenuRequested, which the constructor
    // connects to the page's own slot.
    _ui->folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    _ui->folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _ui->folderList->setAnimated(true);
    grid->addWidget(_ui->folderList, 3, 0);

    _ui->selectiveSyncStatus = makeNamed<QWidget>("selectiveSyncStatus", this);
    auto barRow = makeNamed<QHBoxLayout>("horizontalLayout_3", _ui->selectiveSyncStatus);
    auto labelColumn = makeNamed<QVBoxLayout>("verticalLayout_3");
    _ui->selectiveSyncLabel = makeNamed<QLabel>("selectiveSyncLabel", _ui->selectiveSyncStatus);
    _ui->selectiveSyncLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    _ui->selectiveSyncLabel->setTextFormat(Qt::RichText);
    _ui->selectiveSyncLabel->setWordWrap(true);
    _ui->selectiveSyncLabel->setOpenExternalLinks(true);
    labelColumn->addWidget(_ui->selectiveSyncLabel);
    barRow->addLayout(labelColumn);
    _ui->selectiveSyncButtons = makeNamed<QWidget>("selectiveSyncButtons", _ui->selectiveSyncStatus);
    auto buttonRow = makeNamed<QHBoxLayout>("horizontalLayout", _ui->selectiveSyncButtons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    _ui->selectiveSyncCancel = makeNamed<QPushButton>("selectiveSyncCancel", _ui->selectiveSyncButtons);
    _ui->selectiveSyncCancel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    buttonRow->addWidget(_ui->selectiveSyncCancel);
    _ui->selectiveSyncApply = makeNamed<QPushButton>("selectiveSyncApply", _ui->selectiveSyncButtons);
    _ui->selectiveSyncApply->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    buttonRow->addWidget(_ui->selectiveSyncApply);
    barRow->addWidget(_ui->selectiveSyncButtons);
    grid->addWidget(_ui->selectiveSyncStatus, 4, 0);

    _ui->bigFolderUi = makeNamed<QWidget>("bigFolderUi", this);
    auto noticeColumn = makeNamed<QVBoxLayout>("verticalLayout", _ui->bigFolderUi);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    _ui->selectiveSyncNotification = makeNamed<QLabel>("selectiveSyncNotification", _ui->bigFolderUi);
    _ui->selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
    _ui->selectiveSyncNotification->setWordWrap(true);
    // Unlike the other two rich-text labels, this one does not open links externally: a click
    // emits linkActivated, which goes to slotLinkActivated.
    _ui->selectiveSyncNotification->setTextFormat(Qt::RichText);
    noticeColumn->addWidget(_ui->selectiveSyncNotification);
    auto noticeButtons = makeNamed<QHBoxLayout>("horizontalLayout_2");
    // The expanding spacer takes the free width and pushes the three buttons to the end of the
    // row.
    noticeButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _ui->bigFolderSyncAll = makeNamed<QPushButton>("bigFolderSyncAll", _ui->bigFolderUi);
    _ui->bigFolderSyncNone = makeNamed<QPushButton>("bigFolderSyncNone", _ui->bigFolderUi);
    _ui->bigFolderApply = makeNamed<QPushButton>("bigFolderApply", _ui->bigFolderUi);
    noticeButtons->addWidget(_ui->bigFolderSyncAll);
    noticeButtons->addWidget(_ui->bigFolderSyncNone);
    noticeButtons->addWidget(_ui->bigFolderApply);
    noticeColumn->addLayout(noticeButtons);
    grid->addWidget(_ui->bigFolderUi, 5, 0);

    _ui->connectLabel->setText(tr("Connected with <server> as <user>"));
    _ui->quotaInfoLabel->setText(tr("Storage space: …"));
    _ui->selectiveSyncLabel->setText(tr("Unchecked folders will be <b>removed</b> from your local file system and will not be synchronized to this computer anymore"));
    _ui->selectiveSyncCancel->setText(tr("Cancel"));
    _ui->selectiveSyncApply->setText(tr("Apply"));
    _ui->bigFolderSyncAll->setText(tr("Synchronize all"));
    _ui->bigFolderSyncNone->setText(tr("Synchronize none"));
    _ui->bigFolderApply->setText(tr("Apply manual changes"));
}

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new Ui)
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    buildForm();

    _model->setAccountState(_accountState);
    // The parent makes the page the owner, so the model is deleted with it; the delegate is handed
    // over the same way below.
    _model->setParent(this);
    _delegate = new FolderStatusDelegate;
    _delegate->setParent(this);
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    _ui->folderList->header()->hide();
    _ui->folderList->setItemDelegate(_delegate);
    _ui->folderList->setModel(_model);
    _ui->folderList->setMinimumWidth(400);
    new ToolTipUpdater(_ui->folderList);

    auto mouseCursorChanger = new MouseCursorChanger(_ui->folderList, _model, this);
    _ui->folderList->setMouseTracking(true);
    // This attribute makes Qt send the view the HoverMove events that MouseCursorChanger waits
    // for.
    _ui->folderList->setAttribute(Qt::WA_Hover, true);
    _ui->folderList->installEventFilter(mouseCursorChanger);
    // Mouse events of an item view arrive at its viewport, so the page filters that and not the
    // view; see eventFilter.
    _ui->folderList->viewport()->installEventFilter(this);

    connect(_ui->folderList, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(_ui->folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(_ui->folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, _ui->folderList, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);

    auto syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    // Adding the action to the page is what activates its shortcut; a parent alone would not do
    // it.
    addAction(syncNowAction);
    auto syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    // These start values come after the refresh above and replace whatever it set on the same
    // widgets. The next refresh comes with slotAccountStateChanged at the end of the constructor.
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
    _ui->bigFolderUi->setVisible(false);

    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Slots run in the order of their connections, so for both buttons the page hides the bar
    // before the model applies or resets the choices.
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    // The manager may not exist; the page's own folderChanged signal, connected next, resets the
    // model without it.
    if (FolderMan *folderMan = FolderMan::instance())
        connect(folderMan, &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    wireEncryptionBanner();

    _ui->connectLabel->setText(tr("No account configured."));

    if (_accountState)
        connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    // The signal reports later changes only, so the state at hand is applied once by a direct
    // call. With no account state this call still sets the label.
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();
}

AccountSettings::~AccountSettings()
{
    // The struct has no Qt parent and needs its own delete. The widgets it points to are children
    // of the page or of its child widgets, and go when QWidget's destructor runs after this.
    delete _ui;
}

FolderStatusView *AccountSettings::folderList() const
{
    return _ui->folderList;
}

// Connects the page to the account's encryption object and prepares the banner in one of two
// forms. If a new mnemonic was generated before this page existed, its signal has been missed, so
// the slot is called by hand and offers "Enable encryption". Otherwise the banner gets "Display
// mnemonic" and stays hidden until slotAccountStateChanged shows it for a connected account with
// the capability. Without an account state there is nothing to connect.
void AccountSettings::wireEncryptionBanner()
{
    if (!_accountState)
        return;
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    connect(this, &AccountSettings::requestMnemonic, e2e, &ClientSideEncryption::slotRequestMnemonic);
    connect(e2e, &ClientSideEncryption::showMnemonic, this, &AccountSettings::slotShowMnemonic);
    connect(e2e, &ClientSideEncryption::mnemonicGenerated, this, &AccountSettings::slotNewMnemonicGenerated);
    if (e2e->newMnemonicGenerated()) {
        slotNewMnemonicGenerated();
        return;
    }
    _ui->encryptionMessage->setText(tr("This account supports end-to-end encryption"));
    auto mnemonic = new QAction(tr("Display mnemonic"), this);
    // The click sends requestMnemonic to the encryption object; its showMnemonic signal is
    // connected to slotShowMnemonic.
    connect(mnemonic, &QAction::triggered, this, [this] { emit requestMnemonic(); });
    _ui->encryptionMessage->addAction(mnemonic);
    _ui->encryptionMessage->hide();
}

void AccountSettings::slotNewMnemonicGenerated()
{
    // A newly generated mnemonic makes the banner matter again, so an earlier dismissal no longer
    // counts.
    _encryptionBannerDismissed = false;
    _ui->encryptionMessage->setText(tr("This account supports end-to-end encryption"));
    auto mnemonic = new QAction(tr("Enable encryption"), this);
    connect(mnemonic, &QAction::triggered, this, &AccountSettings::requestMnemonic);
    connect(mnemonic, &QAction::triggered, this, [this] {
        // Hiding alone would not last: slotAccountStateChanged shows the banner again on the next
        // connected state unless this flag is set.
        _encryptionBannerDismissed = true;
        _ui->encryptionMessage->hide();
    });
    _ui->encryptionMessage->addAction(mnemonic);
    _ui->encryptionMessage->show();
}

void AccountSettings::slotShowMnemonic(const QString &mnemonic)
{
    AccountManager::instance()->displayMnemonic(mnemonic);
}

// Rebuilds the label and the tree's state from the account state as it is now and takes nothing
// from the signal, so other callers can use it as well: the constructor does, and so does a change
// of the authorisation link. A missing account state counts as Disconnected, which keeps the null
// pointer out of the first branch and out of the connected part further down.
void AccountSettings::slotAccountStateChanged()
{
    const AccountState::State state = _accountState ? _accountState->state() : AccountState::Disconnected;
    const bool connected = state == AccountState::Connected;
    if (state != AccountState::Disconnected) {
        _ui->sslButton->updateAccountState(_accountState);
        AccountPtr account = _accountState->account();
        // Shown and linked without user information: a password in the
        // account's address never reaches the page, a browser or the log.
        QUrl safeUrl(account->url());
        safeUrl.setUserInfo(QString());
        if (FolderMan *folderMan = FolderMan::instance()) {
            for (Folder *folder : folderMan->map())
                _model->slotUpdateFolderState(folder);
        }

        // The address is escaped because it becomes part of rich text, once as attribute and once
        // as visible text. Both markers are filled by one arg() call: with two chained calls, a
        // percent-encoded "%2F" in the address would be taken for the second marker.
        const QString server = QStringLiteral("<a href=\"%1\">%2</a>")
                                   .arg(Utility::escape(safeUrl.toString()), Utility::escape(safeUrl.toString()));
        QString serverWithUser = server;
        if (AbstractCredentials *credentials = account->credentials()) {
            // The display name can be empty, in which case the credentials' user name stands in.
            // An account without credentials is shown by its server alone.
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = credentials->user();
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }

        const QString appName = Utility::escape(Theme::instance()->appNameGUI());
        switch (state) {
        case AccountState::Connected: {
            QStringList errors;
            // An unsupported version does not end the connection; the warning joins the label,
            // which is then drawn in the error style.
            if (account->serverVersionUnsupported())
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.").arg(account->serverVersion());
            showConnectionLabel(tr("Connected to %1.").arg(serverWithUser), errors);
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(server));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(server));
            break;
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::AskingCredentials: {
            QUrl url;
            if (auto credentials = qobject_cast<HttpCredentialsGui *>(account->credentials())) {
                // This case runs again each time the link changes. Without the unique connection
                // each run would add another one, and a single change would call the slot several
                // times.
                connect(credentials, &HttpCredentialsGui::authorisationLinkChanged, this,
                    &AccountSettings::slotAccountStateChanged, Qt::UniqueConnection);
                url = credentials->authorisationLink();
            }
            // Until there is a valid link, the label just says that it is connecting; the
            // connection above brings control back here when the link arrives.
            if (url.isValid()) {
                showConnectionLabel(tr("Obtaining authorization from the browser. <a href='%1'>Click here</a> to re-open the browser.")
                                        .arg(Utility::escape(url.toString(QUrl::FullyEncoded))));
            } else {
                showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            }
            break;
        }
        case AccountState::NetworkError:
            showConnectionLabel(tr("No connection to %1 at %2.").arg(appName, server), _accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.").arg(appName, server), _accountState->connectionErrors());
            break;
        // The outer condition has already excluded this state; the case is there so that the
        // switch names it.
        case AccountState::Disconnected:
            break;
        }
    } else {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    }

    // This restricts the user only. Calls to setExpanded still work, and the loop below depends on
    // that to fold the rows after the connection is lost.
    _ui->folderList->setItemsExpandable(connected);

    if (connected) {
        if (_model->hasPendingChanges())
            doExpand();
        refreshSelectiveSyncStatus();
        const bool e2eAvailable = _accountState->account()->capabilities().clientSideEncryptionAvailable();
        qCInfo(lcAccountSettings) << "Account" << _accountState->account()->displayName() << "Client Side Encryption"
                                  << (e2eAvailable ? "true" : "false");
        // Needs both the server's capability and a banner that was not dismissed; the connected
        // branch is repeated on later state changes, so each condition is tested anew.
        if (e2eAvailable && !_encryptionBannerDismissed)
            _ui->encryptionMessage->show();
    } else {
        // Folding the top-level rows is enough, because their subfolders disappear with them.
        for (int i = 0; i < _model->rowCount(); ++i) {
            if (_ui->folderList->isExpanded(_model->index(i)))
                _ui->folderList->setExpanded(_model->index(i), false);
        }
        refreshSelectiveSyncStatus();
    }
}

// Shows the message, and the errors decide how it looks. Without errors the label has no style of
// its own; with errors the message becomes the first line, the errors follow, and the whole is
// drawn as a red box. The list is taken by value, so putting the message in front leaves the
// caller's list as it was. An empty message hides the whole status row, SSL button included.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const QString errStyle = QLatin1String("color:#ffffff; background-color:#bb4d4d;padding:5px;"
                                           "border-width: 1px; border-style: solid; border-color: #aaaaaa;"
                                           "border-radius:5px;");
    if (errors.isEmpty()) {
        QString msg = message;
        Theme::replaceLinkColorStringBackgroundAware(msg);
        _ui->connectLabel->setText(msg);
        _ui->connectLabel->setToolTip(QString());
        // Clears the red box that an earlier call with errors may have left.
        _ui->connectLabel->setStyleSheet(QString());
    } else {
        errors.prepend(message);
        QString msg = errors.join(QLatin1String("\n"));
        qCDebug(lcAccountSettings) << msg;
        // The error box brings its own background, so the links get a fixed light colour here and
        // not one chosen to suit the window's background.
        Theme::replaceLinkColorString(msg, QColor(QStringLiteral("#c1c8e6")));
        _ui->connectLabel->setText(msg);
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(errStyle);
    }
    _ui->accountStatus->setVisible(!message.isEmpty());
}

// Total decides between three displays. A positive one fills the bar and names used and total
// space; 0 or -1 means that there is no usage information; another negative value, such as -2,
// leaves just the used amount. The bar is hidden in the last two cases.
void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _ui->quotaProgressBar->setVisible(true);
        _ui->quotaProgressBar->setEnabled(true);
        // Computed in floating point, so multiplying by 100 cannot overflow and small shares are
        // not cut to zero. With 3 of 8 units used this is 37.5: the bar gets 38, while the tooltip
        // is formatted from the unrounded 37.5.
        const double percent = double(used) / double(total) * 100;
        // Usage can exceed the total: 9 of 8 units is 112.5 percent. QProgressBar ignores values
        // above its maximum, so without the cap the bar would keep its old value.
        const int percentInt = qMin(int(std::round(percent)), 100);
        _ui->quotaProgressBar->setValue(percentInt);
        const QString usedStr = Utility::octetsToString(used);
        const QString totalStr = Utility::octetsToString(total);
        const QString percentStr = Utility::compactFormatDouble(percent, 1);
        // The markers are filled by number, not by position: %3 is the percentage, and the percent
        // sign after it is plain text.
        const QString toolTip = tr("%1 (%3%) of %2 in use. Some folders, including network mounted or shared folders, might have different limits.")
                                    .arg(usedStr, totalStr, percentStr);
        _ui->quotaInfoLabel->setText(tr("%1 of %2 in use").arg(usedStr, totalStr));
        _ui->quotaInfoLabel->setToolTip(toolTip);
        _ui->quotaProgressBar->setToolTip(toolTip);
    } else {
        _ui->quotaProgressBar->setVisible(false);
        // The label's tooltip has to be cleared, or figures from an earlier update would remain
        // next to the new text.
        _ui->quotaInfoLabel->setToolTip(QString());
        if (total == 0 || total == -1)
            _ui->quotaInfoLabel->setText(tr("Currently there is no storage usage information available."));
        else
            _ui->quotaInfoLabel->setText(tr("%1 in use").arg(Utility::octetsToString(used)));
    }
}

// Applies the current palette to what is already on the page. The link colours are part of the
// label's text and the highlight colour is written into the style sheet as a fixed value, so
// neither follows a palette change by itself; both are set again here.
void AccountSettings::customizeStyle()
{
    QString msg = _ui->connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(msg);
    _ui->connectLabel->setText(msg);
    const QColor color = palette().highlight().color();
    _ui->quotaProgressBar->setStyleSheet(QStringLiteral("QProgressBar {border: 1px solid grey;border-radius: 5px;text-align: center;}"
                                                        "QProgressBar::chunk {background-color: %1; width: 1px;}")
                                             .arg(color.name()));
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    // The delegate was connected to this signal in the constructor and learns of the change
    // through it.
    emit styleChanged();
}

bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Hide || e->type() == QEvent::Show) {
        // The object that reports the quota is switched on and off with the page's visibility, so
        // it is not active for a hidden page.
        _userInfo.setActive(isVisible());
    }
    if (e->type() == QEvent::Show) {
        // One folder (and the add-folder row): show its subfolders at once.
        if (_model->index(0, 0).isValid() && _model->rowCount() <= 2)
            _ui->folderList->setExpanded(_model->index(0, 0), true);
    }
    return QWidget::event(e);
}

// Remembers where the mouse button was released in the folder list. The filter runs before the
// view handles the release and emits clicked, so the position is current when
// slotFolderListClicked is called. The event itself is passed on.
bool AccountSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _ui->folderList->viewport() && event->type() == QEvent::MouseButtonRelease)
        _clickPos = static_cast<QMouseEvent *>(event)->pos();
    return QWidget::eventFilter(watched, event);
}

void AccountSettings::slotToggleSignInState()
{
    if (!_accountState)
        return;
    if (_accountState->isSignedOut()) {
        // Reset before signing in, so the new attempt does not start with the refusals of an
        // earlier one.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

void AccountSettings::slotDeleteAccount()
{
    if (!_accountState)
        return;
    Prompter::ChoiceRequest request;
    request.title = tr("Confirm Account Removal");
    request.text = tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>"
                      "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                       .arg(Utility::escape(_accountState->account()->displayName()));
    // The text contains markup, which is why the account name in it is escaped.
    request.richText = true;
    request.buttons = QStringList { tr("Remove connection"), tr("Cancel") };
    // Buttons are numbered by their place in the list: 0 is "Remove connection", and the callback
    // below acts on that answer alone.
    request.acceptButton = 0;
    Prompter::instance()->askChoice(request, this, [this](int button) {
        // The account state is tested again because the answer comes after the test at the top of
        // the method.
        if (button != 0 || !_accountState)
            return;
        // The dialog disposes of this page when the account goes: nothing of it is touched after.
        AccountState *state = _accountState;
        // The model lets go of the account while the page and the account both still exist. From
        // deleteAccount on, only the local manager is used.
        _model->setAccountState(nullptr);
        auto manager = AccountManager::instance();
        manager->deleteAccount(state);
        // Saved after the removal, so that the accounts are stored without the deleted one.
        manager->save();
    });
}

} // namespace FHC
