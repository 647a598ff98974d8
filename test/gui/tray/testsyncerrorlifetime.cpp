// Errors of real runs against the test server, seen where a person sees them:
// the tray's header and rows and the account page's folder row. An upload the
// server refused for want of space says when it is tried again while it waits,
// and its errors go once a run has put it on the server.

#include "fixtures/trayfixture.h"
#include "settings/folderstatusmodel.h"
#include "tray/activitylistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/user.h"
#include "tray/usermodel.h"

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
    return text.contains(QStringLiteral("tried again in")) && text.contains(QStringLiteral("\"Force sync now\""));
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
};

QTEST_MAIN(TestSyncErrorLifetime)
#include "testsyncerrorlifetime.moc"
