/*
 * Runs the setup wizard's last page, where the user picks a local folder and a sync mode:
 * everything, a selection, or virtual files. The constructor builds and wires the form;
 * initializePage proposes a folder, loads settings and starts the size and avatar requests. The
 * folder is kept in the wizard's "localFolder" property, and changes of folder, selection or
 * remote size lead to a fresh folderError. validatePage works in two passes: the first emits
 * createLocalAndRemoteFolders and holds the page, and once directoriesCreated has been called the
 * next lets it go.
 */
#include "wizard/farhavenadvancedsetuppage.h"

#include "common/utility.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "creds/abstractcredentials.h"
#include "desktop/formbuilder.h"
#include "desktop/qprogressindicator.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "network/davnamespaces.h"
#include "network/jobs/avatarjob.h"
#include "network/jobs/propfindjob.h"
#include "prompt/prompter.h"
#include "settings/selectivesyncdialog.h"
#include "wizard/farhavenwizard.h"
#include "wizard/wizardcommon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTimer>

namespace FHC {

namespace {
    // In milliseconds, so an avatar request gives up after 20 seconds.
    constexpr int avatarTimeoutMs = 20000;

    QString trForm(const char *text)
    {
        // The context string is the key under which translations of the form's texts are looked
        // up. If it changes without the translation files, the texts fall back to their English
        // source.
        return QCoreApplication::translate("FarhavenAdvancedSetupPage", text);
    }

    QString virtualFilesText()
    {
        // The Windows cloud files mode goes without the label; any other mode is marked
        // experimental.
        const QString experimental = bestAvailableVfsMode() == Vfs::WindowsCfApi
            ? QString()
            : FarhavenAdvancedSetupPage::tr("(experimental)");
        return FarhavenAdvancedSetupPage::tr("Use &virtual files instead of downloading content immediately %1").arg(experimental);
    }

    QString homePath()
    {
        return QDir::homePath();
    }

    /// The folder itself, or the nearest of its parents that exists.
    QString nearestExistingFolder(const QString &path)
    {
        // Climbs one level at a time: if only /data exists, /data/new/sub becomes /data/new and
        // then /data. The loop also ends where a path is its own parent, as at the root, which
        // keeps a missing drive from looping for ever.
        QString current = QDir::cleanPath(path);
        while (!QFileInfo::exists(current)) {
            const QString parent = QFileInfo(current).path();
            if (parent == current)
                break;
            current = parent;
        }
        return current;
    }
}

struct FarhavenAdvancedSetupPage::Form
{
    // Filled by setupUi. The widgets and layouts belong to the page through Qt's parent chain, so
    // this struct frees none of them.
    QLabel *topLabel;
    QLabel *lServerIcon;
    QLabel *userNameLabel;
    QLabel *serverAddressLabel;
    QLabel *syncLogoLabel;
    QLabel *lLocal;
    QLabel *localFolderDescriptionLabel;
    QPushButton *pbSelectLocalFolder;
    QLabel *lFreeSpace;
    // Kept as a member, together with lVirtualFileSync, because initializePage takes the
    // virtual-files row out of it.
    QVBoxLayout *wSyncStrategy;
    QRadioButton *rSyncEverything;
    QLabel *lSyncEverythingSizeLabel;
    QCheckBox *confCheckBoxSize;
    QSpinBox *confSpinBox;
    QLabel *confTraillingSizeLabel;
    QCheckBox *confCheckBoxExternal;
    QRadioButton *rSelectiveSync;
    QPushButton *bSelectiveSync;
    QLabel *lSelectiveSyncSizeLabel;
    QHBoxLayout *lVirtualFileSync;
    QRadioButton *rVirtualFileSync;
    QWidget *resolutionWidget;
    QVBoxLayout *resolutionWidgetLayout;
    QLabel *syncModeLabel;
    QRadioButton *rKeepLocal;
    QRadioButton *cbSyncFromScratch;
    QLabel *errorLabel;
    QHBoxLayout *resultLayout;
    QLabel *bottomLabel;

    void setupUi(QWizardPage *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("FarhavenAdvancedSetupPage"));
        page->resize(912, 633);
        page->setWindowTitle(trForm("Form"));
        page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

        auto verticalLayout4 = makeNamed<QVBoxLayout>("verticalLayout_4", page);
        topLabel = makeNamed<QLabel>("topLabel", QStringLiteral("TextLabel"), page);
        topLabel->setTextFormat(Qt::RichText);
        topLabel->setAlignment(Qt::AlignCenter);
        topLabel->setWordWrap(true);
        verticalLayout4->addWidget(topLabel);

