/*
 * Tests the single dispatcher object that passes sync progress, completed items, errors and
 * conflicts on as signals. One test connects directly and checks that progress without a folder
 * name is dropped; another connects through queued connections, emits five signals and lets the
 * event loop deliver them to a Listener. The dispatcher outlives each test, so receivers are local
 * objects whose destruction ends their connections.
 */
#include "propagation/progressdispatcher.h"

#include <QtTest>

using namespace FHC;

namespace {

// Takes every dispatcher signal through string-based queued connections, the way a
// listener on another thread would; each one only arrives if its types are registered.
class Listener : public QObject
{
    Q_OBJECT
public:
    // The fields start with values that the test does not send, such as -1 files, GeneralError and
    // NoStatus, so a matching value later proves that the slot ran and took it from the signal.
    QString folder;
    qint64 totalFiles = -1;
    QString itemFile;
    ErrorCategory category = ErrorCategory::GeneralError;
    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QStringList conflictPaths;
    // Shared by the five slots, so the test can wait for one number instead of for each signal.
    int received = 0;

public slots:
    // The FHC:: prefix in the slot signatures is needed: string-based connections compare the
    // written type names, and an unqualified name would not match the one in the connect call.
    void onProgressInfo(const QString &f, const FHC::ProgressInfo &progress)
    {
        folder = f;
        totalFiles = progress.totalFiles();
        ++received;
    }
    void onItemCompleted(const QString &, const FHC::SyncFileItemPtr &item)
    {
        itemFile = item->_file;
        ++received;
    }
    void onSyncError(const QString &, const QString &, FHC::ErrorCategory c)
    {
        category = c;
        ++received;
    }
    void onAddErrorToGui(const QString &, FHC::SyncFileItem::Status s, const QString &, const QString &)
    {
        status = s;
        ++received;
    }
    void onFolderConflicts(const QString &, const QStringList &paths)
    {
        conflictPaths = paths;
        ++received;
    }
};

} // namespace

class TestProgressDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void instanceIsSingle()
    {
        QVERIFY(ProgressDispatcher::instance());
        QCOMPARE(ProgressDispatcher::instance(), ProgressDispatcher::instance());
        // Without a parent, the dispatcher is not deleted along with some other object.
        QVERIFY(!ProgressDispatcher::instance()->parent());
    }

    void setProgressInfoRelaysNamedFoldersOnly()
    {
        auto *dispatcher = ProgressDispatcher::instance();
        QString seenFolder;
        qint64 seenFiles = -1;
        int emissions = 0;
        // Declared after the variables the lambda captures by reference, so it is destroyed before
        // them and takes the connection with it. Otherwise the long-lived dispatcher could later
        // call a lambda that refers to dead variables.
        QObject context;
        connect(dispatcher, &ProgressDispatcher::progressInfo, &context,
            [&](const QString &folder, const ProgressInfo &progress) {
                seenFolder = folder;
                seenFiles = progress.totalFiles();
                ++emissions;
            });

        ProgressInfo info;
        SyncFileItem item;
        item._file = "a";
        item._instruction = TREELAY_INSTRUCTION_NEW;
        info.adjustTotalsForFile(item);

        // A null folder name must not emit; the same info sent under "folder1" then gives exactly
        // one emission.
        dispatcher->setProgressInfo(QString(), info);
        QCOMPARE(emissions, 0);

        dispatcher->setProgressInfo("folder1", info);
        QCOMPARE(emissions, 1);
        QCOMPARE(seenFolder, QStringLiteral("folder1"));
        QCOMPARE(seenFiles, 1);
    }

    void signalsTravelQueued()
    {
        auto *dispatcher = ProgressDispatcher::instance();
        Listener listener;
        // A string-based connect is checked at run time and not by the compiler. Its result is
        // verified because a misspelled signature or an unregistered argument type would otherwise
        // show up only as a signal that does not arrive.
        QVERIFY(connect(dispatcher, SIGNAL(progressInfo(QString, FHC::ProgressInfo)), &listener,
            SLOT(onProgressInfo(QString, FHC::ProgressInfo)), Qt::QueuedConnection));
        QVERIFY(connect(dispatcher, SIGNAL(itemCompleted(QString, FHC::SyncFileItemPtr)), &listener,
            SLOT(onItemCompleted(QString, FHC::SyncFileItemPtr)), Qt::QueuedConnection));
        QVERIFY(connect(dispatcher, SIGNAL(syncError(QString, QString, FHC::ErrorCategory)), &listener,
            SLOT(onSyncError(QString, QString, FHC::ErrorCategory)), Qt::QueuedConnection));
        QVERIFY(connect(dispatcher, SIGNAL(addErrorToGui(QString, FHC::SyncFileItem::Status, QString, QString)),
            &listener, SLOT(onAddErrorToGui(QString, FHC::SyncFileItem::Status, QString, QString)),
            Qt::QueuedConnection));
        QVERIFY(connect(dispatcher, SIGNAL(folderConflicts(QString, QStringList)), &listener,
            SLOT(onFolderConflicts(QString, QStringList)), Qt::QueuedConnection));

        ProgressInfo info;
        SyncFileItem file;
        file._file = "a";
        file._instruction = TREELAY_INSTRUCTION_REMOVE;
        info.adjustTotalsForFile(file);
        auto item = SyncFileItemPtr::create();
        item->_file = "done.txt";

        // The info counts one file at this point and two after the next line, yet the listener
        // must see 1, because a queued connection copies its arguments when the signal is emitted.
        dispatcher->setProgressInfo("folder1", info);
        info.adjustTotalsForFile(file); // the queued copy keeps the count of the moment
        emit dispatcher->itemCompleted("folder1", item);
        emit dispatcher->syncError("folder1", "full", ErrorCategory::InsufficientServerSpace);
        emit dispatcher->addErrorToGui("folder1", SyncFileItem::FileLocked, "locked", "a");
        emit dispatcher->folderConflicts("folder1", { "x (conflicted copy).txt" });

        // Nothing may have arrived before the event loop runs, which proves that the delivery was
        // queued. QTRY_COMPARE then processes events until the five slots have run.
        QCOMPARE(listener.received, 0);
        QTRY_COMPARE(listener.received, 5);
        QCOMPARE(listener.folder, QStringLiteral("folder1"));
        QCOMPARE(listener.totalFiles, 1);
        QCOMPARE(listener.itemFile, QStringLiteral("done.txt"));
        QCOMPARE(listener.category, ErrorCategory::InsufficientServerSpace);
        QCOMPARE(listener.status, SyncFileItem::FileLocked);
        QCOMPARE(listener.conflictPaths, QStringList { "x (conflicted copy).txt" });
    }
};

QTEST_GUILESS_MAIN(TestProgressDispatcher)
#include "testprogressdispatcher.moc"
