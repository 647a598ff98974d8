/*
 * Supplies the names, addresses, switches, colours and images that give the client its look, many
 * of them fixed at build time by QUAYSTONE_ macros or returned as constants. Images take two main
 * paths: themeImagePath() picks a file that the image-source methods turn into a URL, while
 * themeIcon() builds an icon of several sizes and caches it. For the system tray both get their
 * flavour from systrayIconFlavor(), which depends on the mono setting and on how dark the tray is.
 * The colour-aware helpers instead choose between an image and its inverted copy, using
 * isDarkColor().
 */
#include "config/theme.h"

#include "common/vfs/plugin.h"
#include "config/themesettings.h"
#include "common/utility.h"
#include "common/version.h"
#include "common/vfs/vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>
#include <QTextStream>

namespace {

// The leading colon marks a Qt resource path; imagePathToUrl() relies on it to tell built-in
// images from files on disk.
const QString themePrefix = QStringLiteral(":/client/theme/");

// Built from the three numbers alone, so it can differ from version(), which returns
// QUAYSTONE_VERSION_STRING as it is.
QString plainVersion()
{
    return QStringLiteral("%1.%2.%3").arg(QUAYSTONE_VERSION_MAJOR).arg(QUAYSTONE_VERSION_MINOR).arg(QUAYSTONE_VERSION_PATCH);
}

// A link only to an address the theme has: an empty one would lead nowhere.
QString versionParagraph(const QString &version, const QString &helpUrl)
{
    if (helpUrl.isEmpty())
        return QCoreApplication::translate("QObject", "<p>Version %1.</p>").arg(version);
    // Both values go in with one arg() call, so a "%1" or "%2" inside the version text would not
    // be replaced by the address.
    return QCoreApplication::translate("QObject", "<p>Version %1. For more information please click <a href='%2'>here</a>.</p>")
        .arg(version, helpUrl);
}

// Returns a null pixmap for a file that is not a valid SVG; themeIcon() skips those. The image is
// square, so a drawing of another shape is fitted to size by size pixels.
QPixmap renderSvg(const QString &fileName, int size)
{
    QSvgRenderer renderer(fileName);
    if (!renderer.isValid())
        return QPixmap();
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so without this fill the transparent parts of the
    // drawing would show garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting has to be finished before the image is converted to a pixmap.
    painter.end();
    return QPixmap::fromImage(image);
}

// Yields a QImage rather than a pixmap because createColorAwareIcon() inverts the pixels, which
// QPixmap cannot do.
QImage renderSvgImage(const QString &fileName, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(fileName);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

namespace FHC {

Theme::Theme()
    : QObject(nullptr)
{
}

Theme::~Theme() = default;

// Compares in upper case, so "svg" and "SVG" both select the vector images. The answer is fixed at
// build time and steers themeImagePath(), themeIcon() and the wizard logos.
bool Theme::shouldPreferSvg()
{
    return QByteArray(QUAYSTONE_THEME_APPLICATION_ICON_SET).toUpper() == "SVG";
}

// Names, texts and switches

bool Theme::isBranded() const
{
    return appNameGUI() != QLatin1String("Tidewell");
}

QString Theme::appNameGUI() const
{
    return QStringLiteral(QUAYSTONE_APPLICATION_NAME);
}

QString Theme::appName() const
{
    return QStringLiteral(QUAYSTONE_APPLICATION_NAME);
}

// Derived from the application name, so changing QUAYSTONE_APPLICATION_NAME also changes the name
// of the configuration file.
QString Theme::configFileName() const
{
    return QStringLiteral(QUAYSTONE_APPLICATION_NAME).toLower() + QStringLiteral(".cfg");
}

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    switch (status) {
    case SyncResult::Undefined:
        return QCoreApplication::translate("theme", "Status undefined");
    case SyncResult::NotYetStarted:
        return QCoreApplication::translate("theme", "Waiting to start sync");
    case SyncResult::SyncPrepare:
        return QCoreApplication::translate("theme", "Preparing to sync");
    case SyncResult::SyncRunning:
        return QCoreApplication::translate("theme", "Sync is running");
    case SyncResult::SyncAbortRequested:
        return QCoreApplication::translate("theme", "Aborting \u2026");
    case SyncResult::Success:
        return QCoreApplication::translate("theme", "Sync Success");
    case SyncResult::Problem:
        return QCoreApplication::translate("theme", "Sync Success, some files were ignored.");
    case SyncResult::Error:
        return QCoreApplication::translate("theme", "Sync Error");
    case SyncResult::SetupError:
        return QCoreApplication::translate("theme", "Setup Error");
    case SyncResult::Paused:
        return QCoreApplication::translate("theme", "Sync is paused");
    }
    // Reached only for a value outside the enumeration. Leaving out a default lets the compiler
    // point at a new status that has no text.
    return QString();
}

QString Theme::version() const
{
    return QStringLiteral(QUAYSTONE_VERSION_STRING);
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::multiAccount() const
{
    return true;
}

QString Theme::helpUrl() const
{
    return QStringLiteral("https://" QUAYSTONE_THEME_HELP_HOST "/privacy-policy");
}

// Follows helpUrl() and is empty when that is. The slash is added only where it is missing, so an
// address with or without one at its end gives a single slash before the page name.
QString Theme::conflictHelpUrl() const
{
    QString url = helpUrl();
    if (url.isEmpty())
        return QString();
    if (!url.endsWith(QLatin1Char('/')))
        url.append(QLatin1Char('/'));
    return url + QStringLiteral("conflicts.html");
}

QString Theme::overrideServerUrl() const
{
    return QStringLiteral(QUAYSTONE_THEME_OVERRIDE_SERVER_URL);
}

bool Theme::forceOverrideServerUrl() const
{
    // A preset address is only locked when the build has one.
    return !overrideServerUrl().isEmpty();
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

QString Theme::forceConfigAuthType() const
{
    return QString();
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

QString Theme::forcedUiLanguage() const
{
    return QString();
}

// Rich text for display: each piece is an HTML fragment, and the version paragraph carries the
// link from helpUrl().
QString Theme::about() const
{
    QString about = QCoreApplication::translate("QObject", "<p>%1 Desktop Client</p>")
                        .arg(QStringLiteral(QUAYSTONE_APPLICATION_NAME));

    // Keeps only the first word of the platform name, so "Name 1.2" becomes "Name". Splitting an
    // empty string still gives one empty part, so first() has an element to return.
    const QString osName = Utility::platformName().split(QLatin1Char(' ')).first();
    about += versionParagraph(plainVersion() + QStringLiteral(" (%1)").arg(osName), helpUrl());

    // Shows the mode that is available on this system now, not the one a given sync folder uses.
    about += QCoreApplication::translate("QObject", "<p><small>Using virtual files plugin: %1</small></p>")
                 .arg(Vfs::modeToString(bestAvailableVfsMode()));

    about += QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
    return about;
}

QString Theme::aboutDetails() const
{
    QString details = versionParagraph(version(), helpUrl());
    details += QCoreApplication::translate("QObject", "<p>This release was supplied by %1</p>")
                   .arg(QStringLiteral(QUAYSTONE_APPLICATION_NAME));
    return details;
}

QString Theme::gitSHA1() const
{
    const QString revision = QStringLiteral(QUAYSTONE_THEME_SOURCE_REVISION);
    const QString commitPrefix = QStringLiteral("https://" QUAYSTONE_THEME_SOURCE_REPOSITORY_HOST "/tidewell/desktop/commit/");
    // The link carries the full revision while its text shows the first six characters. __DATE__
    // and __TIME__ are set when this source file is compiled, so an incremental build that skips
    // it keeps the older values. The Qt and SSL versions are those of the libraries loaded at run
    // time.
    return QCoreApplication::translate("tidewellTheme::about()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(commitPrefix + revision, revision.left(6), QStringLiteral(__DATE__), QStringLiteral(__TIME__),
            QString::fromLatin1(qVersion()), QSslSocket::sslLibraryVersionString());
}

QString Theme::updateCheckUrl() const
{
    return QStringLiteral("https://" QUAYSTONE_THEME_UPDATE_CHECK_HOST "/cloud-download/");
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

int Theme::userIDType() const
{
    return 0;
}

QString Theme::customUserID() const
{
    return QString();
}

QString Theme::userIDHint() const
{
    return QString();
}

QString Theme::wizardUrlPostfix() const
{
    return QString();
}

QString Theme::wizardUrlHint() const
{
    return QString();
}

QString Theme::registrationUrl() const
{
    // sizeof counts the terminating zero of the literal, so an empty host has size 1 and a host of
    // four characters has size 5. Without a host there is no address at all, rather than one that
    // lacks its host part.
    if (sizeof(QUAYSTONE_THEME_TRYOUT_SERVER_HOST) <= 1)
        return QString();
    return QStringLiteral("https://" QUAYSTONE_THEME_TRYOUT_SERVER_HOST "/register");
}

QString Theme::serverInstallationGuideUrl() const
{
    return QStringLiteral("https://" QUAYSTONE_THEME_DOCUMENTATION_HOST "/server/latest/admin_manual/installation/#installation");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::oauthClientId() const
{
    return QStringLiteral(QUAYSTONE_THEME_OAUTH_CLIENT_ID);
}

QString Theme::oauthClientSecret() const
{
    return QStringLiteral(QUAYSTONE_THEME_OAUTH_CLIENT_SECRET);
}

QString Theme::versionSwitchOutput() const
{
    QString text;
    QTextStream stream(&text);
    stream << appName() << " version " << version() << '\n';
    stream << "Git revision " << QStringLiteral(QUAYSTONE_THEME_SOURCE_REVISION) << '\n';
    // qVersion() is the library loaded now and the macro the one built against; printing both
    // shows when they differ.
    stream << "Using Qt " << qVersion() << ", built against Qt " << QUAYSTONE_THEME_QT_BUILD_VERSION << '\n';
    if (!QGuiApplication::platformName().isEmpty())
        stream << "Using Qt platform plugin '" << QGuiApplication::platformName() << "'" << '\n';
    stream << "Using '" << QSslSocket::sslLibraryVersionString() << "'" << '\n';
    stream << "Running on " << Utility::platformName() << ", " << QSysInfo::currentCpuArchitecture() << '\n';
    stream.flush();
    return text;
}

// The Windows Cloud Files mode is offered to everybody; with another mode the option appears only
// when experimental options are on.
bool Theme::showVirtualFilesOption(bool experimentalOptions) const
{
    const auto vfsMode = bestAvailableVfsMode();
    return experimentalOptions || vfsMode == Vfs::WindowsCfApi;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}

// Colours

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#FE6540"));
}

QColor Theme::errorBoxTextColor() const
{
    return QColor(QStringLiteral("white"));
}

QColor Theme::errorBoxBackgroundColor() const
{
    return QColor(QStringLiteral("red"));
}

QColor Theme::errorBoxBorderColor() const
{
    return QColor(QStringLiteral("black"));
}

// Despite its name, the value grows with darkness: white gives 0.0 and black 1.0. The weights
// follow how bright the eye sees each channel. For #FE6540 it is 1 - (75.9 + 59.3 + 7.3) / 255,
// about 0.44, so that colour counts as light, while pure red gives about 0.70 and counts as dark.
bool Theme::isDarkColor(const QColor &color)
{
    const double luminance = 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
    return luminance > 0.5;
}

// Uses a fixed light blue on dark backgrounds and the palette's own link colour on light ones.
QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    if (isDarkColor(backgroundColor))
        return QColor(QStringLiteral("#6193dc"));
    return QGuiApplication::palette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

// Edits the string in place. A plain "<a href" becomes, for example, "<a style='color:#6193dc;'
// href".
void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // The second alternative matches what an earlier call wrote, so a text can be recoloured again
    // after a palette change without gathering style attributes. It expects exactly the spacing
    // and quotes of the replacement below; change the two together.
    static const QRegularExpression link(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(link, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

// Icons and images

QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono)
        return QStringLiteral("colored");
    // The icon colour is the opposite of the tray's: white on a dark tray, black on a light one.
    return Utility::hasDarkSystray() ? QStringLiteral("white") : QStringLiteral("black");
}

// Emits the signal even when the value stays the same. The icon cache needs no clearing, because
// the flavour is part of its key.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

// Looks only for the folder that suits the present tray, white or black, not for both.
bool Theme::monoIconsAvailable() const
{
    const QString themeDir = themePrefix + QStringLiteral("%1/").arg(Theme::instance()->systrayIconFlavor(true));
    return QDir(themeDir).exists();
}

// A branded client gets the coloured images in the tray too, whatever the mono setting. The size
// matters only for PNG sets: "state-ok" at 16 gives "state-ok-16.png", while an SVG set, or a size
// below 1, uses the bare name. The returned path is not checked for existence, except that a
// missing PNG makes it end in ".svg" instead.
QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    const QString flavor = (!isBranded() && sysTray) ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    const bool useSvg = shouldPreferSvg();

    const QString base = (size < 1 || useSvg) ? themePrefix + QStringLiteral("%1/%2").arg(flavor, name)
                                              : themePrefix + QStringLiteral("%1/%2-%3").arg(flavor, name, QString::number(size));
    if (useSvg)
        return base + QStringLiteral(".svg");
    const QString png = base + QStringLiteral(".png");
    return QFile::exists(png) ? png : base + QStringLiteral(".svg");
}

// An icon is built once per name and flavour, so a switch to mono or a change of the tray uses
// another entry instead of an icon in the wrong colour. An icon of that name in the desktop's icon
// theme wins over the built-in images. If no image can be loaded, the entry stays null and the
// next call tries again.
QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const QString flavor = sysTray ? systrayIconFlavor(_mono) : QStringLiteral("colored");
    const QString key = name + QLatin1Char(',') + flavor;
    // A reference into the cache: what is assigned or added to it below is kept for later calls.
    QIcon &cached = _iconCache[key];

    if (cached.isNull()) {
        if (QIcon::hasThemeIcon(name)) {
            cached = QIcon::fromTheme(name);
            return cached;
        }

        // Read only while an icon is built, so an icon already cached keeps its colouring.
        const bool recolor = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
        QVector<QPixmap> pixmaps;
        if (shouldPreferSvg()) {
            const QString svg = themePrefix + QStringLiteral("%1/%2.svg").arg(flavor, name);
            for (int size : { 16, 32, 64, 128, 256 })
                pixmaps.append(renderSvg(svg, size));
        } else {
            for (int size : { 16, 22, 32, 48, 64, 128, 256, 512, 1024 })
                pixmaps.append(QPixmap(themePrefix + QStringLiteral("%1/%2-%3.png").arg(flavor, name, QString::number(size))));
        }
        for (auto &px : pixmaps) {
            // A size the theme does not ship loads as a null pixmap and is left out; the icon then
            // works with the remaining sizes.
            if (px.isNull())
                continue;
            if (recolor) {
                // Selects the pure white pixels. A bitmap is drawn in the pen colour where its
                // bits are set, so just those pixels turn #dfdbd2 and the others keep their
                // colour. The mask is taken before painting starts, from the untouched pixels.
                const QBitmap mask = px.createMaskFromColor(Qt::white, Qt::MaskOutColor);
                QPainter painter(&px);
                painter.setPen(QColor(QStringLiteral("#dfdbd2")));
                painter.drawPixmap(px.rect(), mask, mask.rect());
            }
            cached.addPixmap(px, QIcon::Normal, QIcon::Off);
        }
    }

    // Only touch the mark when it changes: setting it detaches the icon, and
    // on an empty icon it would make a blank one that is no longer "null".
    const bool mask = _mono && sysTray;
    if (!cached.isNull() && cached.isMask() != mask)
        cached.setIsMask(mask);
    return cached;
}

// Resource paths need the qrc scheme: ":/client/theme/a.svg" becomes "qrc:/client/theme/a.svg".
// Any other path is treated as a local file.
QUrl Theme::imagePathToUrl(const QString &imagePath)
{
    if (imagePath.startsWith(QLatin1Char(':'))) {
        QUrl url;
        url.setScheme(QStringLiteral("qrc"));
        // Drops the colon and takes the path as plain text, so a percent sign in a file name is
        // not read as an escape.
        url.setPath(imagePath.mid(1), QUrl::DecodedMode);
        return url;
    }
    return QUrl::fromLocalFile(imagePath);
}

QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}

QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}

// Asks for size 64 where the other user states ask for 16, so a PNG set needs this image in that
// size.
QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}

QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}

QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}

QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}

QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}

QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}

QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral(QUAYSTONE_APPLICATION_NAME "-icon"));
}

QIcon Theme::folderDisabledIcon() const
{
    return themeIcon(QStringLiteral("state-pause"));
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

// Several states share an image: preparing looks like success, a requested abort like a pause, and
// an undefined status like a warning. The default gives an unknown value the error image, so a new
// Status shows as an error until it gets a case here.
QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    QString name;
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::Problem:
        name = QStringLiteral("state-warning");
        break;
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        name = QStringLiteral("state-sync");
        break;
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
        name = QStringLiteral("state-ok");
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        name = QStringLiteral("state-pause");
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
    default:
        name = QStringLiteral("state-error");
        break;
    }
    return themeIcon(name, sysTray);
}

// Here iconName includes its extension, and the result is neither cached nor taken from the
// desktop's icon theme, unlike in themeIcon().
QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const QString path = themePrefix + (uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return QIcon(QPixmap(path));
}

// Without a device the primary screen decides; with no screen either, the answer is false.
bool Theme::isHidpi(QPaintDevice *dev)
{
    if (dev)
        return dev->devicePixelRatio() > 1;
    const auto screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1.0;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *dev)
{
    if (!isHidpi(dev))
        return fileName;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return fileName;
    const QString highRes = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
    return QFile::exists(highRes) ? highRes : fileName;
}