        // Who is connected, and to which local folder.
        auto horizontalLayout4 = makeNamed<QHBoxLayout>("horizontalLayout_4");
        horizontalLayout4->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto horizontalLayout3 = makeNamed<QHBoxLayout>("horizontalLayout_3");
        horizontalLayout3->setContentsMargins(-1, -1, 0, -1);
        auto verticalLayout2 = makeNamed<QVBoxLayout>("verticalLayout_2");
        verticalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        lServerIcon = centred(makeNamed<QLabel>("lServerIcon", trForm("Avatar"), page));
        userNameLabel = centred(makeNamed<QLabel>("userNameLabel", trForm("User name"), page));
        QFont bold = userNameLabel->font();
        bold.setWeight(QFont::Bold);
        userNameLabel->setFont(bold);
        serverAddressLabel = centred(makeNamed<QLabel>("serverAddressLabel", trForm("Server address"), page));
        verticalLayout2->addWidget(lServerIcon);
        verticalLayout2->addWidget(userNameLabel);
        verticalLayout2->addWidget(serverAddressLabel);
        verticalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        horizontalLayout3->addLayout(verticalLayout2);
        horizontalLayout3->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        syncLogoLabel = centred(makeNamed<QLabel>("syncLogoLabel", trForm("Sync Logo"), page));
        horizontalLayout3->addWidget(syncLogoLabel);
        horizontalLayout3->addItem(new QSpacerItem(20, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

        auto verticalLayout5 = makeNamed<QVBoxLayout>("verticalLayout_5");
        verticalLayout5->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        lLocal = centred(makeNamed<QLabel>("lLocal", trForm("&Local Folder"), page));
        localFolderDescriptionLabel = centred(makeNamed<QLabel>("localFolderDescriptionLabel", trForm("Local Folder"), page));
        localFolderDescriptionLabel->setFont(bold);
        auto horizontalLayout = makeNamed<QHBoxLayout>("horizontalLayout");
        pbSelectLocalFolder = makeNamed<QPushButton>("pbSelectLocalFolder", QStringLiteral("pbSelectLocalFolder"), page);
        pbSelectLocalFolder->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        pbSelectLocalFolder->setAutoDefault(true);
        pbSelectLocalFolder->setDefault(false);
        horizontalLayout->addWidget(pbSelectLocalFolder);
        lLocal->setBuddy(pbSelectLocalFolder);
        lFreeSpace = centred(makeNamed<QLabel>("lFreeSpace", trForm("Free space"), page));
        lFreeSpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        verticalLayout5->addWidget(lLocal);
        verticalLayout5->addWidget(localFolderDescriptionLabel);
        verticalLayout5->addLayout(horizontalLayout);
        verticalLayout5->addWidget(lFreeSpace);
        verticalLayout5->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        horizontalLayout3->addLayout(verticalLayout5);
        horizontalLayout4->addLayout(horizontalLayout3);
        horizontalLayout4->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout4->addLayout(horizontalLayout4);

        // How to sync.
        auto horizontalLayout2 = makeNamed<QHBoxLayout>("horizontalLayout_2");
        horizontalLayout2->setSizeConstraint(QLayout::SetMinimumSize);
        horizontalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto verticalLayout7 = makeNamed<QVBoxLayout>("verticalLayout_7");
        verticalLayout7->setContentsMargins(-1, -1, 0, 0);
        wSyncStrategy = makeNamed<QVBoxLayout>("wSyncStrategy");

        auto horizontalLayout5 = makeNamed<QHBoxLayout>("horizontalLayout_5");
        rSyncEverything = makeNamed<QRadioButton>("rSyncEverything", trForm("Synchronize everything from server"), page);
        // The default mode. It is set before the toggled connections at the end of this method
        // exist, which is fine because the widgets they control start enabled.
        rSyncEverything->setChecked(true);
        lSyncEverythingSizeLabel = makeNamed<QLabel>("lSyncEverythingSizeLabel", trForm("Size"), page);
        lSyncEverythingSizeLabel->setTextFormat(Qt::PlainText);
        horizontalLayout5->addWidget(rSyncEverything);
        horizontalLayout5->addWidget(lSyncEverythingSizeLabel);
        horizontalLayout5->addStretch();
        wSyncStrategy->addLayout(horizontalLayout5);

        auto horizontalLayout6 = makeNamed<QHBoxLayout>("horizontalLayout_6");
        horizontalLayout6->addSpacing(20);
        confCheckBoxSize = makeNamed<QCheckBox>("confCheckBoxSize", trForm("Ask before syncing folders larger than"), page);
        confSpinBox = makeNamed<QSpinBox>("confSpinBox", page);
        // The maximum is also a clamp: a larger limit read from the configuration would show as
        // 999999.
        confSpinBox->setMaximum(999999);
        confSpinBox->setValue(99);
        confSpinBox->setFocusPolicy(Qt::WheelFocus);
        confTraillingSizeLabel = makeNamed<QLabel>("confTraillingSizeLabel", trForm("MB"), page);
        horizontalLayout6->addWidget(confCheckBoxSize);
        horizontalLayout6->addWidget(confSpinBox);
        horizontalLayout6->addWidget(confTraillingSizeLabel);
        horizontalLayout6->addStretch();
        wSyncStrategy->addLayout(horizontalLayout6);

        auto horizontalLayout8 = makeNamed<QHBoxLayout>("horizontalLayout_8");
        horizontalLayout8->addSpacing(20);
        confCheckBoxExternal = makeNamed<QCheckBox>("confCheckBoxExternal", trForm("Ask before syncing external storages"), page);
        horizontalLayout8->addWidget(confCheckBoxExternal);
        horizontalLayout8->addStretch();
        wSyncStrategy->addLayout(horizontalLayout8);

        auto horizontalLayout10 = makeNamed<QHBoxLayout>("horizontalLayout_10");
        rSelectiveSync = makeNamed<QRadioButton>("rSelectiveSync", page);
        // An uncheckable radio button still emits clicked but does not take the selection. The
        // click can thus open the folder dialog first, and the former mode stays selected until
        // setRadioChecked switches over.
        rSelectiveSync->setCheckable(false);
        bSelectiveSync = makeNamed<QPushButton>("bSelectiveSync", trForm("Choose what to sync"), page);
        bSelectiveSync->setAutoDefault(true);
        bSelectiveSync->setDefault(false);
        lSelectiveSyncSizeLabel = makeNamed<QLabel>("lSelectiveSyncSizeLabel", QStringLiteral("TextLabel"), page);
        lSelectiveSyncSizeLabel->setTextFormat(Qt::PlainText);
        horizontalLayout10->addWidget(rSelectiveSync);
        horizontalLayout10->addWidget(bSelectiveSync);
        horizontalLayout10->addWidget(lSelectiveSyncSizeLabel);
        horizontalLayout10->addStretch();
        wSyncStrategy->addLayout(horizontalLayout10);

        lVirtualFileSync = makeNamed<QHBoxLayout>("lVirtualFileSync");
        rVirtualFileSync = makeNamed<QRadioButton>("rVirtualFileSync", QStringLiteral("Use virtual files !PLACEHOLDER!"), page);
        // Uncheckable for the same reason: the user has to confirm before
        // slotVirtualFileSyncClicked selects this mode.
        rVirtualFileSync->setCheckable(false);
        lVirtualFileSync->addWidget(rVirtualFileSync);
        wSyncStrategy->addLayout(lVirtualFileSync);
        verticalLayout7->addLayout(wSyncStrategy);

        // What to do with what the local folder holds already.
        resolutionWidget = makeNamed<QWidget>("resolutionWidget", page);
        resolutionWidgetLayout = makeNamed<QVBoxLayout>("resolutionWidgetLayout", resolutionWidget);
        resolutionWidgetLayout->setSpacing(6);
        resolutionWidgetLayout->setSizeConstraint(QLayout::SetMinimumSize);
        resolutionWidgetLayout->setContentsMargins(0, 2, 0, 0);
        syncModeLabel = centred(makeNamed<QLabel>("syncModeLabel", trForm("Status message"), resolutionWidget));
        QFont statusFont = syncModeLabel->font();
        statusFont.setPointSize(9);
        statusFont.setBold(true);
        syncModeLabel->setFont(statusFont);
        syncModeLabel->setLineWidth(1);
        syncModeLabel->setTextFormat(Qt::AutoText);
        syncModeLabel->setWordWrap(false);
        rKeepLocal = makeNamed<QRadioButton>("rKeepLocal", trForm("Keep local data"), resolutionWidget);
        // Keeping local data is the default, so erasing takes a deliberate choice.
        rKeepLocal->setChecked(true);
        cbSyncFromScratch = makeNamed<QRadioButton>(
            "cbSyncFromScratch", trForm("Erase local folder and start a clean sync"), resolutionWidget);
        cbSyncFromScratch->setToolTip(
            trForm("<html><head/><body><p>If this box is checked, existing content in the local folder will be erased "
                   "to start a clean sync from the server.</p><p>Do not check this if the local content should be "
                   "uploaded to the servers folder.</p></body></html>"));
        resolutionWidgetLayout->addWidget(syncModeLabel);
        resolutionWidgetLayout->addWidget(rKeepLocal);
        resolutionWidgetLayout->addWidget(cbSyncFromScratch);
        verticalLayout7->addWidget(resolutionWidget);
        horizontalLayout2->addLayout(verticalLayout7);
        horizontalLayout2->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        verticalLayout4->addLayout(horizontalLayout2);

        verticalLayout4->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        errorLabel = makeNamed<QLabel>("errorLabel", QStringLiteral("TextLabel"), page);
        verticalLayout4->addWidget(errorLabel);
        resultLayout = makeNamed<QHBoxLayout>("resultLayout");
        verticalLayout4->addLayout(resultLayout);
        bottomLabel = makeNamed<QLabel>("bottomLabel", QStringLiteral("TextLabel"), page);
        bottomLabel->setTextFormat(Qt::RichText);
        verticalLayout4->addWidget(bottomLabel);

        // The casts give the list one element type, which the braces need to form an initializer
        // list. The size and external-storage questions apply to a full sync, so these widgets are
        // enabled only while that mode is checked.
        for (QWidget *confirmation : { static_cast<QWidget *>(confCheckBoxSize), static_cast<QWidget *>(confSpinBox),
                 static_cast<QWidget *>(confTraillingSizeLabel), static_cast<QWidget *>(confCheckBoxExternal) }) {
            QObject::connect(rSyncEverything, &QRadioButton::toggled, confirmation, &QWidget::setEnabled);
        }
    }

private:
    static QLabel *centred(QLabel *label)
    {
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
};

FarhavenAdvancedSetupPage::FarhavenAdvancedSetupPage(FarhavenWizard *wizard)
    : QWizardPage()
    , _ui(std::make_unique<Form>())
    , _progressIndicator(new QProgressIndicator(this))
    , _wizard(wizard)
{
    // Comes first, as the rest of the constructor works on the widgets it creates.
    _ui->setupUi(this);
    // Showing or hiding the keep-or-erase choice must not move the page.
    for (int i = 0; i < _ui->resolutionWidgetLayout->count(); ++i) {
        // An item that is a spacer or nested layout has no widget and is skipped.
        if (QWidget *widget = _ui->resolutionWidgetLayout->itemAt(i)->widget()) {
            // sizePolicy() returns a copy, so the change takes effect only when it is set back.
            QSizePolicy policy = widget->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            widget->setSizePolicy(policy);
        }
    }

    // Makes the erase choice readable from other wizard pages through field() under this name; for
    // a radio button the value is its checked state.
    registerField(QStringLiteral("FHSyncFromScratch"), _ui->cbSyncFromScratch);

    // The hidden spinner keeps its room as well, so starting it does not shift the layout. The
    // policy is set before stopSpinner puts the indicator into its idle state.
    QSizePolicy spinnerPolicy = _progressIndicator->sizePolicy();
    spinnerPolicy.setRetainSizeWhenHidden(true);
    _progressIndicator->setSizePolicy(spinnerPolicy);
    _ui->resultLayout->addWidget(_progressIndicator);
    stopSpinner();
    setupCustomization();

    connect(_ui->pbSelectLocalFolder, &QPushButton::clicked, this, &FarhavenAdvancedSetupPage::slotSelectFolder);
    // nextId makes this the final page, so the button that completes it is the wizard's finish
    // button.
    setButtonText(QWizard::FinishButton, tr("Connect"));

    Theme *theme = Theme::instance();
    if (theme->enforceVirtualFilesSyncFolder()) {
        _ui->rSyncEverything->setDisabled(true);
        _ui->rSelectiveSync->setDisabled(true);
        _ui->bSelectiveSync->setDisabled(true);
    }

    // These listen to clicked, which fires for user actions and not for setChecked, so the
    // setRadioChecked calls inside the slots do not start them again.
    connect(_ui->rSyncEverything, &QRadioButton::clicked, this, &FarhavenAdvancedSetupPage::slotSyncEverythingClicked);
    connect(_ui->rSelectiveSync, &QRadioButton::clicked, this, &FarhavenAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_ui->bSelectiveSync, &QPushButton::clicked, this, &FarhavenAdvancedSetupPage::slotSelectiveSyncClicked);
    connect(_ui->rVirtualFileSync, &QRadioButton::clicked, this, &FarhavenAdvancedSetupPage::slotVirtualFileSyncClicked);
    // Listens to toggled instead, because this mode is selected from code through setRadioChecked.
    // Virtual files exclude no folders, so an earlier selection and its size text are dropped; the
    // reverse change leaves the list alone.
    connect(_ui->rVirtualFileSync, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) {
            _ui->lSelectiveSyncSizeLabel->clear();
            _blacklist.clear();
        }
    });

