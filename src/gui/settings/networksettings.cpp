/*
 * Builds the network page in code, fills it from the stored configuration and writes it back as
 * the user edits. The constructor fixes the order: create the widgets, connect the signals that
 * enable dependent fields, load the stored values, and connect the saving slots last. A proxy
 * change is stored first, then applied to the application, flagged to the folder manager and
 * followed by a new connection attempt for each account. A bandwidth change is stored and flagged
 * to the folder manager. The widgets hold the page's state; the class keeps no second copy of the
 * values.
 */
#include "settings/networksettings.h"

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "desktop/formbuilder.h"
#include "folders/folderman.h"
#include "network/account.h"
#include "network/clientproxy.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <optional>

namespace FHC {

namespace {
    /// Proxies are bypassed for local servers, whatever the page says.
    bool isLocalHost(const QString &host)
    {
        // The last test covers IPv6, such as "::1". QHostAddress only parses literal addresses and
        // resolves no names, so any other host name gives a null address, which is not loopback.
        return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
            || QHostAddress(host).isLoopback();
    }

    /// The three choices of one bandwidth box; the stored modes are 1 fixed, 0 none, -1 automatic.
    struct LimitButtons
    {
        // The buttons belong to the page. setupUi() fills this struct by position, so the order of
        // the fields must match the two initializer lists there.
        QRadioButton *fixed;
        QRadioButton *none;
        QRadioButton *automatic;
    };

    // Accepts any stored number: 1 and above selects the fixed limit, anything below 0 the
    // automatic one, 0 no limit. setChecked() emits toggled() but not clicked(), so the spin box
    // follows the choice while the slot that saves on clicked() stays quiet.
    void showLimitMode(const LimitButtons &buttons, int mode)
    {
        (mode >= 1 ? buttons.fixed : mode < 0 ? buttons.automatic : buttons.none)->setChecked(true);
    }

    // The reverse of showLimitMode(). An empty result means that no button is checked, and
    // saveBWLimitSettings() then leaves the stored mode as it is.
    std::optional<int> chosenLimitMode(const LimitButtons &buttons)
    {
        if (buttons.fixed->isChecked())
            return 1;
        if (buttons.none->isChecked())
            return 0;
        if (buttons.automatic->isChecked())
            return -1;
        return std::nullopt;
    }
}

// Plain pointers to the page's widgets, unset until setupUi() has run. Deleting the form deletes
// none of them; they go with their Qt parents.
struct NetworkSettings::Form
{
    QGroupBox *proxyGroupBox;
    QRadioButton *noProxyRadioButton;
    QRadioButton *systemProxyRadioButton;
    QRadioButton *manualProxyRadioButton;
    QComboBox *typeComboBox;
    QButtonGroup *proxyButtonGroup;
    QWidget *manualSettings;
    QLineEdit *hostLineEdit;
    QSpinBox *portSpinBox;
    QCheckBox *authRequiredcheckBox;
    QWidget *authWidgets;
    QLineEdit *userLineEdit;
    QLineEdit *passwordLineEdit;
    QLabel *labelLocalhost;
    QRadioButton *noDownloadLimitRadioButton;
    QRadioButton *autoDownloadLimitRadioButton;
    QRadioButton *downloadLimitRadioButton;
    QSpinBox *downloadSpinBox;
    QRadioButton *noUploadLimitRadioButton;
    QRadioButton *autoUploadLimitRadioButton;
    QRadioButton *uploadLimitRadioButton;
    QSpinBox *uploadSpinBox;
    LimitButtons download;
    LimitButtons upload;

    // Creates the widgets with the defaults that hold until something is loaded: no proxy, port
    // 8080, no limits, 80 and 10 KBytes/s. The fields that depend on a radio button start disabled
    // to match those defaults.
    void setupUi(QWidget *page)
    {
        // A name already given by the caller is kept.
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("FHC__NetworkSettings"));
        page->resize(623, 581);
        page->setWindowTitle(QStringLiteral("Form"));
        auto grid = makeNamed<QGridLayout>("gridLayout_3", page);

