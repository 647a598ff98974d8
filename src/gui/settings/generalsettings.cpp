/*
 * Keeps the check boxes and the spin box of a settings page in step with ConfigFile.
 * Form::setupUi() creates the widgets, the constructor fills them through loadMiscSettings(), and
 * later changes lead either to saveMiscSettings(), which writes a group of values together, or to
 * a slot that writes a single one. Filling a widget fires the same change signals as a user's
 * click, so _loadingSettings marks a load in progress and holds the group save back. Questions put
 * through Prompter hand their result to a callback, where the work goes on.
 */
#include "settings/generalsettings.h"

#include "accounts/accountmanager.h"
#include "app/farhavengui.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/formbuilder.h"
#include "desktop/guiutility.h"
#include "folders/folderman.h"
#include "folders/navigationpanehelper.h"
#include "prompt/prompter.h"
#include "settings/debugarchive.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QVBoxLayout>

namespace FHC {

// Plain pointers to the page's widgets, without values until setupUi() has run. The widgets belong
// to their Qt parents, not to this struct, and their texts go through GeneralSettings::tr() so
// that they are translated in that class's context.
struct GeneralSettings::Form
{
    QCheckBox *autostartCheckBox;
    QCheckBox *serverNotificationsCheckBox;
    QCheckBox *monoIconsCheckBox;
    QHBoxLayout *horizontalLayout_3;
    QCheckBox *newFolderLimitCheckBox;
    QSpinBox *newFolderLimitSpinBox;
    QCheckBox *newExternalStorage;
    QCheckBox *showInExplorerNavigationPaneCheckBox;
    QCheckBox *crashreporterCheckBox;
    QPushButton *ignoredFilesButton;
    QPushButton *debugArchiveButton;
    QLabel *aboutLabel;
    QPushButton *legalNoticeButton;

    // Adds a still empty row at the bottom of `into`, which takes ownership of it; the order of
    // the calls is therefore the order of the rows on screen.
    static QHBoxLayout *row(const char *name, QVBoxLayout *into)
    {
        auto layout = makeNamed<QHBoxLayout>(name);
        into->addLayout(layout);
        return layout;
    }

    void setupUi(QWidget *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("FHC__GeneralSettings"));
        page->resize(554, 558);
        page->setWindowTitle(QStringLiteral("Form"));
        auto grid = makeNamed<QGridLayout>("gridLayout_3", page);

        auto general = makeNamed<QGroupBox>("generalGroupBox", GeneralSettings::tr("General Settings"), page);
        auto generalGrid = makeNamed<QGridLayout>("gridLayout_2", general);
        autostartCheckBox = makeNamed<QCheckBox>("autostartCheckBox", GeneralSettings::tr("&Launch on System Startup"), general);
        generalGrid->addWidget(autostartCheckBox, 0, 0);
        serverNotificationsCheckBox = makeNamed<QCheckBox>("serverNotificationsCheckBox", GeneralSettings::tr("Show Server &Notifications"), general);
        generalGrid->addWidget(serverNotificationsCheckBox, 0, 1);
        monoIconsCheckBox = makeNamed<QCheckBox>("monoIconsCheckBox", GeneralSettings::tr("Use &Monochrome Icons"), general);
        monoIconsCheckBox->setToolTip(GeneralSettings::tr("For System Tray"));
        generalGrid->addWidget(monoIconsCheckBox, 1, 0);
        grid->addWidget(general, 0, 0);

        auto advanced = makeNamed<QGroupBox>("groupBox", GeneralSettings::tr("Advanced"), page);
        auto rows = makeNamed<QVBoxLayout>("verticalLayout", advanced);
        horizontalLayout_3 = row("horizontalLayout_3", rows);
        newFolderLimitCheckBox = makeNamed<QCheckBox>("newFolderLimitCheckBox",
            GeneralSettings::tr("Ask for confirmation before synchronizing folders larger than"), advanced);
        newFolderLimitCheckBox->setChecked(true);
        horizontalLayout_3->addWidget(newFolderLimitCheckBox);
        newFolderLimitSpinBox = makeNamed<QSpinBox>("newFolderLimitSpinBox", advanced);
        // QSpinBox stops at 99 by default. Without the higher maximum a stored limit of 500 would
        // be shown as 99, and the next saveMiscSettings() would store that 99.
        newFolderLimitSpinBox->setMaximum(999999);
        newFolderLimitSpinBox->setValue(99);
        horizontalLayout_3->addWidget(newFolderLimitSpinBox);
        horizontalLayout_3->addWidget(makeNamed<QLabel>("label", GeneralSettings::tr("MB"), advanced));
        horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