    const int iconSize = Theme::isHidpi() ? 128 : 64;
    _ui->lServerIcon->setPixmap(theme->applicationIcon().pixmap(iconSize, iconSize));

    // Hiding a question leaves its widget in place, and validatePage still saves the value
    // initializePage loaded into it.
    if (theme->wizardHideExternalStorageConfirmationCheckbox())
        _ui->confCheckBoxExternal->hide();
    if (theme->wizardHideFolderSizeLimitCheckbox()) {
        _ui->confCheckBoxSize->hide();
        _ui->confSpinBox->hide();
        _ui->confTraillingSizeLabel->hide();
    }

    // Replaces the placeholder text given in setupUi.
    _ui->rVirtualFileSync->setText(virtualFilesText());
}

FarhavenAdvancedSetupPage::~FarhavenAdvancedSetupPage() = default;

void FarhavenAdvancedSetupPage::setupCustomization()
{
    WizardCommon::setupCustomMediaLabels(_ui->topLabel, _ui->bottomLabel);

    WizardCommon::customizeHintLabel(_ui->lFreeSpace);
    WizardCommon::customizeHintLabel(_ui->lSyncEverythingSizeLabel);
    WizardCommon::customizeHintLabel(_ui->lSelectiveSyncSizeLabel);
    WizardCommon::customizeHintLabel(_ui->serverAddressLabel);
}

void FarhavenAdvancedSetupPage::initializePage()
{
    WizardCommon::initErrorLabel(_ui->errorLabel);

    // The mode is offered only if the theme allows it and the system has some virtual-files
    // support. Hiding the button also makes refreshVirtualFilesAvailibility return early; taking
    // the row out of the layout closes the gap it would leave.
    if (!Theme::instance()->showVirtualFilesOption(ConfigFile().showExperimentalOptions())
        || bestAvailableVfsMode() == Vfs::Off) {
        _ui->rVirtualFileSync->hide();
        _ui->wSyncStrategy->removeItem(_ui->lVirtualFileSync);
    }

    // Coming back to the page ends a wait left from an earlier visit, which would otherwise keep
    // isComplete false.
    _creatingFolders = false;
    _ui->lSelectiveSyncSizeLabel->clear();
    _ui->lSyncEverythingSizeLabel->clear();

    // A folder the user picked survives going back and forth. Otherwise the proposal is worked out
    // anew, since the server or user may have changed on an earlier page.
    if (!_userChoseFolder) {
        const QString proposal = FolderMan::instance()->findGoodPathForNewSyncFolder(localFolder(), serverUrl());
        _wizard->setProperty("localFolder", proposal);
    }

    // Reads the property just set, so it has to follow the proposal.
    updateStatus();

    // Deferred to the event loop so that the focus is set after the wizard has finished showing
    // the page. The wizard is tested again when the timer fires.
    QTimer::singleShot(0, this, [this] {
        if (wizard())
            wizard()->button(QWizard::FinishButton)->setFocus();
    });

    // Asks the server for the size of the remote folder. The answer comes later in
    // slotQuotaRetrieved, which runs updateStatus again, so the first space check works without
    // it.
    if (const AccountPtr account = _wizard->account()) {
        auto quotaJob = new PropfindJob(account, _remoteFolderPath, this);
        quotaJob->setProperties({ QByteArray(fhNamespaceUri) + ":size" });
        connect(quotaJob, &PropfindJob::result, this, &FarhavenAdvancedSetupPage::slotQuotaRetrieved);
        quotaJob->start();
    }

    // The single entry "/" stands for everything excluded. The selection dialog opens from the
    // event loop, after the rest of this method has run, and slotSelectiveSyncClicked treats this
    // entry specially when the dialog is cancelled.
    if (Theme::instance()->wizardSelectiveSyncDefaultNothing()) {
        _blacklist = QStringList { QStringLiteral("/") };
        setRadioChecked(_ui->rSelectiveSync);
        QTimer::singleShot(0, this, &FarhavenAdvancedSetupPage::slotSelectiveSyncClicked);
    }

    // Loads the saved answers into the form; validatePage writes them back if a full sync is
    // chosen.
    ConfigFile cfg;
    const QPair<bool, qint64> newFolderLimit = cfg.newBigFolderSizeLimit();
    _ui->confCheckBoxSize->setChecked(newFolderLimit.first);
    _ui->confSpinBox->setValue(static_cast<int>(newFolderLimit.second));
    _ui->confCheckBoxExternal->setChecked(cfg.confirmExternalStorage());

    fetchUserAvatar();
    setUserInformation();
    customizeStyle();

    if (wizard()) {
        if (auto nextButton = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
            nextButton->setDefault(true);
    }
}

void FarhavenAdvancedSetupPage::fetchUserAvatar()
{
    // Shows the application icon until an avatar arrives, and for good if there is no account or
    // the request brings no image.
    _ui->lServerIcon->setPixmap(Theme::instance()->applicationIcon().pixmap(48, 48));
    const AccountPtr account = _wizard->account();
    if (!account)
        return;
    const int avatarSize = Theme::isHidpi() ? 128 : 64;
    auto avatarJob = new AvatarJob(account, account->davUser(), avatarSize, this);
    avatarJob->setTimeout(avatarTimeoutMs);
    // A null image means that no avatar could be had, so the icon set above stays.
    connect(avatarJob, &AvatarJob::avatarPixmap, this, [this](const QImage &avatarImage) {
        if (avatarImage.isNull())
            return;
        _ui->lServerIcon->setPixmap(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatarImage)));
    });
    avatarJob->start();
}