        proxyGroupBox = makeNamed<QGroupBox>("proxyGroupBox", NetworkSettings::tr("Proxy Settings"), page);
        auto proxyGrid = makeNamed<QGridLayout>("gridLayout", proxyGroupBox);
        noProxyRadioButton = makeNamed<QRadioButton>("noProxyRadioButton", NetworkSettings::tr("No Proxy"), proxyGroupBox);
        noProxyRadioButton->setChecked(true);
        proxyGrid->addWidget(noProxyRadioButton, 0, 0);
        systemProxyRadioButton = makeNamed<QRadioButton>("systemProxyRadioButton", NetworkSettings::tr("Use system proxy"), proxyGroupBox);
        proxyGrid->addWidget(systemProxyRadioButton, 1, 0);
        manualProxyRadioButton = makeNamed<QRadioButton>("manualProxyRadioButton", NetworkSettings::tr("Specify proxy manually as"), proxyGroupBox);
        proxyGrid->addWidget(manualProxyRadioButton, 2, 0);
        typeComboBox = makeNamed<QComboBox>("typeComboBox", proxyGroupBox);
        typeComboBox->setEnabled(false);
        proxyGrid->addWidget(typeComboBox, 2, 1);
        // The group reports a click on any of the three buttons through one signal, which the
        // constructor connects to saveProxySettings().
        proxyButtonGroup = makeNamed<QButtonGroup>("proxyButtonGroup", page);
        proxyButtonGroup->addButton(noProxyRadioButton);
        proxyButtonGroup->addButton(systemProxyRadioButton);
        proxyButtonGroup->addButton(manualProxyRadioButton);

        // Host, port and authentication sit in one container, so a single setEnabled() on it
        // switches them together. A child of a disabled widget counts as disabled whatever its own
        // flag says.
        manualSettings = makeNamed<QWidget>("manualSettings", proxyGroupBox);
        manualSettings->setEnabled(false);
        auto manualRows = makeNamed<QVBoxLayout>("verticalLayout", manualSettings);
        QMargins margins = manualRows->contentsMargins();
        margins.setRight(0);
        manualRows->setContentsMargins(margins);
        // Made without a parent; addLayout() below hands the row to the surrounding layout.
        auto hostRow = makeNamed<QHBoxLayout>("horizontalLayout");
        hostRow->addWidget(makeNamed<QLabel>("hostLabel", NetworkSettings::tr("Host"), manualSettings));
        hostLineEdit = makeNamed<QLineEdit>("hostLineEdit", manualSettings);
        hostLineEdit->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        hostRow->addWidget(hostLineEdit);
        hostRow->addWidget(makeNamed<QLabel>("label", QStringLiteral(":"), manualSettings));
        portSpinBox = makeNamed<QSpinBox>("portSpinBox", manualSettings);
        // Port 0 cannot be shown, which is why loadProxySettings() replaces a stored 0.
        portSpinBox->setRange(1, 65535);
        portSpinBox->setValue(8080);
        portSpinBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        hostRow->addWidget(portSpinBox);
        manualRows->addLayout(hostRow);
        authRequiredcheckBox = makeNamed<QCheckBox>("authRequiredcheckBox", NetworkSettings::tr("Proxy server requires authentication"), manualSettings);
        authRequiredcheckBox->setEnabled(false);
        manualRows->addWidget(authRequiredcheckBox);
        authWidgets = makeNamed<QWidget>("authWidgets", manualSettings);
        authWidgets->setEnabled(false);
        auto authRow = makeNamed<QHBoxLayout>("horizontalLayout_2", authWidgets);
        authRow->setContentsMargins(0, 0, 0, 0);
        userLineEdit = makeNamed<QLineEdit>("userLineEdit", authWidgets);
        authRow->addWidget(userLineEdit);
        passwordLineEdit = makeNamed<QLineEdit>("passwordLineEdit", authWidgets);
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        authRow->addWidget(passwordLineEdit);
        manualRows->addWidget(authWidgets);
        labelLocalhost = makeNamed<QLabel>("labelLocalhost", NetworkSettings::tr("Note: proxy settings have no effects for accounts on localhost"), manualSettings);
        manualRows->addWidget(labelLocalhost);
        // Spans both columns, below the manual button and its type box.
        proxyGrid->addWidget(manualSettings, 3, 0, 1, 2);
        grid->addWidget(proxyGroupBox, 0, 0);

