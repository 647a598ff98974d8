// The General page: its switches and the keys they write, launch at login,
// the stored size limit, the ignore-list editor and legal notice it opens,
// and the debug archive, read back.

#include "config/logger.h"
#include "config/theme.h"
#include "fixtures/folderfixture.h"
#include "fixtures/openedurls.h"
#include "fixtures/scriptedprompter.h"
#include "folders/folder.h"
#include "settings/debugarchive.h"
#include "settings/generalsettings.h"
#include "settings/ignorelisteditor.h"
#include "settings/legalnotice.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <zip.h>

using namespace FHC;
using FolderTest::readFile;
using FolderTest::writeFile;

namespace {

// Holds a zip archive read fully into memory. The list of names keeps order and duplicates, which
// the hash of contents cannot, so tests check the layout through one and the bytes through the
// other.
struct ZipContents
{
    QStringList names; // in the archive's order
    QHash<QString, QByteArray> files;
};

// Returns empty contents if the archive cannot be opened, so a caller notices a missing file
// through its comparison of the names.
ZipContents readZip(const QString &path)
{
    ZipContents out;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return out;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The name belongs to the archive and is gone after zip_close(), so it is copied into a
        // QString here.
        const QString name = QString::fromUtf8(zip_get_name(archive, i, 0));
        out.names.append(name);
        zip_stat_t stat;
        zip_stat_index(archive, i, 0, &stat);
        // The size from zip_stat_index() is the uncompressed one, so a single read can take the
        // whole entry. A directory entry such as "logs/" has size 0 and yields an empty array.
        QByteArray data(static_cast<int>(stat.size), Qt::Uninitialized);
        if (zip_file_t *file = zip_fopen_index(archive, i, 0)) {
            zip_fread(file, data.data(), stat.size);
            zip_fclose(file);
        }
        out.files.insert(name, data);
    }
    zip_close(archive);
    return out;
}

// Reads the stored value rather than the page's widgets, so a test sees what was really written.
QVariant configValue(const QString &key)
{
    return AccountTest::configFile()->value(key);
}

} // namespace

// Operates the page through its child widgets, found by object name, and compares the result with
// the stored configuration or with files on disk. Dialogs are answered by a scripted prompter,
// which must be given its answers before the click that needs them. The temporary directory lives
// as long as the test object, so files from one test are still there in the next, and Qt Test runs
// the tests in the order of their declaration.
class TestGeneralSettings : public QObject, public FolderTest::Fixture
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Gives null if the name is unknown or the widget has another type.
    template <typename T>
    static T *find(const QWidget &page, const char *name)
    {
        return page.findChild<T *>(QLatin1String(name));
    }