void FarhavenAdvancedSetupPage::setUserInformation()
{
    const AccountPtr account = _wizard->account();
    if (!account)
        return;
    // Goes through the text form of the account's address; setServerAddressLabelUrl then drops an
    // invalid one and keeps the label as it was.
    setServerAddressLabelUrl(QUrl(account->url().toString()));
    _ui->userNameLabel->setText(account->davDisplayName());
}

void FarhavenAdvancedSetupPage::setServerAddressLabelUrl(const QUrl &url)
{
    if (!url.isValid())
        return;
    const QString text = url.toString();
    // Cuts the scheme and the three characters "://": for https that is 5 + 3 = 8, leaving host
    // and path.
    _ui->serverAddressLabel->setText(text.mid(url.scheme().length() + 3));
}

void FarhavenAdvancedSetupPage::customizeStyle()
{
    // Picks the spinner colour that contrasts with the window background: white on dark, black on
    // light.
    if (_progressIndicator)
        _progressIndicator->setColor(Theme::isDarkColor(palette().color(QPalette::Window)) ? Qt::white : Qt::black);
    styleSyncLogo();
    styleLocalFolderLabel();
}

void FarhavenAdvancedSetupPage::slotStyleChanged()
{
    // The icons are rendered for the current palette, so a change of style has to render them
    // again.
    customizeStyle();
}