        auto limits = makeNamed<QHBoxLayout>("horizontalLayout_5");
        auto downloadBox = makeNamed<QGroupBox>("downloadBox", NetworkSettings::tr("Download Bandwidth"), page);
        downloadBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto downloadGrid = makeNamed<QGridLayout>("gridLayout_2", downloadBox);
        noDownloadLimitRadioButton = makeNamed<QRadioButton>("noDownloadLimitRadioButton", NetworkSettings::tr("No limit"), downloadBox);
        noDownloadLimitRadioButton->setChecked(true);
        downloadGrid->addWidget(noDownloadLimitRadioButton, 0, 0, 1, 2);
        autoDownloadLimitRadioButton = makeNamed<QRadioButton>("autoDownloadLimitRadioButton", NetworkSettings::tr("Limit automatically"), downloadBox);
        autoDownloadLimitRadioButton->setToolTip(NetworkSettings::tr("Limit to 3/4 of estimated bandwidth"));
        downloadGrid->addWidget(autoDownloadLimitRadioButton, 1, 0, 1, 2);
        downloadLimitRadioButton = makeNamed<QRadioButton>("downloadLimitRadioButton", NetworkSettings::tr("Limit to"), downloadBox);
        downloadGrid->addWidget(downloadLimitRadioButton, 3, 0);
        auto downloadRow = makeNamed<QHBoxLayout>("horizontalLayout_3");
        downloadSpinBox = makeNamed<QSpinBox>("downloadSpinBox", downloadBox);
        downloadSpinBox->setEnabled(false);
        // 0 KB/s would read as "no limit" to the bandwidth manager.
        downloadSpinBox->setRange(1, 999999);
        downloadSpinBox->setValue(80);
        downloadRow->addWidget(downloadSpinBox);
        downloadRow->addWidget(makeNamed<QLabel>("label_3", NetworkSettings::tr("KBytes/s"), downloadBox));
        downloadGrid->addLayout(downloadRow, 3, 1);
        downloadGrid->addItem(new QSpacerItem(147, 25, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0, 1, 2);
        limits->addWidget(downloadBox);

        auto uploadBox = makeNamed<QGroupBox>("uploadBox", NetworkSettings::tr("Upload Bandwidth"), page);
        uploadBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto uploadGrid = makeNamed<QGridLayout>("gridLayout_4", uploadBox);
        noUploadLimitRadioButton = makeNamed<QRadioButton>("noUploadLimitRadioButton", NetworkSettings::tr("No limit"), uploadBox);
        noUploadLimitRadioButton->setChecked(true);
        uploadGrid->addWidget(noUploadLimitRadioButton, 0, 0, 1, 2);
        autoUploadLimitRadioButton = makeNamed<QRadioButton>("autoUploadLimitRadioButton", NetworkSettings::tr("Limit automatically"), uploadBox);
        autoUploadLimitRadioButton->setToolTip(NetworkSettings::tr("Limit to 3/4 of estimated bandwidth"));
        uploadGrid->addWidget(autoUploadLimitRadioButton, 1, 0, 1, 2);
        uploadLimitRadioButton = makeNamed<QRadioButton>("uploadLimitRadioButton", NetworkSettings::tr("Limit to"), uploadBox);
        uploadGrid->addWidget(uploadLimitRadioButton, 2, 0);
        auto uploadRow = makeNamed<QHBoxLayout>("horizontalLayout_4");
        uploadSpinBox = makeNamed<QSpinBox>("uploadSpinBox", uploadBox);
        uploadSpinBox->setEnabled(false);
        // The same bounds as for downloads, for the same reason.
        uploadSpinBox->setRange(1, 999999);
        uploadSpinBox->setValue(10);
        uploadRow->addWidget(uploadSpinBox);
        uploadRow->addWidget(makeNamed<QLabel>("label_4", NetworkSettings::tr("KBytes/s"), uploadBox));
        uploadGrid->addLayout(uploadRow, 2, 1);
        limits->addWidget(uploadBox);
        grid->addLayout(limits, 1, 0);
        grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

        // Positional order: fixed, none, automatic. Swapping two entries would store the wrong
        // mode without any compiler error.
        download = { downloadLimitRadioButton, noDownloadLimitRadioButton, autoDownloadLimitRadioButton };
        upload = { uploadLimitRadioButton, noUploadLimitRadioButton, autoUploadLimitRadioButton };
        // toggled() carries the new state, so each spin box is enabled exactly while its "Limit
        // to" button is checked, whether a click or showLimitMode() changed it. The connections
        // exist before the constructor loads the settings, so a stored fixed limit enables its
        // box.
        QObject::connect(downloadLimitRadioButton, &QAbstractButton::toggled, downloadSpinBox, &QWidget::setEnabled);
        QObject::connect(uploadLimitRadioButton, &QAbstractButton::toggled, uploadSpinBox, &QWidget::setEnabled);
    }
};

NetworkSettings::NetworkSettings(QWidget *parent)
    : QWidget(parent)
    , _form(new Form)
{
    // Has to come first, since everything below goes through the pointers it sets.
    _form->setupUi(this);

    _form->hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _form->userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _form->passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));

    // The proxy type travels as item data: loadProxySettings() finds the row by it and
    // saveProxySettings() reads it back. The texts and the order of the rows can therefore change
    // freely.
    _form->typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _form->typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    // Clears the disabled flags set in setupUi(). The fields still stay greyed out while one of
    // their containers is disabled, so from here on only the containers need switching.
    _form->authRequiredcheckBox->setEnabled(true);
    _form->userLineEdit->setEnabled(true);
    _form->passwordLineEdit->setEnabled(true);
    // toggled() fires only on a change, so the starting state is copied once by hand.
    _form->authWidgets->setEnabled(_form->authRequiredcheckBox->isChecked());
    connect(_form->authRequiredcheckBox, &QAbstractButton::toggled, _form->authWidgets, &QWidget::setEnabled);
    // These connections must exist before loadProxySettings(): checking the manual button there is
    // what enables the host fields and the type box.
    connect(_form->manualProxyRadioButton, &QAbstractButton::toggled, _form->manualSettings, &QWidget::setEnabled);
    connect(_form->manualProxyRadioButton, &QAbstractButton::toggled, _form->typeComboBox, &QWidget::setEnabled);
    connect(_form->manualProxyRadioButton, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    // Loading has to precede the saving connections below. With a stored SOCKS5 proxy, for
    // example, loadProxySettings() first moves the type box to row 1 while "No Proxy" is still
    // checked; a connected saveProxySettings() would store "no proxy" at that moment.
    loadProxySettings();
    loadBWLimitSettings();

    connect(_form->typeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &NetworkSettings::saveProxySettings);
    // buttonClicked() reports user clicks and not setChecked(), so code that switches the proxy
    // choice itself has to save explicitly, as showEvent() does.
    connect(_form->proxyButtonGroup, QOverload<int>::of(&QButtonGroup::buttonClicked), this, &NetworkSettings::saveProxySettings);
    // The text fields and the port save when editing ends, by Enter or loss of focus. Each save
    // starts new connection attempts, so saving on every keystroke would start one per letter.
    connect(_form->hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_form->userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_form->passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_form->portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_form->authRequiredcheckBox, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);

    // clicked() comes after the check state has changed, so the slot already sees the new choice.
    for (QRadioButton *button : { _form->noDownloadLimitRadioButton, _form->autoDownloadLimitRadioButton, _form->downloadLimitRadioButton,
             _form->noUploadLimitRadioButton, _form->autoUploadLimitRadioButton, _form->uploadLimitRadioButton })
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    connect(_form->downloadSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &NetworkSettings::saveBWLimitSettings);
    connect(_form->uploadSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &NetworkSettings::saveBWLimitSettings);

    // The red mark follows the typing at once, although saving waits for the end of the edit. The
    // connection comes after loading, hence the direct call that follows.
    connect(_form->hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);
    checkEmptyProxyHost();
    checkAccountLocalhost();
}

