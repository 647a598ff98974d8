// Errors of real runs against the test server, seen where a person sees them:
// the tray's header and rows and the account page's folder row. An upload the
// server refused for want of space says when it is tried again while it waits,
// and its errors go once a run has put it on the server.

#include "config/theme.h"
#include "fixtures/trayfixture.h"
#include "fixtures/textrecorder.h"
#include "propagation/progressdispatcher.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "tray/activitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>

#include <algorithm>

using namespace FHC;
using namespace TrayTest;

namespace {
const QString alice = QStringLiteral("alice");
const QString allSynced = QStringLiteral("All synced!");
const QString someErrors = QStringLiteral("Some files couldn't be synced!");

bool saysWhenTriedAgain(const QString &text)
{
    return text.contains(QStringLiteral("tried again")) && text.contains(QStringLiteral("\"Force sync now\""));
}
}

class TestSyncErrorLifetime : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    static User *userOf(const AccountStatePtr &state)
    {
        UserModel *users = UserModel::instance();
        for (int row = 0; row < users->rowCount(); ++row) {
            if (users->user(row)->accountState() == state)
                return users->user(row);
        }
        return nullptr;
    }

    /// Runs the folder through its manager, and waits until nothing runs or waits to run.
    bool runUntilIdle(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        if (!finished.wait(20000))
            return false;
        QDeadlineTimer deadline(20000);
        while (_folderMan->isAnySyncRunning() || !_folderMan->scheduleQueue().isEmpty()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    /// The blacklist's wait over for every entry, as if its time had passed.
    static void expireBlacklist(Folder *folder)
    {
        for (SyncJournalErrorBlacklistRecord entry : folder->journal()->errorBlacklistEntries()) {
            entry._lastTryTime -= entry._ignoreDuration;
            folder->journal()->setErrorBlacklistEntry(entry);
        }
    }

    /// Every later request of `method` below alice's folder "f" answered 507, as a full server does.
    int refuse(const QByteArray &method, const QString &pathPattern)
    {
        auto full = TestServer::Fault::davError(method, pathPattern, 507, QStringLiteral("Sabre\\DAV\\Exception\\InsufficientStorage"),
            QStringLiteral("Insufficient space"));
        full.times = -1;
        return _server->addFault(full);
    }

    /// What the user sees of the folder: the tray's header and the page's folder row.
    struct Views
    {
        SyncStatusSummary summary;
        FolderStatusModel page;
        QImage icon() const { return qvariant_cast<QIcon>(page.index(0).data(FolderStatusModel::StatusIconRole)).pixmap(32).toImage(); }
        QStringList pageErrors() const { return page.index(0).data(FolderStatusModel::ErrorMessagesRole).toStringList(); }
    };
    void showAlice(Views &views)
    {
        // By state: the users of earlier functions' accounts had the same id.
        UserModel *users = UserModel::instance();
        for (int row = 0; row < users->rowCount(); ++row) {
            if (users->user(row)->accountState() == _alice)
                users->switchCurrentUser(row);
        }
        views.summary.load();
        views.page.setAccountState(_alice.data());
    }

    static QImage stateIcon(SyncResult::Status status) { return Theme::instance()->syncStateIcon(status).pixmap(32).toImage(); }

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void init() { QVERIFY(startTray()); }
    void cleanup() { stopAll(); }

    void refusedUploadSaysWhenItIsTriedAgainAndGoesOnceStored()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("f"));
        QVERIFY(folder);
        User *user = userOf(_alice);
        QVERIFY(user);
        UserModel::instance()->switchCurrentUser(UserModel::instance()->findUserIdForAccount(_alice.data()));
        SyncStatusSummary summary;
        summary.load();
        FolderStatusModel page;
        page.setAccountState(_alice.data());
        const auto pageErrors = [&] { return page.index(0).data(FolderStatusModel::ErrorMessagesRole).toStringList(); };
        const auto errorRows = [&] { return user->getActivityModel()->errorActivities(); };
        const auto folderRowSaysWhen = [&] {
            for (const Activity &row : errorRows()) {
                if (row._type == Activity::SyncResultType && saysWhenTriedAgain(row._subject))
                    return true;
            }
            return false;
        };

        // Refused, then held back by the blacklist: both runs say when the upload is tried again.
        _server->setQuota(alice, 10);
        QVERIFY(FolderTest::writeFile(folder->path() + QStringLiteral("big.txt"), QByteArray(100, 'x')));
        _folderMan->setSyncEnabled(true);
        for (const char *run : { "refused", "held back" }) {
            QVERIFY2(runUntilIdle(folder), run);
            QCOMPARE(summary.syncStatusString(), someErrors);
            const QStringList lines = pageErrors();
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), saysWhenTriedAgain), qPrintable(lines.join(QLatin1Char('\n'))));
            QVERIFY2(folderRowSaysWhen(), run);
        }

        // Room again, and the wait over: the run that stores the file takes every error with it.
        _server->setQuota(alice, -3);
        expireBlacklist(folder);
        QVERIFY(runUntilIdle(folder));
        QCOMPARE(_server->content(alice, QStringLiteral("/big.txt")), QByteArray(100, 'x'));
        QTRY_COMPARE(summary.syncStatusString(), allSynced);
        QCOMPARE(pageErrors(), QStringList());
        QCOMPARE(errorRows().size(), 0);
    }

    // The line that says when refused uploads are tried again keeps the time
    // on a page as narrow as the settings window first opens.
    void theStatedWaitShowsOnANarrowPage()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("f"));
        QVERIFY(folder);
        Views views;
        showAlice(views);
        _server->setQuota(alice, 10);
        QVERIFY(FolderTest::writeFile(folder->path() + QStringLiteral("big.txt"), QByteArray(100, 'x')));
        _folderMan->setSyncEnabled(true);
        QVERIFY(runUntilIdle(folder));

        const QRegularExpression duration(QStringLiteral("\\d+ (second|minute|hour|day)\\(s\\)"));
        QString wait;
        for (const QString &line : views.pageErrors()) {
            if (saysWhenTriedAgain(line))
                wait = duration.match(line).captured();
        }
        QVERIFY2(!wait.isEmpty(), qPrintable(views.pageErrors().join(QLatin1Char('\n'))));

        FolderStatusDelegate delegate;
        QStyleOptionViewItem option;
        option.font = QApplication::font();
        option.rect = QRect(0, 0, 460, delegate.sizeHint(option, views.page.index(0)).height());
        TextRecorder device(option.rect.size());
        {
            QPainter painter(&device);
            delegate.paint(&painter, option, views.page.index(0));
        }
        const QStringList drawn = device.texts();
        QVERIFY2(std::any_of(drawn.cbegin(), drawn.cend(), [&](const QString &text) { return text.contains(wait) && text.endsWith(QStringLiteral("tries them at once.")); }),
            qPrintable(drawn.join(QLatin1Char('\n'))));
    }

    // A new folder whose MKCOL the server refuses exists only here. Every run
    // while the blacklist holds it back, refused again or skipped, says so and
    // when it is tried again, on the page and in the tray's rows, as the first
    // refusal did; nothing reads as synced.
    void refusedFolderSaysWhatIsHeldBackEveryRun()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("f"));
        QVERIFY(folder);
        Views views;
        showAlice(views);
        User *user = userOf(_alice);
        QVERIFY(user);
        refuse("MKCOL", QStringLiteral("^/remote\\.php/dav/files/alice/New$"));
        for (const char *name : { "a.txt", "b.txt", "c.txt" })
            QVERIFY(FolderTest::writeFile(folder->path() + QStringLiteral("New/") + QLatin1String(name), name));
        _folderMan->setSyncEnabled(true);

        const QString noSpace = QStringLiteral("There is insufficient space available on the server for some uploads.");
        const auto folderRows = [&] {
            QStringList subjects;
            for (const Activity &row : user->getActivityModel()->errorActivities()) {
                if (row._type == Activity::SyncResultType)
                    subjects.append(row._subject);
            }
            return subjects;
        };
        for (const QString run : { "refused", "refused again", "refused a third time", "skipped while it waits" }) {
            if (run.startsWith(QLatin1String("refused ")))
                expireBlacklist(folder);
            QVERIFY2(runUntilIdle(folder), qPrintable(run));
            QVERIFY(!_server->find(alice, QStringLiteral("/New")));
            QCOMPARE(folder->journal()->errorBlacklistEntry(QStringLiteral("New"))._errorCategory,
                SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);
            for (const QStringList &said : { views.pageErrors(), folderRows() }) {
                QVERIFY2(said.contains(noSpace), qPrintable(run + QLatin1String(": ") + said.join(QLatin1Char('\n'))));
                QVERIFY2(std::any_of(said.cbegin(), said.cend(), saysWhenTriedAgain), qPrintable(run + QLatin1String(": ") + said.join(QLatin1Char('\n'))));
            }
            QCOMPARE(views.summary.syncStatusString(), someErrors);
            QCOMPARE(views.icon(), stateIcon(SyncResult::Error));
        }
    }

    // A folder and files refused for want of space, one after the other: once
    // the first wait ends, all go up in one run, and every error about them goes.
    void refusedUploadsGoTogetherAndTakeTheirErrorsWithThem()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("f"));
        QVERIFY(folder);
        Views views;
        showAlice(views);
        User *user = userOf(_alice);
        QVERIFY(user);
        const QList<int> faults { refuse("MKCOL", QStringLiteral("^/remote\\.php/dav/files/alice/New$")),
            refuse("PUT", QStringLiteral("^/remote\\.php/dav/files/alice/")), refuse("POST", QStringLiteral("^/remote\\.php/dav/bulk$")) };
        const QStringList files { QStringLiteral("New/a.txt"), QStringLiteral("New/b.txt"), QStringLiteral("x.txt"), QStringLiteral("y.txt") };
        for (const QString &file : files)
            QVERIFY(FolderTest::writeFile(folder->path() + file, file.toUtf8()));
        _folderMan->setSyncEnabled(true);

        // Refused until the folder and both files wait in the blacklist, for want of space.
        const auto waiting = [&] {
            QStringList rows;
            for (const auto &row : folder->journal()->errorBlacklistEntries()) {
                if (row._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage)
                    rows.append(row._file);
            }
            rows.sort();
            return rows;
        };
        for (int run = 0; run < 3 && waiting().size() < 3; ++run)
            QVERIFY(runUntilIdle(folder));
        QCOMPARE(waiting(), (QStringList { QStringLiteral("New"), QStringLiteral("x.txt"), QStringLiteral("y.txt") }));
        QVERIFY(views.summary.syncStatusString() != allSynced);

        // Room again, and the folder's wait over (the files' waits go on): one run takes all.
        for (int id : faults)
            _server->removeFault(id);
        SyncJournalErrorBlacklistRecord first = folder->journal()->errorBlacklistEntry(QStringLiteral("New"));
        first._lastTryTime -= first._ignoreDuration;
        folder->journal()->setErrorBlacklistEntry(first);
        QVERIFY(runUntilIdle(folder));
        for (const QString &file : files)
            QCOMPARE(_server->content(alice, QLatin1Char('/') + file), file.toUtf8());
        QCOMPARE(folder->journal()->errorBlacklistEntries().size(), 0);
        QCOMPARE(folder->blacklistRetryRemainingMs(), -1);
        QTRY_COMPARE(views.summary.syncStatusString(), allSynced);
        QCOMPARE(views.icon(), stateIcon(SyncResult::Success));
        QCOMPARE(views.pageErrors(), QStringList());
        QCOMPARE(user->getActivityModel()->errorActivities().size(), 0);
    }

    // The local folder of a sync connection removed from outside: every try
    // says the folder cannot start, and the tray shows that once. Removing the
    // connection takes every row of the folder with it, an older report too,
    // and leaves those of the account's other folder.
    void aFolderThatCannotStartShowsOneRowAndTakesItsRowsWithIt()
    {
        Folder *folder = addFolder(_alice, QStringLiteral("f"));
        Folder *other = addFolder(_alice, QStringLiteral("g"));
        QVERIFY(folder && other);
        User *user = userOf(_alice);
        QVERIFY(user);
        const QString alias = folder->alias();
        const auto subjectsOf = [&](const QString &folderAlias) {
            QStringList subjects;
            for (const Activity &row : user->getActivityModel()->errorActivities()) {
                if (row._folder == folderAlias)
                    subjects.append(row._subject);
            }
            return subjects;
        };
        const QString lowDisk = QStringLiteral("Disk space is low: Downloads that would reduce free space below 250 MB were skipped.");
        for (const Folder *earlier : { folder, other })
            emit ProgressDispatcher::instance()->syncError(earlier->alias(), lowDisk, ErrorCategory::GeneralError);
        QTRY_COMPARE(subjectsOf(other->alias()), QStringList { lowDisk });

        QVERIFY(QDir(folder->path()).removeRecursively());
        _folderMan->setSyncEnabled(true);
        const QString missing = QStringLiteral("Unable to find local sync folder.");
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QSignalSpy finished(folder, &Folder::syncFinished);
            _folderMan->scheduleFolder(folder);
            QVERIFY(finished.wait(20000));
            QTRY_COMPARE(subjectsOf(alias).count(missing), 1);
            QCOMPARE(subjectsOf(alias).size(), 2);
        }

        _folderMan->removeFolder(folder);
        QCOMPARE(subjectsOf(alias), QStringList());
        QCOMPARE(subjectsOf(other->alias()), QStringList { lowDisk });
    }
};

QTEST_MAIN(TestSyncErrorLifetime)
#include "testsyncerrorlifetime.moc"