void FarhavenAdvancedSetupPage::styleSyncLogo()
{
    const QIcon syncArrow = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/sync-arrow.svg"), palette());
    _ui->syncLogoLabel->setPixmap(syncArrow.pixmap(QSize(50, 50)));
}

void FarhavenAdvancedSetupPage::styleLocalFolderLabel()
{
    // A branded theme may bring its own light and dark picture; else the coloured one.
    QString picture = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("folder.png"), palette().color(QPalette::Window))
        : QString();
    // An empty name, as for an unbranded theme, does not exist either, so both cases end at the
    // built-in picture.
    if (!QFile::exists(picture))
        picture = Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/folder.png"));
    _ui->lLocal->setPixmap(QPixmap(picture));
}

QString FarhavenAdvancedSetupPage::localFolder() const
{
    // The wizard's property is the one place the folder is kept; it reads as an empty string until
    // something is set.
    return _wizard->property("localFolder").toString();
}

QStringList FarhavenAdvancedSetupPage::selectiveSyncBlacklist() const
{
    return _blacklist;
}

bool FarhavenAdvancedSetupPage::useVirtualFileSync() const
{
    return _ui->rVirtualFileSync->isChecked();
}

bool FarhavenAdvancedSetupPage::isConfirmBigFolderChecked() const
{
    // The size question counts only in full sync, even though its box may stay checked while
    // another mode is selected.
    return _ui->rSyncEverything->isChecked() && _ui->confCheckBoxSize->isChecked();
}