private slots:
    void initTestCase() { QVERIFY(initSuite()); }

    void init()
    {
        QVERIFY(initServerWithoutPush());
    }

    void cleanup()
    {
        resetFolders();
        // The logger is shared by the whole process. Without this reset the log directory from
        // debugArchive() would still be set in later tests, and unreadableEntryIsLeftOut() expects
        // an archive without logs.
        Logger::instance()->setLogDir(QString());
    }

    // The first column is the check box's object name, the second the configuration key it must
    // write.
    void switchesWriteTheirKeys_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("key");
        QTest::newRow("notifications") << "serverNotificationsCheckBox" << "optionalServerNotifications";
        QTest::newRow("monochrome icons") << "monoIconsCheckBox" << "monoIcons";
        QTest::newRow("new folder limit") << "newFolderLimitCheckBox" << "useNewBigFolderSizeLimit";
        QTest::newRow("external storage") << "newExternalStorage" << "confirmExternalStorage";
        QTest::newRow("navigation pane") << "showInExplorerNavigationPaneCheckBox" << "showInExplorerNavigationPane";
        QTest::newRow("crash reporter") << "crashreporterCheckBox" << "crashReporter";
    }

    void switchesWriteTheirKeys()
    {
        QFETCH(QString, box);
        QFETCH(QString, key);
        GeneralSettings page;
        auto check = page.findChild<QCheckBox *>(box);
        QVERIFY(check);
        // Starts with the opposite of the loaded state, because setting a box to the state it
        // already has emits no signal and would write nothing. The second change then puts the
        // first value back.
        const bool wanted = !check->isChecked();
        check->setChecked(wanted);
        QCOMPARE(configValue(key).toBool(), wanted);
        check->setChecked(!wanted);
        QCOMPARE(configValue(key).toBool(), !wanted);
    }

    void sizeLimit()
    {
        GeneralSettings page;
        auto limit = find<QCheckBox>(page, "newFolderLimitCheckBox");
        auto spin = find<QSpinBox>(page, "newFolderLimitSpinBox");
        spin->setValue(1234);
        QCOMPARE(configValue(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), qint64(1234));
        // Unchecking disables the box at once and keeps its value with the switch.
        limit->setChecked(false);
        QVERIFY(!spin->isEnabled());
        QCOMPARE(configValue(QStringLiteral("useNewBigFolderSizeLimit")).toBool(), false);
        // The number stays stored while the switch is off, so turning the limit on again can bring
        // it back.
        QCOMPARE(configValue(QStringLiteral("newBigFolderSizeLimit")).toLongLong(), qint64(1234));

        // A negative stored limit reads as "not in use, 0".
        ConfigFile().setNewBigFolderSizeLimit(true, -5);
        // A second page is needed to see the stored values being loaded; the first one keeps what
        // it shows.
        GeneralSettings reread;
        // The switch itself was stored as true, so the cleared box follows from the negative
        // number alone.
        QVERIFY(!find<QCheckBox>(reread, "newFolderLimitCheckBox")->isChecked());
        QCOMPARE(find<QSpinBox>(reread, "newFolderLimitSpinBox")->value(), 0);
        QVERIFY(!find<QSpinBox>(reread, "newFolderLimitSpinBox")->isEnabled());
    }

    void addedAccountReloads()
    {
        GeneralSettings page;
        // Changed behind the page's back, after it has loaded, so the box can only follow through
        // a reload.
        ConfigFile().setMonoIcons(true);
        // Removing the key makes a write visible: if filling the widgets triggered their save
        // handlers, the key would be back afterwards.
        AccountTest::configFile()->remove(QStringLiteral("crashReporter"));
        // The signal alone sets off the reload, so no account is needed.
        emit AccountManager::instance()->accountAdded(nullptr);
        QVERIFY(find<QCheckBox>(page, "monoIconsCheckBox")->isChecked());
        // Loading writes nothing back.
        QVERIFY(!AccountTest::configFile()->contains(QStringLiteral("crashReporter")));
    }

    void launchAtLogin()
    {
        QTemporaryDir xdg;
        const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
        // Autostart entries live below this directory on Linux desktops. Pointing it at a
        // temporary one keeps the test away from the real login session of whoever runs it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.path()));
        const QString entry = xdg.path() + QStringLiteral("/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop");
        {
            // Writing the current "off" again creates nothing.
            GeneralSettings page;
            QVERIFY(!QFile::exists(entry));
            auto autostart = find<QCheckBox>(page, "autostartCheckBox");
            QVERIFY(!autostart->isChecked());
            autostart->setChecked(true);
            QVERIFY(QFile::exists(entry));
        }
        {
            GeneralSettings page;
            // The first page is gone by now, so this state can only come from the entry on disk.
            auto autostart = find<QCheckBox>(page, "autostartCheckBox");
            QVERIFY(autostart->isChecked());
            autostart->setChecked(false);
            QVERIFY(!QFile::exists(entry));
        }
        qputenv("XDG_CONFIG_HOME", oldXdg);
    }

    void ignoreEditorOpensOnce()
    {
        GeneralSettings page;
        find<QPushButton>(page, "ignoredFilesButton")->click();
        // The second click must bring up the editor that is already open instead of creating
        // another.
        find<QPushButton>(page, "ignoredFilesButton")->click();
        const auto editors = page.findChildren<IgnoreListEditor *>();
        QCOMPARE(editors.size(), 1);
        QVERIFY(editors.first()->isVisible());
        QVERIFY(editors.first()->testAttribute(Qt::WA_DeleteOnClose));
        editors.first()->reject();
        // Closing only schedules the deletion, which happens once the event loop runs, so the
        // count is awaited.
        QTRY_COMPARE(page.findChildren<IgnoreListEditor *>().size(), 0);
    }

    void legalNotice()
    {
        PromptTest::ScopedPrompter prompter;
        GeneralSettings page;
        // The handler stands in for the user while the dialog is open: it presses the close button
        // and passes on the result the dialog then has.
        prompter->dialogs = { [](QDialog *dialog) {
            dialog->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
            return dialog->result();
        } };
        find<QPushButton>(page, "legalNoticeButton")->click();
        QCOMPARE(prompter->askedDialogs.size(), 1);
        // A QPointer turns null when the dialog is deleted, so the test can watch for the deletion
        // without holding a dangling pointer.
        QPointer<QDialog> shown = prompter->askedDialogs.first();
        auto notice = qobject_cast<LegalNotice *>(shown.data());
        QVERIFY(notice);
        QCOMPARE(notice->windowTitle(), QStringLiteral("Legal notice"));
        auto text = notice->findChild<QLabel *>(QStringLiteral("notice"));
        QVERIFY(text->text().startsWith(QStringLiteral("&nbsp;")));
        // Closed by its button, it goes.
        QTRY_VERIFY(shown.isNull());
    }

    // The "here" link of the About box and of the legal notice opens the theme's help page.
    void aboutLinkOpens_data()
    {
        QTest::addColumn<bool>("legalNotice");
        QTest::newRow("about box") << false;
        QTest::newRow("legal notice") << true;
    }

    void aboutLinkOpens()
    {
        QFETCH(bool, legalNotice);
        // Has to exist before the link is activated, so that the address lands in its list.
        OpenedUrls opened;
        GeneralSettings page;
        LegalNotice notice;
        QLabel *label = legalNotice ? notice.findChild<QLabel *>(QStringLiteral("notice")) : find<QLabel>(page, "aboutLabel");
        QVERIFY(label);
        label->window()->show();
        // Keyboard focus needs a window that is really on screen. The window is the page in one
        // row and the notice in the other.
        QVERIFY(QTest::qWaitForWindowExposed(label->window()));
        label->setFocus(Qt::TabFocusReason);
        // In a label with keyboard-accessible links, Tab selects the next link, so the selected
        // text tells which one Return will open.
        QTest::keyClick(label, Qt::Key_Tab); // to the first link
        QCOMPARE(label->selectedText(), QStringLiteral("here"));
        QTest::keyClick(label, Qt::Key_Return);
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(Theme::instance()->helpUrl()) });
    }

    void debugArchive()
    {
        PromptTest::ScopedPrompter prompter;
        ConfigFile().setValue(QStringLiteral("monoIcons"), false);
        const QString logs = _dir.filePath(QStringLiteral("logs"));
        // Each file contains its own name, as in "log two.log", so contents stored under the wrong
        // entry would be noticed. The ".gz" file is not really compressed; it only has to be
        // collected like the others.
        for (const char *name : { "one.log", "two.log", "three.log.gz" })
            QVERIFY(writeFile(logs + QLatin1Char('/') + QLatin1String(name), QByteArray("log ") + name));
        Logger::instance()->setLogDir(logs);
        const AccountStatePtr state = connectedAlice();
        QVERIFY(state);
        Folder *folder = addFolder(state, QStringLiteral("docs"));
        QVERIFY(folder);

        const QString target = _dir.filePath(QStringLiteral("debug.zip"));
        prompter->savePaths = QStringList { target };
        GeneralSettings page;
        find<QPushButton>(page, "debugArchiveButton")->click();
        // The closing message appears when the archive is done, so waiting for it also makes the
        // file ready to read.
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedSaveFiles.first().caption, QStringLiteral("Create Debug Archive"));
        QCOMPARE(prompter->askedSaveFiles.first().filter, QStringLiteral("Zip Archives (*.zip)"));
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Debug Archive Created"));
        QCOMPARE(prompter->askedChoices.first().text, QStringLiteral("Debug archive is created at %1").arg(target));

        const ZipContents zip = readZip(target);
        const QString config = QFileInfo(ConfigFile().configFile()).fileName();
        const QString journal = QFileInfo(folder->journal()->databaseFilePath()).fileName();
        // The config file, the "logs/" directory, three logs, the journal and two generated text
        // files make 8.
        QCOMPARE(zip.names.size(), 8);
        QCOMPARE(zip.names.at(0), config);
        QCOMPARE(zip.names.at(1), QStringLiteral("logs/"));
        // The order of the logs among themselves is left open, so positions 2 to 4 are compared as
        // a set. Everything before and after them has a fixed place.
        QCOMPARE(QSet<QString>(zip.names.begin() + 2, zip.names.begin() + 5),
            (QSet<QString> { QStringLiteral("logs/one.log"), QStringLiteral("logs/two.log"), QStringLiteral("logs/three.log.gz") }));
        QCOMPARE(zip.names.mid(5), (QStringList { journal, QStringLiteral("__tidewell_client_parameters.txt"), QStringLiteral("__tidewell_client_buildinfo.txt") }));
        QCOMPARE(zip.files.value(config), readFile(ConfigFile().configFile()));
        QCOMPARE(zip.files.value(QStringLiteral("logs/two.log")), QByteArray("log two.log"));
        QCOMPARE(zip.files.value(journal), readFile(folder->journal()->databaseFilePath()));
        QCOMPARE(zip.files.value(QStringLiteral("__tidewell_client_parameters.txt")), QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8());
        QCOMPARE(zip.files.value(QStringLiteral("__tidewell_client_buildinfo.txt")),
            (Theme::instance()->about() + QStringLiteral("\n\n") + Theme::instance()->aboutDetails()).toUtf8());

        // The keyword "struct" is required, because the function stat() hides the type of the same
        // name.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        // Configuration, logs and journal are private data, so only the owner may read the
        // archive. The mask drops the file type bits from the mode.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // No temporary file may remain beside the archive. The "logs" directory is not a plain
        // file and does not count. The check also needs earlier tests to leave no files in this
        // shared directory.
        QCOMPARE(QDir(_dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("debug.zip") });
    }

    void debugArchiveCancelled()
    {
        PromptTest::ScopedPrompter prompter;
        ConfigFile().setValue(QStringLiteral("monoIcons"), false);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("after-cancel.zip"));
        // An empty path is what a cancelled file dialog returns; the second click then gets a real
        // target.
        prompter->savePaths = QStringList { QString(), target };
        GeneralSettings page;
        find<QPushButton>(page, "debugArchiveButton")->click();
        find<QPushButton>(page, "debugArchiveButton")->click();
        // Answers come in order: once the second has, the cancelled one wrote and said nothing.
        QTRY_VERIFY(QFile::exists(target));
        // Two clicks but one message: the cancelled attempt must stay silent.
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Debug Archive Created"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("after-cancel.zip") });
    }

    void unwritableTarget()
    {
        PromptTest::ScopedPrompter prompter;
        ConfigFile().setValue(QStringLiteral("monoIcons"), false);
        // The directory "missing" is never created, so the archive cannot be written there.
        const QString target = _dir.filePath(QStringLiteral("missing/debug.zip"));
        prompter->savePaths = QStringList { target };
        GeneralSettings page;
        find<QPushButton>(page, "debugArchiveButton")->click();
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Debug Archive Not Created"));
        QVERIFY(prompter->askedChoices.first().warning);
        QVERIFY(prompter->askedChoices.first().text.contains(target));
        QVERIFY(!QFile::exists(target));
    }

    // An entry that cannot be read is left out and named; the rest is written.
    void unreadableEntryIsLeftOut()
    {
        PromptTest::ScopedPrompter prompter;
        ConfigFile().setValue(QStringLiteral("monoIcons"), false);
        const AccountStatePtr state = connectedAlice();
        QVERIFY(state);
        Folder *folder = addFolder(state, QStringLiteral("docs"));
        QVERIFY(folder);
        const QString journal = folder->journal()->databaseFilePath();
        // The folder stays registered while its journal is gone, so the archive still tries to
        // include a file it cannot read.
        QVERIFY(QFile::remove(journal));

        const QString target = _dir.filePath(QStringLiteral("kept.zip"));
        // A file already at the target must be replaced as a whole. If it survived, the archive's
        // names read below would not match.
        QVERIFY(writeFile(target, "earlier archive"));
        prompter->savePaths = QStringList { target };
        GeneralSettings page;
        find<QPushButton>(page, "debugArchiveButton")->click();
        QTRY_COMPARE(prompter->askedChoices.size(), 1);
        QCOMPARE(prompter->askedChoices.first().title, QStringLiteral("Debug Archive Created"));
        const QString text = prompter->askedChoices.first().text;
        // The usual message comes first, then a blank line and the entry that was left out, given
        // with its full path.
        QVERIFY2(text.startsWith(QStringLiteral("Debug archive is created at %1\n\n").arg(target)), qPrintable(text));
        QVERIFY2(text.contains(journal), qPrintable(text));

        const QString config = QFileInfo(ConfigFile().configFile()).fileName();
        // The journal is absent, and so are the logs, because cleanup() has cleared the log
        // directory.
        QCOMPARE(readZip(target).names,
            (QStringList { config, QStringLiteral("__tidewell_client_parameters.txt"), QStringLiteral("__tidewell_client_buildinfo.txt") }));
        // The pattern would also catch temporary files named after the target. It is needed
        // because "debug.zip" from an earlier test still lies in the same directory.
        QCOMPARE(QDir(_dir.path()).entryList({ QStringLiteral("kept.zip*") }, QDir::Files), QStringList { QStringLiteral("kept.zip") });
    }
};

// Creates the QApplication the widgets need and runs the tests.
QTEST_MAIN(TestGeneralSettings)
#include "testgeneralsettings.moc"
