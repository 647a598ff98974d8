// Loading the folders from the configuration, and migrating what older versions left.

#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "common/vfs/plugin.h"
#include "config/configfile.h"
#include "socketapi/socketapi.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <optional>
#include <utility>

// Builds the folders from the settings at start and converts older forms of them on the way.
// setupFolders walks the accounts and their folder groups, setupFoldersHelper turns each entry
// into a Folder through addFolderInternal, and with no accounts in the settings the old
// one-file-per-folder layout is read instead. Entries with a version too new for this code are
// left in the settings and their paths collected beforehand, so that loading can pass over them.
// The alias functions at the end translate between folder names and settings keys, and must stay
// exact inverses.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace FHC {

namespace {
    // These names must match the table in setupFolders; a group missing here would be loaded
    // without a look at its version.
    const char *const folderGroups[] = { "Folders", "Multifolders", "FoldersWithPlaceholders" };
}

// Replaces the folders in memory and returns how many there are afterwards. AccountManager must
// have loaded its accounts before, because an account known only to the settings is passed over.
int FolderMan::setupFolders()
{
    unloadAndDeleteAllFolders();

    QStringList skipSettingsKeys;
    // Both lists go into one, so here a group that is too new is skipped just like a single folder
    // that is too new, and nothing is deleted.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(QStringLiteral("Accounts")));
    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        const int count = setupFoldersMigration();
        if (count > 0)
            AccountManager::instance()->save(false);
        return count;
    }

    qCInfo(lcFolderMan) << "Setup folders from settings file";
    for (const AccountStatePtr &accountState : AccountManager::instance()->accounts()) {
        const QString id = accountState->account()->id();
        if (!accountIds.contains(id))
            continue;
        settings->beginGroup(id);
        const struct
        {
            const char *group;
            bool backwardsCompatible;
            bool foldersWithPlaceholders;
        } groups[] = { { "Folders", true, false }, { "Multifolders", false, false }, { "FoldersWithPlaceholders", false, true } };
        for (const auto &g : groups) {
            settings->beginGroup(QLatin1String(g.group));
            // group() gives the whole path down from the top, so the strings agree with those from
            // backwardMigrationSettingsKeys, which opens the settings in the same way.
            if (skipSettingsKeys.contains(settings->group())) {
                qCWarning(lcFolderMan) << "Folder structure" << g.group << "is too new, ignoring";
            } else {
                setupFoldersHelper(*settings, accountState, skipSettingsKeys, g.backwardsCompatible, g.foldersWithPlaceholders);
            }
            settings->endGroup();
        }
        settings->endGroup();
    }

    emit folderListChanged(_folderMap);
    for (Folder *f : _folderMap)
        f->processSwitchedToVirtualFiles();
    return _folderMap.size();
}

// Collects paths of entries this code cannot read and changes nothing itself. A group above
// version 1 goes to deleteKeys as a whole, without a look at its folders; in other groups, folders
// above version 3 go to ignoreKeys. A missing version counts as 1.
void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    std::unique_ptr<QSettings> settings(ConfigFile::settingsWithGroup(QStringLiteral("Accounts")));
    for (const QString &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        for (const char *group : folderGroups) {
            settings->beginGroup(QLatin1String(group));
            if (settings->value(QStringLiteral("version"), 1).toInt() > 1) {
                deleteKeys->append(settings->group());
            } else {
                for (const QString &folderAlias : settings->childGroups()) {
                    settings->beginGroup(folderAlias);
                    if (settings->value(QStringLiteral("version"), 1).toInt() > 3)
                        ignoreKeys->append(settings->group());
                    settings->endGroup();
                }
            }
            settings->endGroup();
        }
        settings->endGroup();
    }
}