void FarhavenAdvancedSetupPage::setRemoteFolder(const QString &remoteFolder)
{
    // An empty path is ignored, so the folder set before stays in force.
    if (!remoteFolder.isEmpty())
        _remoteFolderPath = remoteFolder;
}

QUrl FarhavenAdvancedSetupPage::serverUrl() const
{
    QUrl url(_wizard->fhUrl());
    // Only the user's name is wanted of the login; the object it comes in is ours to free.
    const std::unique_ptr<AbstractCredentials> credentials(_wizard->getCredentials());
    // Folder checks get the address with the user name in it, which tells two accounts on one
    // server apart. Without credentials the plain address is used.
    if (credentials)
        url.setUserName(credentials->user());
    return url;
}

void FarhavenAdvancedSetupPage::updateStatus()
{
    const QString folder = localFolder();
    // An empty error text means a valid folder. The result is stored because isComplete reads it
    // each time the wizard asks.
    _folderPathValid = FolderMan::instance()->checkPathValidityForNewFolder(folder, serverUrl()).isEmpty();

    setLocalFolderPushButtonPath(folder);

    QString statusText;
    // The root is the ordinary case and needs no explanation; a subfolder is named in the status
    // and on the full-sync button.
    if (!_remoteFolderPath.isEmpty() && _remoteFolderPath != QLatin1String("/")) {
        statusText = Utility::escape(tr("%1 folder \"%2\" is synced to local folder \"%3\"")
                                         .arg(Theme::instance()->appName(), _remoteFolderPath, QDir::toNativeSeparators(folder)));
        _ui->rSyncEverything->setText(tr("Sync the folder \"%1\"").arg(_remoteFolderPath));
    }

    // Hidden entries aside, one file or folder is enough to count as not empty; "." and ".." are
    // left out because they would make each folder look filled.
    const bool notEmpty = !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted).isEmpty();
    if (notEmpty)
        statusText += tr("Warning: The local folder is not empty. Pick a resolution!");
    setResolutionGuiVisible(notEmpty);

    //: %1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB
    _ui->lFreeSpace->setText(tr("%1 free space").arg(Utility::octetsToString(availableLocalSpace())));

    _ui->syncModeLabel->setText(statusText);
    // The height follows the text just set, so this has to come after setText; otherwise the size
    // hint would describe the old text.
    _ui->syncModeLabel->setFixedHeight(_ui->syncModeLabel->sizeHint().height());

    showError(folderError());
    // Makes the wizard ask isComplete again, which enables or disables its button after a change
    // of folder.
    emit completeChanged();
}

QString FarhavenAdvancedSetupPage::folderError() const
{
    // A bad path is reported ahead of a lack of space, since free space says little about a folder
    // that cannot be used.
    const QString validityError = FolderMan::instance()->checkPathValidityForNewFolder(localFolder(), serverUrl());
    if (!validityError.isEmpty())
        return validityError;
    // A full sync is measured by the size of the whole remote folder, the other modes by the
    // selected size, which is -1 when nothing is known or nothing is downloaded up front.
    return checkLocalSpace(_ui->rSyncEverything->isChecked() ? _remoteSize : _selectedRemoteSize);
}

qint64 FarhavenAdvancedSetupPage::availableLocalSpace() const
{
    // A folder still to be made lands on the volume of its nearest existing parent.
    return Utility::freeDiskSpace(QDir::toNativeSeparators(nearestExistingFolder(localFolder())));
}

