// The theme: texts, addresses, switches, image paths, icons and colours.
#include "config/configfile.h"
#include "config/theme.h"
#include "config/themesettings.h"
#include "config/tidewelltheme.h"
#include "common/utility.h"
#include "common/version.h"

#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

namespace {

// The build's settings, never written out again here.
const QString appName = QStringLiteral(QUAYSTONE_APPLICATION_NAME);
// The full version text, kept apart from plainVersion: version(), aboutDetails() and
// versionSwitchOutput() are checked against this one, about() against the three bare numbers.
const QString versionString = QStringLiteral(QUAYSTONE_VERSION_STRING);
// Major, minor and patch joined by dots, so parts 3, 1 and 4 give "3.1.4". Anything else that the
// full version text carries must not show up in about().
const QString plainVersion = QStringLiteral("%1.%2.%3").arg(QUAYSTONE_VERSION_MAJOR).arg(QUAYSTONE_VERSION_MINOR).arg(QUAYSTONE_VERSION_PATCH);
const QString helpUrl = QStringLiteral("https://" QUAYSTONE_THEME_HELP_HOST "/privacy-policy");

// A theme whose three names can be changed after construction. A test sets a field and then calls
// a base class method, which gives the expected result only if Theme asks the virtual getters
// again rather than keeping what it read earlier. Each test builds its own on the stack, so its
// switches do not touch Theme::instance().
class NamedTheme : public Theme
{
public:
    QString guiName = QStringLiteral("Quaystone");
    QString name = QStringLiteral("Quaystone");
    QString help = QStringLiteral("https://help.example/privacy-policy");

    QString appNameGUI() const override { return guiName; }
    QString appName() const override { return name; }
    QString helpUrl() const override { return help; }
};

// Installs the colour as the window background of the whole application. Only this one role
// changes, but the palette stays in force for later tests, so a test whose result depends on the
// window colour has to set it first.
void setWindowColor(const QColor &color)
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Window, color);
    QGuiApplication::setPalette(palette);
}

} // namespace