        newExternalStorage = makeNamed<QCheckBox>("newExternalStorage",
            GeneralSettings::tr("Ask for confirmation before synchronizing external storages"), advanced);
        row("horizontalLayout_8", rows)->addWidget(newExternalStorage);
        showInExplorerNavigationPaneCheckBox = makeNamed<QCheckBox>("showInExplorerNavigationPaneCheckBox",
            GeneralSettings::tr("Show sync folders in the file manager's &Navigation Pane"), advanced);
        row("horizontalLayout_10", rows)->addWidget(showInExplorerNavigationPaneCheckBox);
        crashreporterCheckBox = makeNamed<QCheckBox>("crashreporterCheckBox", GeneralSettings::tr("S&how crash reporter"), advanced);
        crashreporterCheckBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        row("horizontalLayout_9", rows)->addWidget(crashreporterCheckBox);

        auto buttons = row("horizontalLayout_4", rows);
        ignoredFilesButton = makeNamed<QPushButton>("ignoredFilesButton", GeneralSettings::tr("Edit &Ignored Files"), advanced);
        buttons->addWidget(ignoredFilesButton);
        debugArchiveButton = makeNamed<QPushButton>("debugArchiveButton", GeneralSettings::tr("Create Debug Archive …"), advanced);
        buttons->addWidget(debugArchiveButton);
        buttons->addItem(new QSpacerItem(555, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(advanced, 1, 0);

        auto about = makeNamed<QGroupBox>("aboutGroupBox", GeneralSettings::tr("About"), page);
        auto aboutRows = makeNamed<QVBoxLayout>("verticalLayout_3", about);
        aboutLabel = makeNamed<QLabel>("aboutLabel", GeneralSettings::tr("About"), about);
        aboutLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        aboutRows->addWidget(aboutLabel);
        auto legal = row("horizontalLayout_6", aboutRows);
        legalNoticeButton = makeNamed<QPushButton>("legalNoticeButton", GeneralSettings::tr("Legal notice"), about);
        legal->addWidget(legalNoticeButton);
        legal->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(about, 2, 0);
        // Takes up the spare height below the three groups, so that they stay together at the top
        // when the page grows.
        grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

        // Each call places its second widget directly after its first, so the calls must follow
        // the chain from front to back. The chain differs from the layout: Tab goes from the
        // monochrome icons to the ignored files button, and only then to the folder limit and its
        // spin box.
        QWidget::setTabOrder(autostartCheckBox, serverNotificationsCheckBox);
        QWidget::setTabOrder(serverNotificationsCheckBox, monoIconsCheckBox);
        QWidget::setTabOrder(monoIconsCheckBox, ignoredFilesButton);
        QWidget::setTabOrder(ignoredFilesButton, newFolderLimitCheckBox);
        QWidget::setTabOrder(newFolderLimitCheckBox, newFolderLimitSpinBox);
        QWidget::setTabOrder(newFolderLimitSpinBox, crashreporterCheckBox);
        // The box starts checked and the spin box enabled, so the two agree before the first
        // signal. Unchecking only disables the spin box; its number stays and is still saved
        // beside the "off" state.
        QObject::connect(newFolderLimitCheckBox, &QAbstractButton::toggled, newFolderLimitSpinBox, &QWidget::setEnabled);
    }
};

// The order matters here: the widgets must exist before anything else, and the stored values are
// loaded before saveMiscSettings() is connected, so that building the page does not write that
// group back.
GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(new Form)
{
    _ui->setupUi(this);

    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotShowInExplorerNavigationPane);

    // Written again in its current state; an absent entry stays absent.
    const Theme *theme = Theme::instance();
    const bool hasAutoStart = Utility::hasLaunchOnStartup(theme->appName());
    slotToggleLaunchOnStartup(hasAutoStart);
    _ui->autostartCheckBox->setChecked(hasAutoStart);
    // Connected only after the box has its state; otherwise setChecked(true) would run the slot a
    // second time for an entry that was just written.
    connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);

    // Makes the links in the label clickable and its text selectable. The text set next is
    // replaced at the end of the constructor, when customizeStyle() adapts the link colours.
    _ui->aboutLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->aboutLabel->setText(theme->about());
    Utility::openLinksInBrowser(_ui->aboutLabel);
    connect(_ui->legalNoticeButton, &QPushButton::clicked, this, &GeneralSettings::slotShowLegalNotice);

    loadMiscSettings();

    connect(_ui->monoIconsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->crashreporterCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newExternalStorage, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(_ui->newFolderLimitSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &GeneralSettings::saveMiscSettings);

    // Hidden, yet still loaded and saved with its group: saveMiscSettings() reads this box, so
    // without the load it would overwrite the stored value with the box's initial state.
    _ui->crashreporterCheckBox->setVisible(false);
    _ui->showInExplorerNavigationPaneCheckBox->setVisible(false);

    // Starts from the current margins so that only the left one changes and the other three keep
    // their values.
    QMargins margins = _ui->horizontalLayout_3->contentsMargins();
    margins.setLeft(0);
    _ui->horizontalLayout_3->setContentsMargins(margins);

    _ui->monoIconsCheckBox->setVisible(theme->monoIconsAvailable());

    connect(_ui->ignoredFilesButton, &QAbstractButton::clicked, this, &GeneralSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QAbstractButton::clicked, this, &GeneralSettings::slotCreateDebugArchive);

    // Reloads the page from the configuration when an account is added. By now the save
    // connections are live, which is the case _loadingSettings is needed for.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    customizeStyle();
}

GeneralSettings::~GeneralSettings()
{
    // Frees only the struct of pointers. The widgets are children of the page and are deleted
    // afterwards by the QWidget destructor.
    delete _ui;
}

// Asks for a fixed width of 800 and leaves the height to what the layout needs.
QSize GeneralSettings::sizeHint() const
{
    return { 800, QWidget::sizeHint().height() };
}

// Copies the stored values into the widgets. The flag stops saveMiscSettings() only; the slots for
// server notifications and the navigation pane still run when their box changes, and write the
// value that was just read.
void GeneralSettings::loadMiscSettings()
{
    // Without the flag, a reload could save half-loaded widgets. Say 500 is stored while the spin
    // box still shows 99: a change of the first check box would store 99 before the limit is read.
    // The rollback restores the former value on every way out of the function.
    QScopedValueRollback<bool> loading(_loadingSettings, true);
    const ConfigFile cfgFile;
    _ui->monoIconsCheckBox->setChecked(cfgFile.monoIcons());
    _ui->serverNotificationsCheckBox->setChecked(cfgFile.optionalServerNotifications());
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfgFile.showInExplorerNavigationPane());
    _ui->crashreporterCheckBox->setChecked(cfgFile.crashReporter());
    const auto newFolderLimit = cfgFile.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(newFolderLimit.first);
    // The spin box clamps to its range, so a stored 2000000 appears as 999999.
    _ui->newFolderLimitSpinBox->setValue(static_cast<int>(newFolderLimit.second));
    _ui->newExternalStorage->setChecked(cfgFile.confirmExternalStorage());
    _ui->monoIconsCheckBox->setChecked(cfgFile.monoIcons());
}

// Writes the whole group whichever widget changed, so all of its widgets must hold loaded values
// first. The signals' bool or int argument is dropped, and the state is read from the widgets
// instead. The spin box reports while the user types: entering 250 can save 2, then 25, then 250.
void GeneralSettings::saveMiscSettings()
{
    if (_loadingSettings)
        return;
    ConfigFile cfgFile;
    const bool monoIcons = _ui->monoIconsCheckBox->isChecked();
    cfgFile.setMonoIcons(monoIcons);
    // The running theme is told as well, as the configuration entry alone would not reach the
    // Theme object from here.
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    cfgFile.setCrashReporter(_ui->crashreporterCheckBox->isChecked());
    cfgFile.setNewBigFolderSizeLimit(_ui->newFolderLimitCheckBox->isChecked(), _ui->newFolderLimitSpinBox->value());
    cfgFile.setConfirmExternalStorage(_ui->newExternalStorage->isChecked());
}