NetworkSettings::~NetworkSettings()
{
    // Frees only the struct of pointers; the base class destructor deletes the child widgets.
    delete _form;
}

// Asks for a fixed width of 800 pixels and leaves the height to the layout.
QSize NetworkSettings::sizeHint() const
{
    return { 800, QWidget::sizeHint().height() };
}

// Copies the stored proxy into the widgets and relies on the toggled() connections to enable the
// right fields. It must run before the saving slots are connected.
void NetworkSettings::loadProxySettings()
{
    // When the theme prescribes the system proxy, the page shows that choice and locks the whole
    // group. The stored proxy values are neither read nor changed here.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _form->systemProxyRadioButton->setChecked(true);
        _form->proxyGroupBox->setEnabled(false);
        return;
    }

    const ConfigFile cfgFile;
    const int type = cfgFile.proxyType();
    switch (type) {
    case QNetworkProxy::NoProxy:
        _form->noProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::DefaultProxy:
        _form->systemProxyRadioButton->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // The data lookup gives row 0 for HTTP and row 1 for SOCKS5, the order in which the
        // constructor added them.
        _form->typeComboBox->setCurrentIndex(_form->typeComboBox->findData(type));
        _form->manualProxyRadioButton->setChecked(true);
        break;
    // A type this page does not offer leaves "No Proxy" checked, as set in setupUi().
    default:
        break;
    }

    // Filled for every proxy type, so stored details are there when the user switches to the
    // manual choice.
    _form->hostLineEdit->setText(cfgFile.proxyHostName());
    const int port = cfgFile.proxyPort();
    // A stored 0 means that no port was set and shows as 8080. Passed on unchanged, it would be
    // clamped to 1, the lowest value of the box.
    _form->portSpinBox->setValue(port == 0 ? 8080 : port);
    // Checking the box also enables the user and password fields through its toggled() connection.
    _form->authRequiredcheckBox->setChecked(cfgFile.proxyNeedsAuth());
    _form->userLineEdit->setText(cfgFile.proxyUser());
    _form->passwordLineEdit->setText(cfgFile.proxyPassword());
}