// Most slots work on the shared Theme::instance(), so a test that turns mono icons on has to turn
// them off again before it ends. A slot ending in _data fills the table for the slot of the same
// name, which Qt Test then runs once per row.
class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other slots, so that a ConfigFile made later works in a throwaway directory
    // and not in the user's own settings.
    void initTestCase()
    {
        // Static, because the directory is deleted with this object and switches() still writes
        // settings long after this slot has returned.
        static QTemporaryDir confDir;
        QVERIFY(ConfigFile::setConfDir(confDir.path()));
    }

    void instanceIsOneBrandedObject()
    {
        auto theme = Theme::instance();
        QCOMPARE(Theme::instance(), theme);
        // Checks the runtime type: instance() hands out a Theme pointer, but the object behind it
        // has to be the concrete theme of the build.
        QVERIFY(qobject_cast<TidewellTheme *>(theme));
        QVERIFY(!theme->systrayUseMonoIcons());
        QVERIFY(theme->isBranded());
    }

    // The getters are called here, while the rows are built, so texts() has nothing left to do but
    // compare two strings. Plain literals in the expected column are stored as QString by Qt Test.
    void texts_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");

        auto t = Theme::instance();
        QTest::newRow("appNameGUI") << t->appNameGUI() << appName;
        QTest::newRow("appName") << t->appName() << appName;
        // The file name is the application name in lower case plus ".cfg", so an application
        // called "Abc" keeps its settings in "abc.cfg".
        QTest::newRow("configFileName") << t->configFileName() << appName.toLower() + QStringLiteral(".cfg");
        QTest::newRow("version") << t->version() << versionString;
        QTest::newRow("helpUrl") << t->helpUrl() << helpUrl;
        // The help address has no slash at its end, so one is put in before the page name.
        // subclassNamesFlowThrough() covers the address that already ends in one.
        QTest::newRow("conflictHelpUrl") << t->conflictHelpUrl() << helpUrl + QStringLiteral("/conflicts.html");
        QTest::newRow("updateCheckUrl") << t->updateCheckUrl() << QStringLiteral("https://" QUAYSTONE_THEME_UPDATE_CHECK_HOST "/cloud-download/");
        QTest::newRow("overrideServerUrl") << t->overrideServerUrl() << QStringLiteral(QUAYSTONE_THEME_OVERRIDE_SERVER_URL);
        QTest::newRow("wizardUrlHint") << t->wizardUrlHint() << QStringLiteral("https://" QUAYSTONE_THEME_TRYOUT_SERVER_HOST);
        QTest::newRow("defaultServerFolder") << t->defaultServerFolder() << "/";
        QTest::newRow("defaultClientFolder") << t->defaultClientFolder() << appName;
        QTest::newRow("quotaBaseFolder") << t->quotaBaseFolder() << "/";
        QTest::newRow("forceConfigAuthType") << t->forceConfigAuthType() << "";
        QTest::newRow("forcedUiLanguage") << t->forcedUiLanguage() << "";
        QTest::newRow("customUserID") << t->customUserID() << "";
        QTest::newRow("userIDHint") << t->userIDHint() << "";
        QTest::newRow("wizardUrlPostfix") << t->wizardUrlPostfix() << "";
    }

    void texts()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Pins the theme's fixed answers. Changing one of them changes what the client offers or
    // permits, so a failure here should mean a deliberate decision.
    void switches()
    {
        auto t = Theme::instance();
        // Only a build with a preset server locks it.
        QCOMPARE(t->forceOverrideServerUrl(), !QStringLiteral(QUAYSTONE_THEME_OVERRIDE_SERVER_URL).isEmpty());
        QVERIFY(!t->singleSyncFolder());
        QVERIFY(t->multiAccount());
        QVERIFY(!t->enableStaplingOCSP());
        QVERIFY(!t->forbidBadSSL());
        QVERIFY(!t->wizardSelectiveSyncDefaultNothing());
        QCOMPARE(t->newBigFolderSizeLimit(), qint64(500));
        QVERIFY(!t->wizardHideFolderSizeLimitCheckbox());
        QVERIFY(!t->wizardHideExternalStorageConfirmationCheckbox());
        QVERIFY(t->linkSharing());
        QVERIFY(t->userGroupSharing());
        QVERIFY(!t->forceSystemNetworkProxy());
        QCOMPARE(t->userIDType(), 0);
        QVERIFY(!t->enforceVirtualFilesSyncFolder());
        // The option follows the flag passed in: hidden while experimental options are off, shown
        // once they are on. Each ConfigFile() is a new temporary object, so the value written by
        // one has to reach the next through the stored settings.
        QVERIFY(!t->showVirtualFilesOption(ConfigFile().showExperimentalOptions()));
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), true);
        QVERIFY(t->showVirtualFilesOption(ConfigFile().showExperimentalOptions()));
        // Put back, since the configuration directory is shared by the whole run.
        ConfigFile().setValue(QStringLiteral("showExperimentalOptions"), false);

        // The pair registered for the client; a server's OAuth2 app knows exactly these.
        QCOMPARE(t->oauthClientId(), QStringLiteral(QUAYSTONE_THEME_OAUTH_CLIENT_ID));
        QCOMPARE(t->oauthClientSecret(), QStringLiteral(QUAYSTONE_THEME_OAUTH_CLIENT_SECRET));
    }

    // The row names do two jobs: apart from labelling the row, they are the enumerator names that
    // statusHeaderText() looks for in the debug output. Renaming a row therefore breaks the test.
    void statusHeaderText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("Undefined") << int(SyncResult::Undefined) << "Status undefined";
        QTest::newRow("NotYetStarted") << int(SyncResult::NotYetStarted) << "Waiting to start sync";
        QTest::newRow("SyncPrepare") << int(SyncResult::SyncPrepare) << "Preparing to sync";
        QTest::newRow("SyncRunning") << int(SyncResult::SyncRunning) << "Sync is running";
        QTest::newRow("SyncAbortRequested") << int(SyncResult::SyncAbortRequested) << QStringLiteral("Aborting \u2026");
        QTest::newRow("Success") << int(SyncResult::Success) << "Sync Success";
        QTest::newRow("Problem") << int(SyncResult::Problem) << "Sync Success, some files were ignored.";
        QTest::newRow("Error") << int(SyncResult::Error) << "Sync Error";
        QTest::newRow("SetupError") << int(SyncResult::SetupError) << "Setup Error";
        QTest::newRow("Paused") << int(SyncResult::Paused) << "Sync is paused";
        // 10 is above the limit of 9 used in statusHeaderText(), so for this row the text is
        // compared but no printed name is expected.
        QTest::newRow("out of range") << 10 << "";
    }

    void statusHeaderText()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(Theme::instance()->statusHeaderText(SyncResult::Status(status)), text);
        // Log lines print a status by its name.
        if (status <= 9) {
            QString printed;
            // The temporary QDebug is gone at the end of this statement, so the string is complete
            // when the next line reads it.
            QDebug(&printed) << SyncResult::Status(status);
            // Looks for the name inside the output, because the stream operator may put a type
            // name or spaces around it.
            QVERIFY2(printed.contains(QLatin1String(QTest::currentDataTag())), qPrintable(printed));
        }
    }

    // The comparison is exact and minds the case: "Tidewell" alone counts as unbranded, while
    // "tidewell" is already a brand of its own.
    void brandingFollowsTheVirtualName_data()
    {
        QTest::addColumn<QString>("guiName");
        QTest::addColumn<bool>("branded");
        QTest::newRow("Tidewell") << "Tidewell" << false;
        QTest::newRow("tidewell") << "tidewell" << true;
        QTest::newRow("Quaystone") << "Quaystone" << true;
    }

    void brandingFollowsTheVirtualName()
    {
        QFETCH(QString, guiName);
        QFETCH(bool, branded);
        NamedTheme theme;
        // Set after construction, so an answer worked out in the Theme constructor would fail the
        // first row.
        theme.guiName = guiName;
        QCOMPARE(theme.isBranded(), branded);
        // Reads the same answer through the meta-object, the way QML does. A missing property
        // would read as false and fail the two branded rows.
        QCOMPARE(theme.property("branded").toBool(), branded);
    }

    void subclassNamesFlowThrough()
    {
        NamedTheme theme;
        // Only appName() changes here; guiName keeps its default. The default folder and the
        // version output must therefore take their name from appName().
        theme.name = QStringLiteral("Other");
        QCOMPARE(theme.defaultClientFolder(), QStringLiteral("Other"));
        QVERIFY(theme.versionSwitchOutput().startsWith(QStringLiteral("Other version %1\n").arg(versionString)));

        theme.help = QString();
        // With no help address the result has to be empty as a whole, not a bare
        // "/conflicts.html".
        QVERIFY(theme.conflictHelpUrl().isEmpty());
        // Without a help page the about texts link nowhere.
        QCOMPARE(theme.aboutDetails(),
            QStringLiteral("<p>Version %1.</p><p>This release was supplied by %2</p>").arg(versionString, appName));
        // The text itself is passed as the failure message, so that a stray link can be seen in
        // the log.
        QVERIFY2(!theme.about().contains(QStringLiteral("<a ")), qPrintable(theme.about()));
        theme.help = QStringLiteral("https://help.example/");
        QCOMPARE(theme.conflictHelpUrl(), QStringLiteral("https://help.example/conflicts.html"));
    }

    void aboutTexts()
    {
        auto t = Theme::instance();
        // about() shows only the first word of the platform name, so "Some System 12" would appear
        // as "Some".
        const QString firstWord = Utility::platformName().split(QLatin1Char(' ')).first();
        const QString about = t->about();
        QVERIFY(about.startsWith(QStringLiteral("<p>%1 Desktop Client</p>").arg(appName)));
        // Passing all values to one arg() call fills the places in a single pass, so a percent
        // sign inside a value is not taken for another place marker.
        QVERIFY(about.contains(QStringLiteral("<p>Version %1 (%2). For more information please click <a href='%3'>here</a>.</p>")
                                   .arg(plainVersion, firstWord, helpUrl)));
        // Which plugin is found depends on the machine, so any of the four names is accepted, but
        // nothing else.
        QVERIFY(QRegularExpression(QStringLiteral("<p><small>Using virtual files plugin: (off|suffix|wincfapi|xattr)</small></p>"))
                    .match(about)
                    .hasMatch());
        QVERIFY(about.endsWith(QStringLiteral("<br>") + QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion()));

        QCOMPARE(t->aboutDetails(),
            QStringLiteral("<p>Version %1. For more information please click <a href='%2'>here</a>.</p>"
                           "<p>This release was supplied by %3</p>")
                .arg(versionString, helpUrl, appName));

        // The host is escaped so that its dots match only dots. The path after it is left open,
        // but the link must end in the full revision of 40 hex digits, with 6 digits as the
        // visible text and a time of day behind it.
        QVERIFY(QRegularExpression(QStringLiteral("^<p><small>Built from Git revision <a href=\"https://")
                    + QRegularExpression::escape(QStringLiteral(QUAYSTONE_THEME_SOURCE_REPOSITORY_HOST))
                    + QStringLiteral("/[^\"]*([0-9a-f]{40})\">([0-9a-f]{6})</a> on .+, \\d\\d:\\d\\d:\\d\\d using Qt "))
                    .match(t->gitSHA1())
                    .hasMatch());

        // Empty parts are skipped so that the newline at the end of the output does not count as a
        // seventh line.
        const QStringList lines = t->versionSwitchOutput().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("%1 version %2").arg(appName, versionString));
        QVERIFY(lines[1].startsWith(QStringLiteral("Git revision ")));
        // Holds only when the test runs on Qt's offscreen platform, for instance with
        // QT_QPA_PLATFORM set to offscreen. Lines that depend on the build environment, such as
        // the third and fifth, are not compared.
        QCOMPARE(lines[3], QStringLiteral("Using Qt platform plugin 'offscreen'"));
        QCOMPARE(lines[5], QStringLiteral("Running on %1, %2").arg(Utility::platformName(), QSysInfo::currentCpuArchitecture()));
    }

    // Several getters share a picture: the online state and the finished sync both use state-ok,
    // and the offline state and the offline folder both use state-offline.
    void imageSources_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("name");
        auto t = Theme::instance();
        QTest::newRow("stateOnline") << t->stateOnlineImageSource() << "state-ok";
        QTest::newRow("stateOffline") << t->stateOfflineImageSource() << "state-offline";
        QTest::newRow("statusOnline") << t->statusOnlineImageSource() << "user-status-online";
        QTest::newRow("statusDnd") << t->statusDoNotDisturbImageSource() << "user-status-dnd";
        QTest::newRow("statusAway") << t->statusAwayImageSource() << "user-status-away";
        QTest::newRow("statusInvisible") << t->statusInvisibleImageSource() << "user-status-invisible";
        QTest::newRow("syncStatusOk") << t->syncStatusOk() << "state-ok";
        QTest::newRow("syncStatusError") << t->syncStatusError() << "state-error";
        QTest::newRow("syncStatusRunning") << t->syncStatusRunning() << "state-sync";
        QTest::newRow("syncStatusPause") << t->syncStatusPause() << "state-pause";
        QTest::newRow("syncStatusWarning") << t->syncStatusWarning() << "state-warning";
        QTest::newRow("folderOffline") << t->folderOffline() << "state-offline";
    }

    void imageSources()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, name);
        QCOMPARE(url.toString(), QStringLiteral("qrc:/client/theme/colored/%1.svg").arg(name));
        // A qrc address names the same file as a resource path with a leading colon. Converting it
        // proves that the picture is built into the program and that the address is not just well
        // formed.
        QVERIFY(QFile::exists(QLatin1Char(':') + url.path()));
        QCOMPARE(Theme::instance()->property("statusAwayImageSource").toUrl(), Theme::instance()->statusAwayImageSource());
    }

    // For the image path, branding outweighs the mono switch: the branded theme stays with the
    // coloured file. The unbranded one switches to white, because the window colour is set to
    // black first.
    void trayImagePathStaysColoredWhenBranded()
    {
        auto t = Theme::instance();
        t->setSystrayUseMonoIcons(true);
        QCOMPARE(t->themeImagePath(QStringLiteral("state-ok"), 16, true), QStringLiteral(":/client/theme/colored/state-ok.svg"));
        NamedTheme unbranded;
        unbranded.guiName = QStringLiteral("Tidewell");
        unbranded.setSystrayUseMonoIcons(true);
        setWindowColor(Qt::black);
        QCOMPARE(unbranded.themeImagePath(QStringLiteral("state-ok"), 16, true), QStringLiteral(":/client/theme/white/state-ok.svg"));
        // The unbranded theme goes away with this slot, but the shared instance would carry the
        // switch into later tests.
        t->setSystrayUseMonoIcons(false);
    }

    void iconsRender_data()
    {
        QTest::addColumn<QString>("name");
        // The last entry is joined from two literals at compile time, so the icon of the
        // application is looked up under the name the build was given.
        for (const auto name : { "state-ok", "state-sync", "state-pause", "state-warning", "state-error", "state-offline",
                 "user-status-online", "user-status-dnd", "user-status-away", "user-status-invisible", QUAYSTONE_APPLICATION_NAME "-icon" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void iconsRender()
    {
        QFETCH(QString, name);
        const QIcon icon = Theme::instance()->themeIcon(name);
        QVERIFY(!icon.isNull());
        // Both the set of sizes and their order, smallest first, have to match.
        QCOMPARE(icon.availableSizes(), QList<QSize>({ QSize(16, 16), QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(256, 256) }));
        const QImage image = icon.pixmap(64).toImage();
        // Drawn, not blank.
        QImage blank(image.size(), image.format());
        // Images are equal only if their size and format match as well, so blank copies both. It
        // has to be filled because a new QImage starts with undefined pixels.
        blank.fill(Qt::transparent);
        QVERIFY(image != blank);
        // Coloured icons must not be masks, or a desktop could repaint them in a single tint.
        QVERIFY(!icon.isMask());
    }

    // Asked for twice, so that whatever the first lookup leaves behind cannot turn the second
    // answer into an icon that looks valid.
    void missingIconStaysEmptyAndIsRetried()
    {
        auto t = Theme::instance();
        QVERIFY(t->themeIcon(QStringLiteral("no-such-icon")).isNull());
        QVERIFY(t->themeIcon(QStringLiteral("no-such-icon")).isNull());
    }

    // The flavour is the opposite of the background: white drawings for a dark window, black ones
    // for a light window.
    void monoTrayIcons_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("flavour");
        QTest::newRow("dark menu bar") << QColor(Qt::black) << "white";
        QTest::newRow("light menu bar") << QColor(Qt::white) << "black";
    }

    void monoTrayIcons()
    {
        QFETCH(QColor, window);
        QFETCH(QString, flavour);
        auto t = Theme::instance();
        // Has to come before the icons are fetched, since the flavour is chosen from the window
        // colour in force.
        setWindowColor(window);
        QSignalSpy changed(t, &Theme::systrayUseMonoIconsChanged);
        t->setSystrayUseMonoIcons(true);
        t->setSystrayUseMonoIcons(true);
        // The setter signals on each call, even when the value stays the same, so setting true
        // twice counts as 2. A setter that skipped the repeated value would give 1.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(t->systrayIconFlavor(true), flavour);
        QVERIFY(t->monoIconsAvailable());

        const QIcon tray = t->syncStateIcon(SyncResult::Success, true);
        // A mono tray icon is marked as a mask, which lets the platform tint it to suit its bar.
        QVERIFY(tray.isMask());
        const QImage rendered = tray.pixmap(64).toImage();
        const QImage expected = t->themeIcon(QStringLiteral("state-ok"), true).pixmap(64).toImage();
        QCOMPARE(rendered, expected);
        // Without this check the comparison above would also pass if both calls had returned the
        // coloured picture.
        QVERIFY(rendered != t->themeIcon(QStringLiteral("state-ok")).pixmap(64).toImage());

        // Turned off for the later tests, and also to show that the mask goes away with the
        // switch, with no new theme object needed.
        t->setSystrayUseMonoIcons(false);
        QVERIFY(!t->syncStateIcon(SyncResult::Success, true).isMask());
        QCOMPARE(t->systrayIconFlavor(false), QStringLiteral("colored"));
    }

    // Some pairs are easy to get wrong: preparing shows the ok icon while waiting to start shows
    // the sync icon, and a requested abort looks like a pause.
    void syncStateIcons_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<QString>("name");
        QTest::newRow("Undefined") << SyncResult::Undefined << "state-warning";
        QTest::newRow("Problem") << SyncResult::Problem << "state-warning";
        QTest::newRow("NotYetStarted") << SyncResult::NotYetStarted << "state-sync";
        QTest::newRow("SyncRunning") << SyncResult::SyncRunning << "state-sync";
        QTest::newRow("SyncPrepare") << SyncResult::SyncPrepare << "state-ok";
        QTest::newRow("Success") << SyncResult::Success << "state-ok";
        QTest::newRow("SyncAbortRequested") << SyncResult::SyncAbortRequested << "state-pause";
        QTest::newRow("Paused") << SyncResult::Paused << "state-pause";
        QTest::newRow("Error") << SyncResult::Error << "state-error";
        QTest::newRow("SetupError") << SyncResult::SetupError << "state-error";
    }

    void syncStateIcons()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(QString, name);
        auto t = Theme::instance();
        // QIcon has no equality operator. Two icons have the same cache key only if one is a copy
        // of the other, so this also proves that themeIcon() returns its stored icon for a known
        // name instead of building a new one.
        QCOMPARE(t->syncStateIcon(status).cacheKey(), t->themeIcon(name).cacheKey());
        QCOMPARE(t->folderDisabledIcon().cacheKey(), t->themeIcon(QStringLiteral("state-pause")).cacheKey());
        QCOMPARE(t->folderOfflineIcon().cacheKey(), t->themeIcon(QStringLiteral("state-offline")).cacheKey());
        QCOMPARE(t->applicationIcon().cacheKey(), t->themeIcon(appName + QStringLiteral("-icon")).cacheKey());
    }

    // The two greys fix the limit: 127 is still dark, 128 no longer is. Pure blue has one channel
    // at 255 and yet counts as dark, so the strongest channel alone cannot decide.
    void darkColor_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("dark");
        QTest::newRow("grey 127") << QColor(127, 127, 127) << true;
        QTest::newRow("grey 128") << QColor(128, 128, 128) << false;
        QTest::newRow("black") << QColor(Qt::black) << true;
        QTest::newRow("white") << QColor(Qt::white) << false;
        QTest::newRow("pure blue") << QColor(0, 0, 255) << true;
    }

    void darkColor()
    {
        QFETCH(QColor, color);
        QFETCH(bool, dark);
        QCOMPARE(Theme::isDarkColor(color), dark);
        // Dark backgrounds get a fixed light blue; on light ones the application palette keeps its
        // say.
        if (dark)
            QCOMPARE(Theme::getBackgroundAwareLinkColor(color), QColor(QStringLiteral("#6193dc")));
        else
            QCOMPARE(Theme::getBackgroundAwareLinkColor(color), QGuiApplication::palette().color(QPalette::Link));
    }

    void linkColours()
    {
        QString html = QStringLiteral("<a href='x'>one</a> and <a href=\"y\">two</a>");
        // Both quoting styles have to be caught. The style is inserted right behind the opening of
        // the tag, and the colour is written in lower case, so 0x12, 0xAB, 0xEF becomes "#12abef".
        Theme::replaceLinkColorString(html, QColor(0x12, 0xAB, 0xEF));
        QCOMPARE(html, QStringLiteral("<a style='color:#12abef;' href='x'>one</a> and <a style='color:#12abef;' href=\"y\">two</a>"));
        // Run on text that is already coloured: the old style has to be replaced, since a second
        // one in front of it would pile up with every palette change.
        Theme::replaceLinkColorString(html, QColor(Qt::red));
        QCOMPARE(html, QStringLiteral("<a style='color:#ff0000;' href='x'>one</a> and <a style='color:#ff0000;' href=\"y\">two</a>"));
        Theme::replaceLinkColorStringBackgroundAware(html, Qt::black);
        QVERIFY(html.contains(QStringLiteral("color:#6193dc;")));
    }

    void hidpiFileNames()
    {
        // Both images have the same size and differ only in their pixel ratio, so the ratio alone
        // decides. The pixels are never looked at.
        QImage normal(10, 10, QImage::Format_ARGB32);
        QImage highRes(10, 10, QImage::Format_ARGB32);
        highRes.setDevicePixelRatio(2);
        const QString logo = QStringLiteral(":/client/theme/colored/wizard_logo.png");
        QCOMPARE(Theme::hidpiFileName(logo, &normal), logo);
        QCOMPARE(Theme::hidpiFileName(logo, &highRes), QStringLiteral(":/client/theme/colored/wizard_logo@2x.png"));
        // A name without a dot has no place for the marker and comes back unchanged, even for a
        // high resolution device.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/no-dot"), &highRes),
            QStringLiteral(":/client/theme/colored/no-dot"));
        const QString noTwin = QStringLiteral(":/client/theme/colored/state-ok-16.png");
        QVERIFY(QFile::exists(noTwin));
        // The file exists but has no @2x partner, so the plain name is returned rather than a path
        // that cannot be loaded.
        QCOMPARE(Theme::hidpiFileName(noTwin, &highRes), noTwin);
        // This overload takes a bare file name and a background colour and adds the folder itself:
        // white pictures for black, black ones for white.
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("state-ok-16.png"), Qt::black, &normal),
            QStringLiteral(":/client/theme/white/state-ok-16.png"));
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("state-ok-16.png"), Qt::white, &normal),
            QStringLiteral(":/client/theme/black/state-ok-16.png"));
        QVERIFY(!Theme::isHidpi(&normal));
        QVERIFY(Theme::isHidpi(&highRes));
    }

    void wizardPictures()
    {
        auto t = Theme::instance();
        // An invalid value means that the theme supplies no picture for that spot of the wizard.
        QVERIFY(!t->customMedia(Theme::fHSetupTop).isValid());
        QVERIFY(!t->customMedia(Theme::fHSetupResultTop).isValid());

        const QPixmap logo = t->wizardApplicationLogo();
        QVERIFY(!logo.isNull());
        // The logo only has to fit into a box of 200 by 100; one with other proportions may leave
        // one side shorter.
        QVERIFY(logo.width() <= 200 && logo.height() <= 100);
        const QPixmap header = t->wizardHeaderLogo();
        QVERIFY(!header.isNull());
        QVERIFY(header.width() <= 128 && header.height() <= 64);

        NamedTheme unbranded;
        unbranded.guiName = QStringLiteral("Tidewell");
        QCOMPARE(unbranded.wizardApplicationLogo().size(), QSize(200, 100));

        const qreal factor = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
        // The banner grows with the screen but never shrinks below 750 by 78. At 120 dpi the
        // factor is 1.25, and 937.5 by 97.5 is rounded to 938 by 98.
        const QSize bannerSize = factor > 1.0 ? QSize(qRound(750 * factor), qRound(78 * factor)) : QSize(750, 78);
        const QPixmap banner = t->wizardHeaderBanner();
        QCOMPARE(banner.size(), bannerSize);
        // A point near the corner, to read the background colour of the banner.
        QCOMPARE(banner.toImage().pixelColor(5, 5), QColor(QStringLiteral("#FE6540")));
        QCOMPARE(t->wizardHeaderTitleColor(), QColor(QStringLiteral("#ffffff")));
        QCOMPARE(t->errorBoxTextColor(), QColor(Qt::white));
        QCOMPARE(t->errorBoxBackgroundColor(), QColor(Qt::red));
        QCOMPARE(t->errorBoxBorderColor(), QColor(Qt::black));
    }

    void colorAwareIcons()
    {
        const QString svg = QStringLiteral(":/client/theme/black/state-ok.svg");
        // Both palettes are handed over as arguments and never installed, so the results do not
        // depend on the window colour left by earlier tests.
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::HighlightedText, Qt::white);
        QPalette dark;
        dark.setColor(QPalette::Base, Qt::black);
        dark.setColor(QPalette::HighlightedText, Qt::black);

        // Reads the point in the middle of the width and 5 pixels from the top of a 64 pixel icon,
        // which lies on the ring.
        auto centre = [](const QIcon &icon, QIcon::State state) {
            return icon.pixmap(64, QIcon::Normal, state).toImage().pixelColor(32, 5);
        };
        // The ring is black in the file: kept on light, inverted to white on dark.
        QCOMPARE(centre(Theme::createColorAwareIcon(svg, light), QIcon::Off).black(), 255);
        QCOMPARE(centre(Theme::createColorAwareIcon(svg, dark), QIcon::Off).value(), 255);
        // The On state goes with HighlightedText: where that is white the ring turns white, and
        // where it is black the ring stays black. This is the reverse of the Off state, which has
        // to stand out from Base.
        QCOMPARE(centre(Theme::createColorAwareIcon(svg, light), QIcon::On).value(), 255);
        QCOMPARE(centre(Theme::createColorAwareIcon(svg, dark), QIcon::On).black(), 255);

        const QString png = QStringLiteral(":/client/theme/black/state-ok-64.png");
        // A pixmap has no On and Off states, so only the two results of the Off state are repeated
        // here.
        QCOMPARE(Theme::createColorAwarePixmap(png, light).toImage().pixelColor(32, 5).black(), 255);
        QCOMPARE(Theme::createColorAwarePixmap(png, dark).toImage().pixelColor(32, 5).value(), 255);
    }

    void uiThemeIcon()
    {
        auto t = Theme::instance();
        QVERIFY(!t->uiThemeIcon(QStringLiteral("state-ok.svg"), true).isNull());
        QVERIFY(!t->uiThemeIcon(QStringLiteral("state-ok.svg"), false).isNull());
        // An icon made from a file that does not exist need not be null itself, so the check is
        // made on the pixmap drawn from it.
        QVERIFY(t->uiThemeIcon(QStringLiteral("no-such-icon.svg"), false).pixmap(16).isNull());
    }
};

// Starts a GUI application object, without which palettes, screens and pixmaps cannot be used.
QTEST_MAIN(TestTheme)
#include "testtheme.moc"