void FolderMan::setupFoldersHelper(QSettings &settings, AccountStatePtr accountState, const QStringList &ignoreKeys,
    bool backwardsCompatible, bool foldersWithPlaceholders)
{
    // Each way out of the loop body has to call endGroup, or the next beginGroup would open a
    // group nested inside this one.
    for (const QString &folderAlias : settings.childGroups()) {
        settings.beginGroup(folderAlias);
        if (ignoreKeys.contains(settings.group())) {
            qCInfo(lcFolderMan) << "Folder" << folderAlias << "is too new, ignoring";
            // Keeps addFolderInternal from giving this alias to another folder while the skipped
            // entry is still in the settings.
            _additionalBlockedFolderAliases.insert(folderAlias);
            settings.endGroup();
            continue;
        }

        FolderDefinition definition;
        FolderDefinition::load(settings, folderAlias, &definition);
        const QString defaultJournalPath = definition.defaultJournalPath(accountState->account());
        if (definition.journalPath.isEmpty())
            definition.journalPath = defaultJournalPath;

        if (!definition.journalPath.startsWith(QLatin1Char('.'))) {
            // A journal kept outside the folder moves into it under the default name.
            // Resolved against the folder, never against the working directory.
            const QString oldJournal = definition.absoluteJournalPath();
            definition.journalPath = defaultJournalPath;
            _socketApi->slotUnregisterPath(definition.alias);
            bool failed = false;
            // SQLite may keep recent changes in the "-wal" file, so it has to move together with
            // the database, and "-shm" goes with them. Files that do not exist are no failure.
            for (const char *suffix : { "", "-shm", "-wal" }) {
                const QString from = oldJournal + QLatin1String(suffix);
                if (!QFile::exists(from))
                    continue;
                const QString to = definition.absoluteJournalPath() + QLatin1String(suffix);
                if (!QFile::rename(from, to))
                    failed = true;
            }
            if (failed)
                qCWarning(lcFolderMan) << "Wasn't able to move the old sync journal database files to the new location. "
                                          "One-time loss off sync settings possible.";
            else
                qCInfo(lcFolderMan) << "Successfully migrated syncjournal database.";

            auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
            if (!vfs) {
                qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
            } else {
                Folder *f = addFolderInternal(definition, accountState.data(), std::move(vfs));
                if (backwardsCompatible)
                    f->setSaveBackwardsCompatible(true);
                if (foldersWithPlaceholders)
                    f->setKeepsPlaceholderGroup();
                f->saveToSettings();
            }
            settings.endGroup();
            continue;
        }

        // Switches from a "._sync_" name to the default only if no file exists under the old name.
        // An existing journal keeps its name, so its contents stay in use.
        if (definition.journalPath.startsWith(QLatin1String("._sync_")) && defaultJournalPath.startsWith(QLatin1String(".sync_"))
            && !QFile::exists(definition.absoluteJournalPath())) {
            definition.journalPath = defaultJournalPath;
        }
        if (backwardsCompatible)
            SyncJournalDb::maybeMigrateDb(definition.localPath, definition.absoluteJournalPath());

        // Read before the folder exists: nothing it saves may change what the migration sees.
        const bool migratePlaceholders = settings.value(QStringLiteral("version"), 1).toInt() == 1
            && settings.value(QStringLiteral("usePlaceholders"), false).toBool();

        auto vfs = createVfsFromPlugin(definition.virtualFilesMode);
        if (!vfs) {
            qCWarning(lcFolderMan) << "Could not load plugin for mode" << Vfs::modeToString(definition.virtualFilesMode);
            settings.endGroup();
            continue;
        }
        Folder *f = addFolderInternal(definition, accountState.data(), std::move(vfs));
        // The marks first: any save from here on must land in the group the folder came from.
        if (backwardsCompatible)
            f->setSaveBackwardsCompatible(true);
        if (foldersWithPlaceholders)
            f->setKeepsPlaceholderGroup();
        if (migratePlaceholders) {
            qCInfo(lcFolderMan) << "Migrate: From usePlaceholders to PinState::OnlineOnly";
            f->setRootPinState(PinState::OnlineOnly);
        }
        scheduleFolder(f);
        emit folderSyncStateChange(f);
        settings.endGroup();
    }
}