QString FarhavenAdvancedSetupPage::checkLocalSpace(qint64 remoteSize) const
{
    // Strictly less, so a sync that would fill the disk to the last byte is refused. A size of -1
    // passes as long as the free space is zero or more.
    return remoteSize < availableLocalSpace() ? QString() : tr("There isn't enough free space in the local folder!");
}

void FarhavenAdvancedSetupPage::setResolutionGuiVisible(bool value)
{
    // Hiding these does not move the page, thanks to the size policies set in the constructor.
    _ui->syncModeLabel->setVisible(value);
    _ui->rKeepLocal->setVisible(value);
    _ui->cbSyncFromScratch->setVisible(value);
}

void FarhavenAdvancedSetupPage::setLocalFolderPushButtonPath(const QString &path)
{
    // The slash at the end keeps a sibling from matching: with the home /home/u, /home/u/Files is
    // shown as Files, while /home/u2/Files stays whole.
    QString home = homePath();
    if (!home.endsWith(QLatin1Char('/')))
        home += QLatin1Char('/');
    const QString shown = path.startsWith(home) ? path.mid(home.length()) : path;
    _ui->pbSelectLocalFolder->setText(QDir::toNativeSeparators(shown));
}

void FarhavenAdvancedSetupPage::refreshVirtualFilesAvailibility(const QString & /*path*/)
{
    // isHidden reports an explicit hide(), as done in initializePage. isVisible would not do here,
    // because it is also false while the page itself is not yet shown.
    if (_ui->rVirtualFileSync->isHidden())
        return;
    _ui->rVirtualFileSync->setText(virtualFilesText());
    _ui->rVirtualFileSync->setEnabled(true);
}

void FarhavenAdvancedSetupPage::slotSelectFolder()
{
    Prompter::OpenFileRequest request;
    request.caption = tr("Local Sync Folder");
    request.directory = homePath();
    request.directoriesOnly = true;
    Prompter::instance()->askOpenFile(request, this, [this](const QString &dir) {
        if (!dir.isEmpty()) {
            // From now on initializePage no longer replaces the folder with a proposal.
            _userChoseFolder = true;
            refreshVirtualFilesAvailibility(dir);
            setLocalFolderPushButtonPath(dir);
            _wizard->setProperty("localFolder", dir);
        }
        // Runs after a cancelled chooser too, which simply checks the old folder again; after a
        // choice it needs the property set above.
        updateStatus();
    });
}

void FarhavenAdvancedSetupPage::setRadioChecked(QRadioButton *radio)
{
    // A button must be checkable before it can be checked. Checking it deselects the others
    // through their exclusive group, and the two modes that need a dialog then become uncheckable
    // again, so that their next click asks first. The full-sync button stays checkable throughout.
    radio->setCheckable(true);
    radio->setChecked(true);
    if (radio != _ui->rSelectiveSync)
        _ui->rSelectiveSync->setCheckable(false);
    if (radio != _ui->rVirtualFileSync)
        _ui->rVirtualFileSync->setCheckable(false);
}

void FarhavenAdvancedSetupPage::slotSyncEverythingClicked()
{
    _ui->lSelectiveSyncSizeLabel->clear();
    // The mode has to be set before folderError runs, because that picks the size to test by this
    // button's state.
    setRadioChecked(_ui->rSyncEverything);
    _blacklist.clear();
    _selectedRemoteSize = -1;
    showError(folderError());
}

void FarhavenAdvancedSetupPage::slotSelectiveSyncClicked()
{
    const AccountPtr account = _wizard->account();
    // The dialog starts from the present exclusion list, so reopening it shows the earlier choice.
    auto dialog = new SelectiveSyncDialog(account, _remoteFolderPath, _blacklist, this);
    Prompter::instance()->askDialog(dialog, this, [this, dialog](int result) {
        // deleteLater keeps the dialog alive until this callback has returned, as the lines below
        // still read from it.
        dialog->deleteLater();
        if (result == QDialog::Accepted) {
            // Cancelling an earlier real selection falls through both branches and changes
            // nothing; the list, mode and size stay.
            takeBlackList(dialog->createBlackList(), dialog->estimatedSize());
        } else if (_blacklist == QStringList { QStringLiteral("/") }) {
            // Nothing chosen yet: the dialog has spelled "everything excluded" out folder by folder.
            takeBlackList(dialog->oldBlackList(), dialog->estimatedSize());
        }
        updateStatus();
    });
}

