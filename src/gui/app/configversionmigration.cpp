/*
 * Decides whether start-up may go on with the stored configuration. The account and folder
 * managers name the settings this version would have to delete or ignore; together with the stored
 * version number they lead to going on directly, to recording the new version, or to asking the
 * user. Since the answer may arrive after run() has returned, callers have to continue inside the
 * callback.
 */
#include "app/configversionmigration.h"

#include "accounts/accountmanager.h"
#include "common/version.h"
#include "config/configfile.h"
#include "folders/folderman.h"
#include "prompt/prompter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>

namespace FHC {

Q_DECLARE_LOGGING_CATEGORY(lcApplication)

namespace {
    const QString clientVersion = QStringLiteral(QUAYSTONE_VERSION_STRING);

    void removeKeysAndStoreVersion(const QStringList &deleteKeys)
    {
        std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(QStringLiteral("foo")));
        // Leaving the group puts the object at the top level, so the keys are taken as full paths.
        settings->endGroup();
        for (const auto &key : deleteKeys)
            settings->remove(key);
        settings->sync();
        // The removals are written and this object is closed before ConfigFile stores the version.
        settings.reset();
        ConfigFile().setClientVersionString(clientVersion);
    }
}

void ConfigVersionMigration::run(QObject *context, std::function<void(bool)> done)
{
    QStringList deleteKeys, ignoreKeys;
    AccountManager::instance()->backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
    FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);

    ConfigFile config;
    const bool versionChanged = config.clientVersionString() != clientVersion;
    // Keys that are merely ignored do not count here: once the version is stored, they raise no
    // further question.
    if (deleteKeys.isEmpty() && !versionChanged) {
        done(true);
        return;
    }

    // Made before asking, so the backup exists whatever the answer is and the text can name it.
    const QString backupFile = config.backup();
    if (deleteKeys.isEmpty() && (ignoreKeys.isEmpty() || !versionChanged)) {
        ConfigFile().setClientVersionString(clientVersion);
        done(true);
        return;
    }

    qCInfo(lcApplication) << "Settings of a newer version found; delete:" << deleteKeys << "ignore:" << ignoreKeys;
    Prompter::ChoiceRequest request;
    request.title = QStringLiteral(QUAYSTONE_APPLICATION_NAME);
    request.text = QCoreApplication::translate("FHC::Application",
        "Some settings were configured in newer versions of this client and use features that are not available in this version.\n\n%1\n\n"
        "The current configuration file was already backed up to %2.")
                       .arg(deleteKeys.isEmpty() ? QCoreApplication::translate("FHC::Application", "Continuing will mean ignoring these settings.")
                                                 : QCoreApplication::translate("FHC::Application", "Continuing will mean deleting these settings."),
                           backupFile);
    request.buttons = QStringList { QCoreApplication::translate("FHC::Application", "Quit"), QCoreApplication::translate("FHC::Application", "Continue") };
    request.acceptButton = 0;
    request.warning = true;
    Prompter::instance()->askChoice(request, context, [deleteKeys, done](int button) {
        // Buttons are numbered as listed, so 1 is Continue. Any other answer leaves settings and
        // stored version untouched.
        if (button != 1) {
            done(false);
            return;
        }
        removeKeysAndStoreVersion(deleteKeys);
        done(true);
    });
}

} // namespace FHC