// Reads each file of the old directory as one folder and gives them all to the first account.
// Without an account no file yields a folder and the count is 0. _folderConfigPath must be set
// first, because setupFolderFromOldConfigFile builds its paths from it.
int FolderMan::setupFoldersMigration()
{
    _folderConfigPath = ConfigFile().configPath() + QStringLiteral("folders");
    qCInfo(lcFolderMan) << "Setup folders from " << _folderConfigPath << "(migration)";

    const QDir dir(_folderConfigPath);
    const auto names = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
    const auto accounts = AccountManager::instance()->accounts();
    AccountState *accountState = accounts.isEmpty() ? nullptr : accounts.first().data();
    for (const QString &name : names) {
        if (Folder *f = setupFolderFromOldConfigFile(name, accountState)) {
            scheduleFolder(f);
            emit folderSyncStateChange(f);
        }
    }
    emit folderListChanged(_folderMap);
    return _folderMap.size();
}

// Returns null for a file that is unreadable or of another backend, or if there is no account; the
// file is then left as it was.
Folder *FolderMan::setupFolderFromOldConfigFile(const QString &fileName, AccountState *accountState)
{
    qCInfo(lcFolderMan) << "  ` -> setting up:" << fileName;
    QString escapedAlias = fileName;
    const QString path = QDir(_folderConfigPath).filePath(fileName);
    const QFileInfo info(path);
    if (!info.isReadable()) {
        qCWarning(lcFolderMan) << "Cannot read folder definition for alias " << info.filePath();
        return nullptr;
    }

    QSettings settings(path, QSettings::IniFormat);
    qCInfo(lcFolderMan) << "    -> file path: " << settings.fileName();
    const QStringList groups = settings.childGroups();
    // The group normally has the file's name. Otherwise the first group is used: a file "Docs"
    // holding only the group "Work" gives the alias "Work". With no group at all the values read
    // are empty, and the backend test below rejects the file.
    if (!groups.contains(escapedAlias) && !groups.isEmpty())
        escapedAlias = groups.first();
    settings.beginGroup(escapedAlias);

    const QString alias = unescapeAlias(escapedAlias);
    const QString localPath = settings.value(QStringLiteral("localPath")).toString();
    const QString backend = settings.value(QStringLiteral("backend")).toString();
    QString targetPath = settings.value(QStringLiteral("targetPath")).toString();
    const bool paused = settings.value(QStringLiteral("paused"), false).toBool();
    const QStringList blackList = settings.value(QStringLiteral("blackList")).toStringList();

    if (backend.isEmpty() || backend != QLatin1String("farhaven")) {
        qCWarning(lcFolderMan) << "obsolete configuration of type" << backend;
        return nullptr;
    }
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    if (!accountState) {
        qCCritical(lcFolderMan) << "can't create folder without an account";
        return nullptr;
    }

    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = localPath;
    // Normalised in memory, as every loaded definition is; the file keeps its text.
    definition.targetPath = FolderDefinition::prepareTargetPath(targetPath);
    definition.paused = paused;
    // Folders after the first copy the value of the first one in the map, so they agree on hidden
    // files.
    definition.ignoreHiddenFiles = _folderMap.isEmpty() ? false : _folderMap.first()->ignoreHiddenFiles();

    // An empty journal name would point the journal at the directory itself,
    // and the black list moved into it would be lost: use the default name now.
    definition.journalPath = definition.defaultJournalPath(accountState->account());

    Folder *f = addFolderInternal(definition, accountState, createVfsFromPlugin(Vfs::Off));
    if (!blackList.isEmpty()) {
        // The list leaves the old file only after the journal has taken it, so a failed write does
        // not lose it.
        if (f->journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList))
            settings.remove(QStringLiteral("blackList"));
        else
            qCWarning(lcFolderMan) << "Could not store the black list of" << alias << "- it stays in" << path;
    }
    f->saveToSettings();
    qCInfo(lcFolderMan) << "Migrated!" << f->alias();
    settings.sync();
    return f;
}