// Picks the white variant for a dark background and the black one for a light background, then
// looks for its high-resolution version.
QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev)
{
    const QString path = themePrefix + (isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return hidpiFileName(path, dev);
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded())
        return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard-tidewell.png")));

    const QString base = themePrefix + QStringLiteral("colored/wizard_logo");
    if (!shouldPreferSvg())
        return QPixmap(hidpiFileName(base + QStringLiteral(".png")));

    const auto screen = QGuiApplication::primaryScreen();
    const bool highRes = screen && screen->devicePixelRatio() > 1.0;
    // Doubles the limits on a high-resolution screen so the logo is rendered with enough pixels.
    // actualSize() then fits the logo within them, so the pixmap may be smaller than these bounds.
    const QSize bounds = highRes ? QSize(400, 200) : QSize(200, 100);
    const QIcon icon(base + QStringLiteral(".svg"));
    return icon.pixmap(icon.actualSize(bounds), QIcon::Normal, QIcon::Off);
}

QPixmap Theme::wizardHeaderLogo() const
{
    const QString base = themePrefix + QStringLiteral("colored/wizard_logo");
    if (!shouldPreferSvg())
        return QPixmap(hidpiFileName(base + QStringLiteral(".png")));
    const QIcon icon(base + QStringLiteral(".svg"));
    return icon.pixmap(icon.actualSize(QSize(128, 64)));
}

