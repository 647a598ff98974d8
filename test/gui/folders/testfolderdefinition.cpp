// Folder definitions: alias escaping, path normalisation, the keys a folder
// group holds, and journal paths that never depend on the working directory.

#include "folders/folderdefinition.h"
#include "folders/folderman.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

// Checks how a folder definition is written to settings and read back. Each test opens an INI file
// in the temporary directory through settings(), enters a group, and calls
// FolderDefinition::save() or sets keys by hand before load(). The group is named by the escaped
// alias, so the escaping by FolderMan is tested along with it. Paths and the journal location are
// checked on definitions alone, without a file.
class TestFolderDefinition : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Opens the same file at each call. The caller owns the object, and its destruction at the end
    // of the test writes pending changes.
    std::unique_ptr<QSettings> settings()
    {
        return std::make_unique<QSettings>(_dir.filePath(QStringLiteral("folders.cfg")), QSettings::IniFormat);
    }

private slots:
    // Runs before each data row too, so a row never finds keys or groups left by the one before.
    void init() { QFile::remove(_dir.filePath(QStringLiteral("folders.cfg"))); }

    void aliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("slash") << "Work/Docs" << "Work__SLASH__Docs";
        // The tokens simply stand next to each other: "]" and ":" give __PAR_CLOSE__ followed by
        // __COLON__, hence four underscores in a row.
        QTest::newRow("several") << "x[1]:y" << "x__PAR_OPEN__1__PAR_CLOSE____COLON__y";
        QTest::newRow("all twelve") << "/\\?%*:|\"<>[]"
                                    << "__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE__"
                                       "__LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__";
        QTest::newRow("plain") << "Documents" << "Documents";
        // Names that hold a token's text: a key of their own, apart from "a*b" and "x/y".
        QTest::newRow("token in the name") << "a__STAR__b" << "__ALIAS_HEX__615f5f535441525f5f62";
        QTest::newRow("slash token in the name") << "x__SLASH__y" << "__ALIAS_HEX__785f5f534c4153485f5f79";
        // The hex digits are those of the UTF-8 bytes: the single letter é becomes the two bytes
        // c3a9.
        QTest::newRow("token and non-ASCII") << "\u00e9__PIPE__" << "__ALIAS_HEX__c3a95f5f504950455f5f";
        // An alias that starts with the prefix is itself encoded, so it cannot be confused with
        // the stored form of another alias.
        QTest::newRow("looks like the hex form") << "__ALIAS_HEX__61" << "__ALIAS_HEX__5f5f414c4941535f4845585f5f3631";
    }
    void aliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, escaped);
        QCOMPARE(FolderMan::escapeAlias(alias), escaped);
        QCOMPARE(FolderMan::unescapeAlias(escaped), alias);

        // Through the settings: the subgroup is named by the escaped alias.
        FolderDefinition d;
        d.alias = alias;
        auto s = settings();
        s->beginGroup(FolderMan::escapeAlias(alias));
        FolderDefinition::save(*s, d);
        s->endGroup();
        // endGroup() has gone back to the top level, so this lists the folder groups; a raw "/" in
        // the alias would have made nested groups instead.
        QCOMPARE(s->childGroups(), QStringList { escaped });
        s->beginGroup(escaped);
        FolderDefinition loaded;
        QVERIFY(FolderDefinition::load(*s, escaped, &loaded));
        QCOMPARE(loaded.alias, alias);
    }

    // Names already in configuration files read as they always did.
    void storedAliases_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("alias");
        QTest::newRow("token") << "a__STAR__b" << "a*b";
        // The two tokens share their middle underscores, so only one can match. The slash is
        // replaced first and leaves "__STAR" behind; star first would have given "*SLASH__".
        QTest::newRow("tokens replaced in table order") << "__STAR__SLASH__" << "__STAR/";
        QTest::newRow("prefix alone") << "__ALIAS_HEX__" << "__ALIAS_HEX__";
        QTest::newRow("prefix and no hex") << "__ALIAS_HEX__zz" << "__ALIAS_HEX__zz";
        // Three digits make no whole number of bytes, so the name is taken literally.
        QTest::newRow("prefix and odd hex") << "__ALIAS_HEX__616" << "__ALIAS_HEX__616";
        // The encoder writes small hex digits, so capitals mark a name that it did not produce.
        QTest::newRow("prefix and capital hex") << "__ALIAS_HEX__6A" << "__ALIAS_HEX__6A";
        // The byte ff never occurs in UTF-8; decoding it would lose the original name, so the text
        // is kept.
        QTest::newRow("prefix and invalid UTF-8") << "__ALIAS_HEX__ff" << "__ALIAS_HEX__ff";
    }
    void storedAliases()
    {
        QFETCH(QString, stored);
        QFETCH(QString, alias);
        QCOMPARE(FolderMan::unescapeAlias(stored), alias);
    }

    // The remote path read back is the one saved; what older versions
    // wrote keeps its text.
    void targetPathRoundTrip_data()
    {
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<QString>("stored");
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("plain") << "/Docs/Sub" << "/Docs/Sub";
        // Loading takes one trailing slash off, so saving adds one to a path that ends in a slash.
        // Without it "/a/" would come back as "/a", another remote folder. The root alone is
        // exempt.
        QTest::newRow("trailing slash") << "/a/" << "/a//";
        QTest::newRow("two trailing") << "/a//" << "/a///";
        QTest::newRow("double root") << "//" << "///";
    }
    void targetPathRoundTrip()
    {
        QFETCH(QString, targetPath);
        QFETCH(QString, stored);
        auto s = settings();
        s->beginGroup(QStringLiteral("f"));
        FolderDefinition d;
        d.targetPath = targetPath;
        FolderDefinition::save(*s, d);
        QCOMPARE(s->value(QStringLiteral("targetPath")).toString(), stored);
        FolderDefinition loaded;
        FolderDefinition::load(*s, QStringLiteral("f"), &loaded);
        // For "/a/" the file holds "/a//", and load() cuts that back to "/a/".
        QCOMPARE(loaded.targetPath, targetPath);
        // Once more: nothing drifts.
        FolderDefinition::save(*s, loaded);
        FolderDefinition again;
        FolderDefinition::load(*s, QStringLiteral("f"), &again);
        QCOMPARE(again.targetPath, targetPath);
    }

    void pathNormalisation_data()
    {
        QTest::addColumn<bool>("target");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prepared");
        QTest::newRow("target empty") << true << "" << "/";
        QTest::newRow("target root") << true << "/" << "/";
        // A missing leading slash is added and the trailing one removed.
        QTest::newRow("target trailing") << true << "a/b/" << "/a/b";
        QTest::newRow("target double") << true << "//" << "/";
        // Just one slash goes, which is what lets the stored form "/a//" stand for "/a/".
        QTest::newRow("target one slash only") << true << "/a//" << "/a/";
        QTest::newRow("local gets slash") << false << "/home/me/Sync" << "/home/me/Sync/";
        QTest::newRow("local unchanged") << false << "/home/me/Sync/" << "/home/me/Sync/";
        QTest::newRow("local kept as stored") << false << "/home/me/Caf\u00e9 Ü" << "/home/me/Caf\u00e9 Ü/";
    }
    void pathNormalisation()
    {
        QFETCH(bool, target);
        QFETCH(QString, path);
        QFETCH(QString, prepared);
        QCOMPARE(target ? FolderDefinition::prepareTargetPath(path) : FolderDefinition::prepareLocalPath(path), prepared);
    }

    void savedKeysAndDefaults_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("modeName");
        QTest::newRow("off") << int(Vfs::Off) << 2 << "off";
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << 2 << "suffix";
        // Of the three modes only this one raises the written version to 3, so a client that knows
        // versions up to 2 can tell that it must not load the folder.
        QTest::newRow("wincfapi") << int(Vfs::WindowsCfApi) << 3 << "wincfapi";
    }
    void savedKeysAndDefaults()
    {
        QFETCH(int, mode);
        QFETCH(int, version);
        QFETCH(QString, modeName);

        auto s = settings();
        s->beginGroup(QStringLiteral("f"));
        FolderDefinition d;
        d.alias = QStringLiteral("f");
        d.localPath = QStringLiteral("/l/");
        d.targetPath = QStringLiteral("/t");
        d.virtualFilesMode = Vfs::Mode(mode);
        // A fresh id shows that the value itself makes the round trip, not some default.
        d.navigationPaneClsid = QUuid::createUuid();
        FolderDefinition::save(*s, d);
        QCOMPARE(s->value(QStringLiteral("version")).toInt(), version);
        QCOMPARE(s->value(QStringLiteral("virtualFilesMode")).toString(), modeName);
        QVERIFY(s->contains(QStringLiteral("navigationPaneClsid")));

        FolderDefinition loaded;
        FolderDefinition::load(*s, QStringLiteral("f"), &loaded);
        QCOMPARE(int(loaded.virtualFilesMode), mode);
        QCOMPARE(loaded.navigationPaneClsid, d.navigationPaneClsid);
        // The mode came from its own key, so nothing is left to convert; compare the
        // usePlaceholders row below.
        QVERIFY(!loaded.vfsUpgradePending);

        // A later save without the id takes the old one away.
        d.navigationPaneClsid = QUuid();
        // The settings keep keys that are not written again, so save() has to remove the id
        // explicitly when it is null.
        FolderDefinition::save(*s, d);
        QVERIFY(!s->contains(QStringLiteral("navigationPaneClsid")));
    }

    void oldKeysAndMissingKeys_data()
    {
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgradePending");
        QTest::addColumn<bool>("ignoreHidden");
        // The old boolean key maps to the suffix mode and also sets vfsUpgradePending, so the
        // caller knows the folder still needs converting.
        QTest::newRow("usePlaceholders") << QVariantMap { { "usePlaceholders", true } } << int(Vfs::WithSuffix) << true << true;
        QTest::newRow("usePlaceholders false") << QVariantMap { { "usePlaceholders", false } } << int(Vfs::Off) << false << true;
        // With both keys present the old one is ignored completely: the mode stays off and no
        // upgrade is pending.
        QTest::newRow("mode wins over the old key")
            << QVariantMap { { "virtualFilesMode", "off" }, { "usePlaceholders", true } } << int(Vfs::Off) << false << true;
        // An unreadable mode name falls back to off instead of failing the load.
        QTest::newRow("unknown mode") << QVariantMap { { "virtualFilesMode", "quantum" } } << int(Vfs::Off) << false << true;
        QTest::newRow("hidden files kept") << QVariantMap { { "ignoreHiddenFiles", false } } << int(Vfs::Off) << false << false;
    }
    void oldKeysAndMissingKeys()
    {
        QFETCH(QVariantMap, keys);
        QFETCH(int, mode);
        QFETCH(bool, upgradePending);
        QFETCH(bool, ignoreHidden);
        auto s = settings();
        s->beginGroup(QStringLiteral("f"));
        // The keys are set by hand rather than through save(), because save() would write the
        // current keys as well.
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            s->setValue(it.key(), it.value());
        FolderDefinition loaded;
        FolderDefinition::load(*s, QStringLiteral("f"), &loaded);
        QCOMPARE(int(loaded.virtualFilesMode), mode);
        QCOMPARE(loaded.vfsUpgradePending, upgradePending);
        QCOMPARE(loaded.ignoreHiddenFiles, ignoreHidden);
        // None of the rows sets targetPath, so a missing key means the root.
        QCOMPARE(loaded.targetPath, QStringLiteral("/"));
        // A new definition does not ignore hidden files, yet a loaded one does when the key is
        // missing. The two defaults differ, so changing one must not change the other.
        QVERIFY(!FolderDefinition().ignoreHiddenFiles);
    }

    void journalPathIsResolvedAgainstTheFolder()
    {
        FolderDefinition d;
        d.localPath = QStringLiteral("/srv/sync/");
        d.journalPath = QStringLiteral(".sync_abc.db");
        QCOMPARE(d.absoluteJournalPath(), QStringLiteral("/srv/sync/.sync_abc.db"));
        d.journalPath = QStringLiteral("journal.db");
        // A relative journal name resolved against the working directory would now end up in the
        // temporary directory rather than in /srv/sync.
        QVERIFY(QDir::setCurrent(_dir.path()));
        QCOMPARE(d.absoluteJournalPath(), QStringLiteral("/srv/sync/journal.db"));
        // An absolute journal path is used as it stands, even outside the folder.
        d.journalPath = QStringLiteral("/var/lib/old.db");
        QCOMPARE(d.absoluteJournalPath(), QStringLiteral("/var/lib/old.db"));
    }
};

QTEST_GUILESS_MAIN(TestFolderDefinition)
#include "testfolderdefinition.moc"