void FarhavenAdvancedSetupPage::takeBlackList(const QStringList &blacklist, qint64 estimatedSize)
{
    // Excluding nothing is the same as syncing everything, so an empty list switches to that mode
    // and forgets the selected size.
    _blacklist = blacklist;
    if (_blacklist.isEmpty()) {
        setRadioChecked(_ui->rSyncEverything);
        _ui->lSelectiveSyncSizeLabel->clear();
        _selectedRemoteSize = -1;
        return;
    }
    {
        // Keeps the button's own toggled signal from going out. The full-sync button still emits
        // its signal on losing the check, which disables the size and external-storage questions.
        const QSignalBlocker blocker(_ui->rSelectiveSync);
        setRadioChecked(_ui->rSelectiveSync);
    }
    // What stays selected is what has to fit.
    _selectedRemoteSize = estimatedSize > 0 ? estimatedSize : -1;
    // An estimate of zero or less counts as unknown: no size is shown, and the -1 stored above
    // lets the space check pass.
    _ui->lSelectiveSyncSizeLabel->setText(
        estimatedSize > 0 ? QStringLiteral("(%1)").arg(Utility::octetsToString(estimatedSize)) : QString());
}

void FarhavenAdvancedSetupPage::slotVirtualFileSyncClicked()
{
    // Already chosen, so there is nothing to confirm. While another mode is active the button is
    // uncheckable and this test is false.
    if (_ui->rVirtualFileSync->isChecked())
        return;
    FarhavenWizard::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
        // A refusal needs no undoing, since the click has not changed the selection.
        if (!enable)
            return;
        // Fires the toggled handler from the constructor, which empties the exclusion list.
        setRadioChecked(_ui->rVirtualFileSync);
        // Nothing is downloaded up front.
        _selectedRemoteSize = -1;
        updateStatus();
    });
}

void FarhavenAdvancedSetupPage::slotQuotaRetrieved(const QVariantMap &result)
{
    // Read as a double, which holds whole byte counts exactly up to 2^53; a missing value gives 0.
    _remoteSize = static_cast<qint64>(result.value(QStringLiteral("size")).toDouble());
    _ui->lSyncEverythingSizeLabel->setText(QStringLiteral("(%1)").arg(Utility::octetsToString(_remoteSize)));
    // With the size known, the space check can now give a different answer.
    updateStatus();
}

bool FarhavenAdvancedSetupPage::validatePage()
{
    // One press, one set of folders: the driver answers the first.
    if (_creatingFolders)
        return false;

    // Tested on both passes, and before any folder is requested. The notice offers no choice to
    // act on, hence the empty callback; the page just stays.
    if (useVirtualFileSync()) {
        const auto availability = Vfs::checkAvailability(localFolder());
        if (!availability) {
            Prompter::instance()->askChoice(
                Prompter::warning(tr("Virtual files are not available for the selected folder"), availability.error()),
                this, [](int) { });
            return false;
        }
    }

    // Second pass: the folders exist, so the wizard may go on.
    if (_foldersCreated) {
        _creatingFolders = false;
        emit completeChanged();
        stopSpinner();
        return true;
    }

    showError(QString());
    // State and spinner are set before the signal goes out. A directly connected receiver may
    // answer through directoriesCreated or setErrorString within the emit, and setting them
    // afterwards would overwrite that answer.
    _creatingFolders = true;
    startSpinner();
    emit completeChanged();

    // The other modes leave the saved limits untouched, as their questions were disabled.
    if (_ui->rSyncEverything->isChecked()) {
        ConfigFile cfgFile;
        cfgFile.setNewBigFolderSizeLimit(_ui->confCheckBoxSize->isChecked(), _ui->confSpinBox->value());
        cfgFile.setConfirmExternalStorage(_ui->confCheckBoxExternal->isChecked());
    }

    emit createLocalAndRemoteFolders(localFolder(), _remoteFolderPath);
    // Holds the page while the folders are being made; the next validatePage after
    // directoriesCreated returns true.
    return false;
}

bool FarhavenAdvancedSetupPage::isComplete() const
{
    // Keeps the button disabled both while folders are being made and for a folder that failed its
    // check.
    return !_creatingFolders && _folderPathValid;
}

int FarhavenAdvancedSetupPage::nextId() const
{
    // In QWizard, -1 means that no page follows.
    return -1;
}

void FarhavenAdvancedSetupPage::directoriesCreated()
{
    // Does not leave the page by itself; it records the result that the next validatePage acts on.
    _creatingFolders = false;
    _foldersCreated = true;
    stopSpinner();
    emit completeChanged();
}

void FarhavenAdvancedSetupPage::setErrorString(const QString &error)
{
    // _foldersCreated is left as it is, so after a failure the next press sends the request again.
    showError(error);
    _creatingFolders = false;
    // Nothing is being made any more: the spinner must not go on turning.
    stopSpinner();
    emit completeChanged();
}

void FarhavenAdvancedSetupPage::showError(const QString &error)
{
    // An empty error hides the label and leaves its old text behind, unseen.
    _ui->errorLabel->setVisible(!error.isEmpty());
    if (!error.isEmpty())
        _ui->errorLabel->setText(error);
}

void FarhavenAdvancedSetupPage::startSpinner()
{
    WizardCommon::setSpinnerRunning(_ui->resultLayout, _progressIndicator, true);
}

void FarhavenAdvancedSetupPage::stopSpinner()
{
    WizardCommon::setSpinnerRunning(_ui->resultLayout, _progressIndicator, false);
}

} // namespace FHC
