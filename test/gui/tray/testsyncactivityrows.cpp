// The rows a tray user makes of its folders' sync reports, fed through the
// progress dispatcher with real items for a real folder: texts and actions,
// conflicts, per-file errors that expire, the clean-up at the reconcile
// phase and the conflicts published when a run is done.

#include "config/logger.h"
#include "fixtures/loggedlines.h"
#include "fixtures/trayfixture.h"
#include "propagation/progressdispatcher.h"
#include "tray/activitylistmodel.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;

Q_DECLARE_METATYPE(SyncFileItem::Status)
Q_DECLARE_METATYPE(SyncInstructions)
Q_DECLARE_METATYPE(SyncFileItem::Direction)

class TestSyncActivityRows : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    Folder *_folder = nullptr;
    User *_user = nullptr;

    ActivityListModel *model() const { return _user->getActivityModel(); }

    static SyncFileItemPtr item(const QString &file, SyncFileItem::Status status, SyncInstructions instruction = TREELAY_INSTRUCTION_NEW,
        SyncFileItem::Direction direction = SyncFileItem::Up)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_originalFile = file;
        item->_status = status;
        item->_instruction = instruction;
        item->_direction = direction;
        if (status != SyncFileItem::Success && status != SyncFileItem::NoStatus)
            item->_errorString = QStringLiteral("went wrong");
        return item;
    }

    /// A report of an error of the folder of `alias`, as each kind reaches the
    /// tray: 0 a finished item, 1 a file error to show, 2 an error of a run.
    static void reportError(int kind, const QString &alias, const QString &text)
    {
        if (kind == 0)
            emit ProgressDispatcher::instance()->itemCompleted(alias, item(text, SyncFileItem::NormalError));
        else if (kind == 1)
            emit ProgressDispatcher::instance()->addErrorToGui(alias, SyncFileItem::SoftError, text, QString());
        else
            emit ProgressDispatcher::instance()->syncError(alias, text, ErrorCategory::GeneralError);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ActivityList>();
        QVERIFY(initSocketSuite());
    }
    void init()
    {
        QVERIFY(startTray());
        _folder = addFolder(_alice, QStringLiteral("f"));
        QVERIFY(_folder);
        UserModel *users = UserModel::instance();
        _user = nullptr;
        for (int row = 0; row < users->rowCount(); ++row) {
            if (users->user(row)->accountState() == _alice)
                _user = users->user(row);
        }
        QVERIFY(_user);
    }
    void cleanup()
    {
        User::setTiming(User::Timing());
        stopAll();
    }

    void finishedItems_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<SyncInstructions>("instruction");
        QTest::addColumn<SyncFileItem::Direction>("direction");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fileAction");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("notified");

        QTest::newRow("upload new") << "a/new.txt" << SyncFileItem::Success << TREELAY_INSTRUCTION_NEW << SyncFileItem::Up
                                    << "You created new.txt" << "file_created" << false << false;
        QTest::newRow("upload rename") << "r.txt" << SyncFileItem::Success << TREELAY_INSTRUCTION_RENAME << SyncFileItem::Up
                                       << "You renamed r.txt" << "file_renamed" << false << false;
        QTest::newRow("upload remove") << "d.txt" << SyncFileItem::NoStatus << TREELAY_INSTRUCTION_REMOVE << SyncFileItem::Up
                                       << "You deleted d.txt" << "file_deleted" << false << false;
        QTest::newRow("upload change") << "c.txt" << SyncFileItem::Success << TREELAY_INSTRUCTION_SYNC << SyncFileItem::Up
                                       << "You changed c.txt" << "file_changed" << false << false;
        QTest::newRow("download") << "b/down.txt" << SyncFileItem::Success << TREELAY_INSTRUCTION_SYNC << SyncFileItem::Down
                                  << "Synced down.txt" << "file_changed" << false << false;
        QTest::newRow("error") << "e.txt" << SyncFileItem::NormalError << TREELAY_INSTRUCTION_SYNC << SyncFileItem::Up
                               << "e.txt" << "file_changed" << true << false;
        QTest::newRow("invalid name") << "bad:name" << SyncFileItem::FileNameInvalid << TREELAY_INSTRUCTION_NEW << SyncFileItem::Up
                                      << "bad:name" << "file_created" << true << true;
        QTest::newRow("tagged conflict") << "x_conflict-20200101-010101.txt" << SyncFileItem::Conflict << TREELAY_INSTRUCTION_CONFLICT
                                         << SyncFileItem::None << "x_conflict-20200101-010101.txt" << "file_changed" << true << false;
    }
    void finishedItems()
    {
        QFETCH(QString, file);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(SyncInstructions, instruction);
        QFETCH(SyncFileItem::Direction, direction);
        QFETCH(QString, message);
        QFETCH(QString, fileAction);
        QFETCH(bool, error);
        QFETCH(bool, notified);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);

        QStringList logged;
        {
            LoggedLines lines;
            emit ProgressDispatcher::instance()->itemCompleted(_folder->alias(), item(file, status, instruction, direction));
            logged = lines.lines().filter(file);
        }
        // The engine logs every transferred item already; the tray adds a line for an error only.
        QVERIFY2(logged.isEmpty() != error, qPrintable(logged.join(QLatin1Char('\n'))));
        QTRY_COMPARE(model()->rowCount(), 1);
        const Activity row = model()->activityAt(0);
        QCOMPARE(row._type, Activity::SyncFileItemType);
        QCOMPARE(row._status, int(status));
        QCOMPARE(row._message, message);
        QCOMPARE(row._fileAction, fileAction);
        QCOMPARE(row._file, file);
        QCOMPARE(row._folder, _folder->alias());
        QCOMPARE(row._accountName, aliceName());
        QCOMPARE(row._link, _alice->account()->url());
        QCOMPARE(row._subject, error ? QStringLiteral("went wrong") : QString());
        QCOMPARE(model()->errorActivities().size(), error ? 1 : 0);
        QCOMPARE(shown.size(), notified ? 1 : 0);
        if (notified)
            QCOMPARE(shown.first(), (QVariantList { file, QStringLiteral("went wrong") }));
    }

    void itemsThatMakeNoRow()
    {
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        // An untagged conflict, an unknown folder.
        emit ProgressDispatcher::instance()->itemCompleted(_folder->alias(), item(QStringLiteral("plain.txt"), SyncFileItem::Conflict));
        emit ProgressDispatcher::instance()->itemCompleted(QStringLiteral("nope"), item(QStringLiteral("a.txt"), SyncFileItem::Success));
        emit ProgressDispatcher::instance()->syncError(QStringLiteral("nope"), QStringLiteral("x"), ErrorCategory::GeneralError);
        QCOMPARE(model()->rowCount(), 0);
        // An ignored file: the summary row, no desktop notification.
        emit ProgressDispatcher::instance()->itemCompleted(_folder->alias(), item(QStringLiteral("i.tmp"), SyncFileItem::FileIgnored));
        model()->combineActivityLists();
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->activityAt(0)._message, QStringLiteral("i.tmp"));
        QVERIFY(shown.isEmpty());
    }

    void runErrorsAndRetryingUploads()
    {
        OpenedUrls opened;
        emit ProgressDispatcher::instance()->syncError(_folder->alias(), QStringLiteral("general"), ErrorCategory::GeneralError);
        emit ProgressDispatcher::instance()->syncError(_folder->alias(), QStringLiteral("no space"), ErrorCategory::InsufficientServerSpace);
        QTRY_COMPARE(model()->rowCount(), 2);
        int spaceRow = model()->activityAt(0)._subject == QLatin1String("no space") ? 0 : 1;
        const Activity space = model()->activityAt(spaceRow);
        const Activity general = model()->activityAt(1 - spaceRow);
        QCOMPARE(space._type, Activity::SyncResultType);
        QCOMPARE(space._status, 7);
        QCOMPARE(space._message, _folder->shortGuiLocalPath());
        QCOMPARE(space._expireAtMsecs, -1);
        QVERIFY(general._links.isEmpty());
        QCOMPARE(space._links.size(), 1);
        QCOMPARE(space._links.first()._label, QStringLiteral("Retry all uploads"));
        QCOMPARE(space._links.first()._link, _folder->path());
        QVERIFY(space._links.first()._primary);

        // Retrying is local: the blacklist is wiped and the folder scheduled; nothing goes to the server.
        SyncJournalErrorBlacklistRecord blacklisted;
        blacklisted._file = QStringLiteral("big.bin");
        blacklisted._retryCount = 1;
        blacklisted._ignoreDuration = 3600;
        blacklisted._lastTryTime = QDateTime::currentSecsSinceEpoch();
        _folder->journal()->setErrorBlacklistEntry(blacklisted);
        QCOMPARE(_folder->journal()->errorBlackListEntryCount(), 1);
        QSignalSpy scheduled(_folderMan.get(), &FolderMan::scheduleQueueChanged);
        model()->triggerAction(spaceRow, 0);
        QCOMPARE(_folder->journal()->errorBlackListEntryCount(), 0);
        QTRY_VERIFY(!scheduled.isEmpty());
        QVERIFY(_server->requests(QByteArray(), QRegularExpression::escape(_folder->path())).isEmpty());

        // A click on the row opens the folder.
        model()->triggerDefaultAction(spaceRow);
        QCOMPARE(opened.urls, (QList<QUrl> { QUrl::fromLocalFile(_folder->path()) }));
    }

    void perFileErrorsExpire()
    {
        User::Timing timing;
        timing.errorExpiry = std::chrono::milliseconds(300);
        timing.expiryCheckInterval = std::chrono::milliseconds(50);
        User::setTiming(timing);
        QSignalSpy shown(Logger::instance(), &Logger::guiLog);
        emit ProgressDispatcher::instance()->addErrorToGui(_folder->alias(), SyncFileItem::SoftError, QStringLiteral("locked"), QString());
        QTRY_COMPARE(model()->rowCount(), 1);
        const Activity row = model()->activityAt(0);
        QCOMPARE(row._subject, _folder->shortGuiLocalPath());
        QCOMPARE(row._message, QStringLiteral("locked"));
        QVERIFY(row._expireAtMsecs > QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(shown.size(), 1);
        QVERIFY(_user->isExpiryTimerActive());
        QTRY_COMPARE(model()->rowCount(), 0);
        QTRY_VERIFY(!_user->isExpiryTimerActive());
    }

    // A run reports its errors one by one, many within one pass of the event
    // loop; the next run's reconcile phase, or the expiry, takes them all
    // away at once. Each burst is one change of the list, never a rebuild.
    void errorBurstsChangeTheListOnce_data()
    {
        QTest::addColumn<int>("kind"); // 0: finished items, 1: file errors, 2: run errors
        QTest::newRow("finished items with errors") << 0;
        QTest::newRow("file errors, then expired") << 1;
        QTest::newRow("run errors") << 2;
    }
    void errorBurstsChangeTheListOnce()
    {
        QFETCH(int, kind);
        const auto epoch = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
        User::Timing timing;
        timing.epochMsecs = [epoch] { return *epoch; };
        timing.expiryCheckInterval = std::chrono::milliseconds(20);
        User::setTiming(timing);
        // A user of alice's that neither polls nor listens to the push channel:
        // the answers of a fetch would rebuild the list meanwhile.
        User user(_alice);
        ActivityListModel *model = user.getActivityModel();
        // Rows that stay: a success, and an older error of another folder.
        emit ProgressDispatcher::instance()->itemCompleted(_folder->alias(), item(QStringLiteral("ok.txt"), SyncFileItem::Success));
        model->addErrorToActivityList(localRow(Activity::SyncResultType, 7, QStringLiteral("other"), QString(), aliceName(), 60));
        QCOMPARE(model->rowCount(), 2);

        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        const int n = 300;
        const auto tag = [](int i) { return QStringLiteral("e%1.txt").arg(i); };
        for (int i = 0; i < n; ++i)
            reportError(kind, _folder->alias(), tag(i));
        QTRY_COMPARE(model->rowCount(), n + 2);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), n - 1);
        // Newest on top, the last of the same time first; then the rows of before.
        for (int row = 0; row < n; ++row) {
            const Activity a = model->activityAt(row);
            QCOMPARE(kind == 2 ? a._subject : a._message, tag(n - 1 - row));
        }
        QCOMPARE(model->activityAt(n)._folder, QStringLiteral("other"));
        QCOMPARE(model->activityAt(n + 1)._message, QStringLiteral("You created ok.txt"));

        if (kind == 1) {
            *epoch += User::timing().errorExpiry.count();
        } else {
            ProgressInfo reconcile;
            reconcile._status = ProgressInfo::Reconcile;
            emit ProgressDispatcher::instance()->progressInfo(_folder->alias(), reconcile);
        }
        QTRY_COMPARE(model->rowCount(), 2);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 0);
        QCOMPARE(removed.first().at(2).toInt(), n - 1);
        QCOMPARE(model->activityAt(0)._folder, QStringLiteral("other"));
    }

    // The same report of the same folder is one row, whatever made it: a
    // repeat, in the same pass or a later one, takes its place. Another error,
    // or the same one of another folder, is a row of its own.
    void aRepeatedErrorReplacesItsRow_data()
    {
        QTest::addColumn<int>("kind"); // 0: finished items, 1: file errors, 2: run errors
        QTest::newRow("finished items with errors") << 0;
        QTest::newRow("file errors") << 1;
        QTest::newRow("run errors") << 2;
    }
    void aRepeatedErrorReplacesItsRow()
    {
        QFETCH(int, kind);
        Folder *second = addFolder(_alice, QStringLiteral("g"));
        QVERIFY(second);
        const auto report = [kind](const Folder *folder, const QString &text) { reportError(kind, folder->alias(), text); };
        report(_folder, QStringLiteral("a.txt"));
        report(_folder, QStringLiteral("a.txt"));
        QTRY_COMPARE(model()->errorActivities().size(), 1);
        const qlonglong first = model()->activityAt(0)._id;

        report(_folder, QStringLiteral("a.txt"));
        QTRY_VERIFY(model()->activityAt(0)._id != first);
        QCOMPARE(model()->rowCount(), 1);

        report(_folder, QStringLiteral("b.txt"));
        report(second, QStringLiteral("a.txt"));
        QTRY_COMPARE(model()->errorActivities().size(), 3);
    }

    void reconcileCleansAndDonePublishesConflicts()
    {
        const QString conflict = QStringLiteral("y_conflict-20200101-010101.txt");
        emit ProgressDispatcher::instance()->itemCompleted(_folder->alias(), item(conflict, SyncFileItem::Conflict, TREELAY_INSTRUCTION_CONFLICT));
        emit ProgressDispatcher::instance()->itemCompleted(_folder->alias(), item(QStringLiteral("e.txt"), SyncFileItem::NormalError));
        QTRY_COMPARE(model()->errorActivities().size(), 2);

        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._status = ProgressInfo::Done;
        emit ProgressDispatcher::instance()->progressInfo(_folder->alias(), done);
        // Every tray user publishes its own rows (users of earlier tests' accounts too): this one once.
        QStringList published;
        for (const QList<QVariant> &emitted : qAsConst(conflicts)) {
            QCOMPARE(emitted.at(0).toString(), _folder->alias());
            published += emitted.at(1).toStringList();
        }
        QCOMPARE(published.count(conflict), 1);
        QVERIFY(!published.contains(QStringLiteral("e.txt")));
        conflicts.clear();
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("other"), done);
        QVERIFY(!conflicts.isEmpty());
        for (const QList<QVariant> &emitted : qAsConst(conflicts))
            QCOMPARE(emitted.at(1).toStringList(), QStringList());

        // A run that lists the whole file system: every non-expiring error row of the folder goes.
        ProgressInfo reconcile;
        reconcile._status = ProgressInfo::Reconcile;
        emit ProgressDispatcher::instance()->progressInfo(_folder->alias(), reconcile);
        QCOMPARE(model()->errorActivities().size(), 0);
    }
};

QTEST_MAIN(TestSyncActivityRows)
#include "testsyncactivityrows.moc"
