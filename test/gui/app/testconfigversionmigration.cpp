// A configuration written by another client version: when it is backed up,
// when the user is asked, and what "Quit" and "Continue" leave in the file.

#include "app/configversionmigration.h"
#include "common/version.h"
#include "fixtures/folderfixture.h"
#include "fixtures/scriptedprompter.h"

#include <QtTest>

using namespace FolderTest;

// Each row writes a configuration file, runs the migration in this process and then reads the file
// back. The scripted prompter stands in for the user: it takes its answers from `choices` and
// keeps what it was asked in `askedChoices`.
class TestConfigVersionMigration : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    PromptTest::ScriptedPrompter *_prompter = nullptr;

    // Returns bare file names, not paths, so a caller that wants to remove one has to put the
    // directory in front.
    QStringList backups() const
    {
        const QFileInfo config(ConfigFile().configFile());
        return QDir(config.path()).entryList({ config.fileName() + QStringLiteral(".backup_*") }, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(initSuite());
        _prompter = new PromptTest::ScriptedPrompter;
        Prompter::setInstance(_prompter);
    }

    void migration_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<bool>("deleteKey");
        QTest::addColumn<bool>("ignoreKey");
        // 0 and 1 are positions in the button list "Quit", "Continue"; -2 stands for a box closed
        // without a choice.
        QTest::addColumn<int>("button"); // -1: not asked
        QTest::addColumn<bool>("proceed");
        QTest::addColumn<QString>("asked");

        const QString current = QStringLiteral(QUAYSTONE_VERSION_STRING);
        QTest::newRow("first start") << QString() << false << false << -1 << true << QString();
        QTest::newRow("same version, keys to ignore") << current << false << true << -1 << true << QString();
        QTest::newRow("newer version, keys to ignore, continue") << "99.0.0" << false << true << 1 << true << "ignoring these settings";
        QTest::newRow("newer version, keys to delete, continue") << "99.0.0" << true << false << 1 << true << "deleting these settings";
        QTest::newRow("newer version, keys to delete, quit") << "99.0.0" << true << false << 0 << false << "deleting these settings";
        // With both kinds of key present the question speaks of deleting, and closing the box
        // counts as "Quit".
        QTest::newRow("newer version, keys to delete, closed") << "99.0.0" << true << true << -2 << false << "deleting these settings";
    }
    void migration()
    {
        QFETCH(QString, storedVersion);
        QFETCH(bool, deleteKey);
        QFETCH(bool, ignoreKey);
        QFETCH(int, button);
        QFETCH(bool, proceed);
        QFETCH(QString, asked);

        const QFileInfo config(ConfigFile().configFile());
        // The rows share one configuration path, so the file and backups of the row before have to
        // go, or the count below would include them.
        QFile::remove(config.filePath());
        for (const auto &name : backups())
            QFile::remove(config.path() + QLatin1Char('/') + name);
        auto settings = configFile();
        settings->setValue(QStringLiteral("Accounts/0/url"), QStringLiteral("http://127.0.0.1:1"));
        if (!storedVersion.isEmpty())
            settings->setValue(QStringLiteral("clientVersion"), storedVersion);
        if (deleteKey)
            settings->setValue(QStringLiteral("Accounts/0/Folders/version"), 2);
        if (ignoreKey)
            settings->setValue(QStringLiteral("Accounts/0/Multifolders/toonew/version"), 4);
        // The file must be complete on disk and this object gone before the bytes are read:
        // `before` is what "Quit" has to leave untouched.
        settings->sync();
        settings.reset();
        const QByteArray before = readFile(config.filePath());

        _prompter->askedChoices.clear();
        _prompter->choices.clear();
        // A row's -1 queues no answer, while -2 queues -1, the prompter's value for a closed box.
        // 0 and 1 pass through unchanged.
        if (button >= 0 || button == -2)
            _prompter->choices.append(button == -2 ? -1 : button);

        // -1 means that the callback has not come yet. The lambda writes to this local by
        // reference, so the function waits for it before going on.
        int result = -1;
        ConfigVersionMigration::run(this, [&result](bool go) { result = go ? 1 : 0; });
        QTRY_VERIFY(result != -1);
        QCOMPARE(result == 1, proceed);

        if (asked.isEmpty()) {
            QVERIFY(_prompter->askedChoices.isEmpty());
        } else {
            QCOMPARE(_prompter->askedChoices.size(), 1);
            QVERIFY(_prompter->askedChoices.first().text.contains(asked));
            QCOMPARE(_prompter->askedChoices.first().buttons, (QStringList { "Quit", "Continue" }));
        }

        // On a first start the stored version is empty and so differs, which gives one backup
        // without a question. The same version with only a key to ignore gives none.
        const bool versionChanged = storedVersion != QStringLiteral(QUAYSTONE_VERSION_STRING);
        // A backup whenever something differs, named with the stored version when there is one.
        QCOMPARE(backups().size(), versionChanged || deleteKey ? 1 : 0);
        // For "99.0.0" the name ends in "_99.0.0". Without a stored version the test looks for a
        // bare trailing "_", which must not be there.
        if (!backups().isEmpty())
            QCOMPARE(backups().first().endsWith(QLatin1Char('_') + storedVersion), !storedVersion.isEmpty());

        if (!proceed) {
            QCOMPARE(readFile(config.filePath()), before);
            return;
        }
        QCOMPARE(ConfigFile().clientVersionString(), QStringLiteral(QUAYSTONE_VERSION_STRING));
        // A new object reads the migrated file. The key to delete must be gone, while the ignored
        // one survives exactly when the row wrote it.
        settings = configFile();
        QVERIFY(!settings->contains(QStringLiteral("Accounts/0/Folders/version")));
        QCOMPARE(settings->contains(QStringLiteral("Accounts/0/Multifolders/toonew/version")), ignoreKey);
        QCOMPARE(settings->value(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("http://127.0.0.1:1"));
    }
};

QTEST_MAIN(TestConfigVersionMigration)
#include "testconfigversionmigration.moc"