// Also called directly by the constructor. The entry is written under appName(), the same key
// hasLaunchOnStartup() is asked about there; with different keys the check box would not reflect
// what this slot wrote.
void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const Theme *theme = Theme::instance();
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
}

void GeneralSettings::slotShowInExplorerNavigationPane(bool checked)
{
    ConfigFile().setShowInExplorerNavigationPane(checked);
    // The choice is stored even when there is no FolderMan; only the immediate update of the
    // navigation pane is then left out.
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->navigationPaneHelper()->setShowInExplorerNavigationPane(checked);
}

void GeneralSettings::slotIgnoreFilesEditor()
{
    // The QPointer becomes null once the editor is deleted, so a set pointer means that one still
    // exists and a second is not created.
    if (_openIgnoreEditor) {
        farHavenGui::raiseDialog(_openIgnoreEditor);
        return;
    }
    _openIgnoreEditor = new IgnoreListEditor(this);
    // Ties the editor's life to its window. Without it, closing would only hide the editor, the
    // pointer would stay set, and the next click would get the old dialog instead of one that
    // reads the ignore file afresh.
    _openIgnoreEditor->setAttribute(Qt::WA_DeleteOnClose, true);
    _openIgnoreEditor->open();
}

void GeneralSettings::slotShowLegalNotice()
{
    // Created without a parent, so its deletion is arranged twice: by the callback when the dialog
    // is done, and by the page's destroyed signal should the page go first. Calling deleteLater()
    // twice does no harm.
    auto notice = new LegalNotice;
    connect(this, &QObject::destroyed, notice, &QObject::deleteLater);
    Prompter::instance()->askDialog(notice, this, [notice](int) { notice->deleteLater(); });
}

void GeneralSettings::slotCreateDebugArchive()
{
    Prompter::SaveFileRequest request;
    request.caption = tr("Create Debug Archive");
    request.filter = tr("Zip Archives") + QStringLiteral(" (*.zip)");
    Prompter::instance()->askSaveFile(request, this, [this](const QString &target) {
        // An empty path means there is no target, and nothing is written.
        if (!target.isEmpty())
            writeDebugArchive(target);
    });
}

void GeneralSettings::writeDebugArchive(const QString &target)
{
    const auto written = DebugArchive::write(target, DebugArchive::programEntries(), DebugArchive::programTexts());
    // `written` holds either the list of entries left out or an error text, so it may be
    // dereferenced only in the success branch. Entries that were left out still count as success
    // and are listed in the message.
    const auto request = written
        ? Prompter::information(tr("Debug Archive Created"), debugArchiveCreatedText(target, *written))
        : Prompter::warning(tr("Debug Archive Not Created"), written.error());
    Prompter::instance()->askChoice(request, this, [](int) { });
}

// For the target "/tmp/a.zip" and the entries "x" and "y" left out, the text is the sentence with
// the path, a blank line, the "Left out" heading, then x and y on lines of their own. With an
// empty list only the sentence remains. The names are appended after arg() has run, so a "%1" in
// one of them is kept as it is.
QString GeneralSettings::debugArchiveCreatedText(const QString &target, const QStringList &leftOut)
{
    QString text = tr("Debug archive is created at %1").arg(target);
    if (!leftOut.isEmpty())
        text += QStringLiteral("\n\n") + tr("Left out, as they could not be read:") + QLatin1Char('\n') + leftOut.join(QLatin1Char('\n'));
    return text;
}

// Public entry point through which the owner of the page passes on a style change, since the link
// colours are written into the text and do not follow the palette by themselves.
void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::customizeStyle()
{
    // Takes a fresh copy from the theme every time, because the replacement edits the string in
    // place and should start from the original colours, not from those of the previous style.
    QString about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about, palette().color(QPalette::Window));
    _ui->aboutLabel->setText(about);
}

} // namespace FHC