// Does not look at the definition: no folder is reported as needing the switch.
bool FolderMan::isSwitchToVfsNeeded(const FolderDefinition &)
{
    return false;
}

namespace {
    // Characters a settings key cannot hold, and the words that stand for them.
    const std::pair<QLatin1Char, QLatin1String> aliasEscapes[] = {
        { QLatin1Char('/'), QLatin1String("__SLASH__") },
        { QLatin1Char('\\'), QLatin1String("__BSLASH__") },
        { QLatin1Char('?'), QLatin1String("__QMARK__") },
        { QLatin1Char('%'), QLatin1String("__PERCENT__") },
        { QLatin1Char('*'), QLatin1String("__STAR__") },
        { QLatin1Char(':'), QLatin1String("__COLON__") },
        { QLatin1Char('|'), QLatin1String("__PIPE__") },
        { QLatin1Char('"'), QLatin1String("__QUOTE__") },
        { QLatin1Char('<'), QLatin1String("__LESS_THAN__") },
        { QLatin1Char('>'), QLatin1String("__GREATER_THAN__") },
        { QLatin1Char('['), QLatin1String("__PAR_OPEN__") },
        { QLatin1Char(']'), QLatin1String("__PAR_CLOSE__") },
    };

    // An alias whose plain escaped form reads back as another alias (it holds a
    // token's text itself) is stored as this prefix and its UTF-8 in hex.
    const QLatin1String hexAliasPrefix("__ALIAS_HEX__");

    // Turns "a/b" into "a__SLASH__b". The tokens hold none of the characters being replaced, so
    // the order of the table does not change the result. A new entry must keep to that.
    QString escapedWithTokens(const QString &alias)
    {
        QString a = alias;
        for (const auto &[character, word] : aliasEscapes)
            a.replace(character, word);
        return a;
    }

    // Gives the alias, or nothing if the key is not exactly what escapeAlias writes. fromHex skips
    // invalid characters and accepts capitals, so the bytes are turned back into hex and compared:
    // "4A" comes back as "4a" and is refused.
    std::optional<QString> fromHexForm(const QString &escapedAlias)
    {
        if (!escapedAlias.startsWith(hexAliasPrefix))
            return std::nullopt;
        const QString hex = escapedAlias.mid(hexAliasPrefix.size());
        const QByteArray utf8 = QByteArray::fromHex(hex.toLatin1());
        // Anything but the exact form this code writes is a name of its own.
        if (hex.isEmpty() || QString::fromLatin1(utf8.toHex()) != hex)
            return std::nullopt;
        const QString alias = QString::fromUtf8(utf8);
        // Bytes that are not valid UTF-8 turn into replacement characters and would not give the
        // same bytes again, so such a key is treated as a plain name.
        if (alias.toUtf8() != utf8)
            return std::nullopt;
        return alias;
    }
}

// Uses the readable form if it reads back as the same alias. "a__SLASH__b" would come back as
// "a/b", so it is stored as the prefix and "615f5f534c4153485f5f62". The same test catches an
// alias that itself looks like a hex form, such as "__ALIAS_HEX__61", which would be read as "a".
QString FolderMan::escapeAlias(const QString &alias)
{
    const QString escaped = escapedWithTokens(alias);
    if (unescapeAlias(escaped) == alias)
        return escaped;
    return hexAliasPrefix + QString::fromLatin1(alias.toUtf8().toHex());
}

// The hex form is tried first and its result returned as it is, because replacing tokens in a
// decoded alias would damage the very names that form exists for. Keys without tokens come back
// unchanged.
QString FolderMan::unescapeAlias(const QString &escapedAlias)
{
    if (const auto alias = fromHexForm(escapedAlias))
        return *alias;
    QString a = escapedAlias;
    for (const auto &[character, word] : aliasEscapes)
        a.replace(word, QString(character));
    return a;
}

} // namespace FHC