void NetworkSettings::loadBWLimitSettings()
{
    const ConfigFile cfgFile;
    // Also enables the spin box if the stored mode is a fixed limit, and leaves it disabled
    // otherwise.
    showLimitMode(_form->download, cfgFile.useDownloadLimit());
    // A 0 stored by an older version shows as the lowest limit the box allows.
    _form->downloadSpinBox->setValue(cfgFile.downloadLimit());
    showLimitMode(_form->upload, cfgFile.useUploadLimit());
    _form->uploadSpinBox->setValue(cfgFile.uploadLimit());
}

// Stores the proxy choice and then makes it take effect. The steps build on each other:
// configuration first, then the application's proxy, then the folders and accounts that connect
// through it.
void NetworkSettings::saveProxySettings()
{
    // Switching the proxy type enables or disables the host field without changing its text, so
    // textChanged() alone would leave the red mark out of date.
    checkEmptyProxyHost();

    ConfigFile cfgFile;
    if (_form->noProxyRadioButton->isChecked()) {
        cfgFile.setProxyType(QNetworkProxy::NoProxy);
    } else if (_form->systemProxyRadioButton->isChecked()) {
        cfgFile.setProxyType(QNetworkProxy::DefaultProxy);
    } else if (_form->manualProxyRadioButton->isChecked()) {
        int type = _form->typeComboBox->currentData().toInt();
        const QString host = _form->hostLineEdit->text();
        // A manual proxy without a host is no proxy.
        if (host.isEmpty())
            type = QNetworkProxy::NoProxy;
        // Example: SOCKS5 with an empty host is stored as NoProxy, while the manual button stays
        // checked so that the user can go on to type a host. showEvent() resolves that state when
        // the page is next shown.
        cfgFile.setProxyType(type, host, _form->portSpinBox->value(), _form->authRequiredcheckBox->isChecked(),
            _form->userLineEdit->text(), _form->passwordLineEdit->text());
    }

    // Takes no values from this page, so the new ones must already be stored.
    ClientProxy proxy;
    proxy.setupQtProxyFromConfig();
    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setDirtyProxy();
    // Last, so that the attempts start with the new proxy in place.
    for (const AccountStatePtr &account : AccountManager::instance()->accounts())
        account->freshConnectionAttempt();
}

// Writes both boxes whichever one changed. The numbers are stored in every mode, so a fixed limit
// of 80 is still there after a spell of "No limit".
void NetworkSettings::saveBWLimitSettings()
{
    ConfigFile cfgFile;
    if (const auto mode = chosenLimitMode(_form->download))
        cfgFile.setUseDownloadLimit(*mode);
    cfgFile.setDownloadLimit(_form->downloadSpinBox->value());
    if (const auto mode = chosenLimitMode(_form->upload))
        cfgFile.setUseUploadLimit(*mode);
    cfgFile.setUploadLimit(_form->uploadSpinBox->value());

    if (FolderMan *folderMan = FolderMan::instance())
        folderMan->setDirtyNetworkLimits();
}

// Marks a missing host only while the field is usable. isEnabled() takes the containers into
// account, so without the manual choice an empty host is no error and the border is cleared.
void NetworkSettings::checkEmptyProxyHost()
{
    if (_form->hostLineEdit->isEnabled() && _form->hostLineEdit->text().isEmpty())
        _form->hostLineEdit->setStyleSheet(QStringLiteral("border: 1px solid red"));
    else
        _form->hostLineEdit->setStyleSheet(QString());
}

void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_form->manualProxyRadioButton->isChecked()) {
        for (const AccountStatePtr &account : AccountManager::instance()->accounts()) {
            if (isLocalHost(account->account()->url().host())) {
                visible = true;
                break;
            }
        }
    }
    _form->labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for instance when a minimized window is
    // restored. They must not discard a manual choice the user is still filling in, so only a show
    // by the application itself falls back to "No Proxy".
    if (!event->spontaneous() && _form->manualProxyRadioButton->isChecked() && _form->hostLineEdit->text().isEmpty()) {
        // Unchecks the manual button, which disables the host field, so the check that follows
        // removes the red border. setChecked() emits no buttonClicked(), hence the explicit save.
        _form->noProxyRadioButton->setChecked(true);
        checkEmptyProxyHost();
        saveProxySettings();
    }
    // Accounts may have come or gone since the page was built, so the note is worked out again on
    // each show.
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace FHC