QPixmap Theme::wizardHeaderBanner() const
{
    if (!wizardHeaderBackgroundColor().isValid())
        return QPixmap();

    QSize size(750, 78);
    if (const auto screen = QGuiApplication::primaryScreen()) {
        // 96 dpi is taken as the unscaled size. At 120 dpi the factor is 1.25 and the banner grows
        // from 750 x 78 to 938 x 98 after rounding; at 96 dpi or less it keeps its base size.
        const qreal factor = screen->logicalDotsPerInch() / 96.0;
        if (factor > 1.0)
            size = QSize(qRound(size.width() * factor), qRound(size.height() * factor));
    }
    QPixmap banner(size);
    banner.fill(wizardHeaderBackgroundColor());
    return banner;
}

// The result has three forms: an invalid QVariant when the theme has no such file, the key as a
// string when the file exists but cannot be loaded as an image, and otherwise the pixmap. A caller
// has to check the type before using it.
QVariant Theme::customMedia(CustomMediaType type)
{
    QString key;
    switch (type) {
    case fHSetupTop:
        key = QStringLiteral("fHSetupTop");
        break;
    case fHSetupSide:
        key = QStringLiteral("fHSetupSide");
        break;
    case fHSetupBottom:
        key = QStringLiteral("fHSetupBottom");
        break;
    case fHSetupResultTop:
        key = QStringLiteral("fHSetupResultTop");
        break;
    }

    const QString imgPath = themePrefix + QStringLiteral("colored/%1.png").arg(key);
    if (!QFile::exists(imgPath))
        return QVariant();
    const QPixmap pix(imgPath);
    if (pix.isNull())
        return QVariant(key);
    return QVariant(pix);
}

// Expects a dark drawing on a transparent ground. Inverting RGB leaves the alpha channel alone, so
// the inverted copy is the same shape in light colours.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    const QImage img = renderSvgImage(name, 64);
    QImage inverted = img;
    inverted.invertPixels(QImage::InvertRgb);

    QIcon icon;
    // The Off state lies on the Base colour, so a dark base takes the light copy.
    icon.addPixmap(QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : img),
        QIcon::Normal, QIcon::Off);
    // The test is the other way round here because HighlightedText is a foreground colour: when
    // that text is dark the original dark image matches it, and when it is light the inverted one
    // does.
    icon.addPixmap(QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? img : inverted),
        QIcon::Normal, QIcon::On);
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, QGuiApplication::palette());
}

// Loads the image at its own size instead of rendering it at 64 pixels, and has one state only,
// chosen by the Base colour as for the Off state of createColorAwareIcon().
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    const QImage img(name);
    QImage inverted = img;
    inverted.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : img);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

} // namespace FHC
