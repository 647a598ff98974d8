/*
 * Declares the object that answers questions about a build's branding. Its getters are virtual, so
 * a build theme derives from the class and overrides those that differ; callers go through the
 * pointer from instance(), which creates the build's theme on the first call and gives way to a
 * test theme while one is set. QML reads part of the same values through the properties, nearly
 * all of them CONSTANT. The colour, link and high-resolution helpers are static and need no theme
 * object. State per object is small: the mono icon switch and an icon cache.
 */
#pragma once

#include "quaystonesyncexport.h"
#include "config/syncresult.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVariant>

// Used here as a pointer type alone, so the full header is left to the code that calls into it.
class QPaintDevice;

namespace FHC {

/**
 * The build's branding: names, texts, web addresses, switches, icons, images
 * and colours. A process-wide singleton that is never freed.
 */
class QUAYSTONESYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderDisabledIcon READ folderDisabledIcon CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor errorBoxTextColor READ errorBoxTextColor CONSTANT)
    Q_PROPERTY(QColor errorBoxBackgroundColor READ errorBoxBackgroundColor CONSTANT)
    Q_PROPERTY(QColor errorBoxBorderColor READ errorBoxBorderColor CONSTANT)
public:
    // Selects the picture or text asked for from customMedia(). The numbers are written out, so
    // inserting a value must not shift the existing ones.
    enum CustomMediaType {
        fHSetupTop = 0,
        fHSetupSide = 1,
        fHSetupBottom = 2,
        fHSetupResultTop = 3,
    };
    // Has to follow the enum it registers; it makes the value names known to QMetaEnum, QML and
    // debug output.
    Q_ENUM(CustomMediaType)

    static Theme *instance();
    /// Tests only: `theme` answers for instance() until replaced again; null returns to the build's theme. The caller keeps it alive.
    static void setInstanceForTests(Theme *theme);
    // Public because a theme given to setInstanceForTests() still belongs to its caller, who may
    // delete it after resetting the test theme to null.
    ~Theme() override;

    // An override in a derived theme is reached through a plain Theme pointer, as with
    // wizardUrlHint() in TidewellTheme, so callers need not know the derived class.
    virtual bool isBranded() const;
    virtual QString appNameGUI() const;
    // HttpCredentials uses this as the keychain service name and as a settings group. A theme that
    // changes it no longer finds the credentials stored under the former name.
    virtual QString appName() const;
    virtual QString configFileName() const;
    // Default arguments come from the static type of the caller's pointer: through a Theme pointer
    // sysTray is false, whatever default an override declares. Keep the defaults equal in
    // overrides.
    virtual QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    virtual QIcon folderDisabledIcon() const;
    // The property of the same name calls this without an argument, so QML gets the icon for
    // sysTray = false.
    virtual QIcon folderOfflineIcon(bool sysTray = false) const;
    virtual QIcon applicationIcon() const;
    virtual QString statusHeaderText(SyncResult::Status status) const;
    virtual QString version() const;
    virtual bool singleSyncFolder() const;
    virtual bool multiAccount() const;
    virtual QString helpUrl() const;
    virtual QString conflictHelpUrl() const;
    // This property and forceOverrideServerUrl are the two not declared CONSTANT, so their values
    // are not promised to stay fixed for the object's life.
    virtual QString overrideServerUrl() const;
    virtual bool forceOverrideServerUrl() const;
    virtual bool enableStaplingOCSP() const;
    virtual bool forbidBadSSL() const;
    virtual QString forceConfigAuthType() const;
    virtual QString defaultServerFolder() const;
    virtual QString defaultClientFolder() const;
    virtual QString forcedUiLanguage() const;
    // Not const, unlike the getters around it, so it cannot be called through a pointer to const
    // Theme.
    virtual QVariant customMedia(CustomMediaType type);
    virtual QColor wizardHeaderTitleColor() const;
    virtual QColor wizardHeaderBackgroundColor() const;
    virtual QPixmap wizardApplicationLogo() const;
    virtual QPixmap wizardHeaderLogo() const;
    virtual QPixmap wizardHeaderBanner() const;
    virtual QString about() const;
    virtual QString aboutDetails() const;
    virtual QString updateCheckUrl() const;
    virtual bool wizardSelectiveSyncDefaultNothing() const;
    virtual qint64 newBigFolderSizeLimit() const;
    virtual bool wizardHideFolderSizeLimitCheckbox() const;
    virtual bool wizardHideExternalStorageConfirmationCheckbox() const;
    virtual bool linkSharing() const;
    virtual bool userGroupSharing() const;
    virtual bool forceSystemNetworkProxy() const;
    virtual int userIDType() const;
    virtual QString customUserID() const;
    virtual QString userIDHint() const;
    virtual QString wizardUrlPostfix() const;
    virtual QString wizardUrlHint() const;
    /// Where a new account with the hosting provider is made; empty when the build names no try-out server.
    virtual QString registrationUrl() const;
    /// The server administration manual's chapter on installing a server.
    virtual QString serverInstallationGuideUrl() const;
    virtual QString quotaBaseFolder() const;
    // Joined with oauthClientSecret() as "id:secret" for HTTP Basic authentication when a token is
    // renewed. The id must hold no colon, since the receiver splits at the first one.
    virtual QString oauthClientId() const;
    virtual QString oauthClientSecret() const;
    virtual QString versionSwitchOutput() const;
    virtual QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    /// experimentalOptions: whether the user asked to see experimental options.
    virtual bool showVirtualFilesOption(bool experimentalOptions) const;
    virtual bool enforceVirtualFilesSyncFolder() const;
    virtual QColor errorBoxTextColor() const;
    virtual QColor errorBoxBackgroundColor() const;
    virtual QColor errorBoxBorderColor() const;

    /** The build-information paragraph of the about box. */
    QString gitSHA1() const;

    // Not virtual, like the image sources below: a derived theme cannot replace these through a
    // Theme pointer.
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;
    QIcon themeIcon(const QString &name, bool sysTray = false) const;

    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl folderOffline() const;

    QString systrayIconFlavor(bool mono) const;
    void setSystrayUseMonoIcons(bool mono);
    bool systrayUseMonoIcons() const;
    bool monoIconsAvailable() const;

    static bool isDarkColor(const QColor &color);
    static bool isHidpi(QPaintDevice *dev = nullptr);
    static QString hidpiFileName(const QString &fileName, QPaintDevice *dev = nullptr);
    // The second argument picks the overload: a colour selects this one, a paint device or no
    // argument the one above.
    static QString hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *dev = nullptr);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    // Edits the caller's string in place and returns nothing; pass a copy if the original text is
    // still needed.
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);

signals:
    // No property names this as its NOTIFY signal, so a listener has to connect to it explicitly.
    void systrayUseMonoIconsChanged(bool mono);

protected:
    // Protected, so a plain Theme cannot be created from outside; instance() builds the derived
    // TidewellTheme.
    Theme();

private:
    static QUrl imagePathToUrl(const QString &imagePath);
    static bool shouldPreferSvg();

    bool _mono = false;
    // Mutable so that const methods can add icons to it. QIcon is implicitly shared, which makes
    // handing out copies cheap.
    mutable QHash<QString, QIcon> _iconCache;
};

} // namespace FHC
