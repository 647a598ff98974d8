// The lock watcher: each watched path is announced once, after its lock is gone.

#include "folders/lockwatcher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace FHC;

class TestLockWatcher : public QObject
{
    Q_OBJECT

private slots:
    void announcedOnceAfterRelease()
    {
        LockWatcher watcher;
        QSet<QString> locked{"/f/a", "/f/b"};
        int checks = 0;
        watcher.setLockProbe([&](const QString &path) {
            ++checks;
            return locked.contains(path);
        });
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile("/f/a");
        watcher.addFile("/f/a");
        watcher.addFile("/f/b");
        watcher.setCheckInterval(5);

        // Several checks pass while both stay locked.
        QTRY_VERIFY(checks >= 6);
        QCOMPARE(unlocked.count(), 0);

        locked.remove("/f/a");
        QVERIFY(unlocked.wait(5000));
        QCOMPARE(unlocked.takeFirst().at(0).toString(), QString("/f/a"));
        QVERIFY(!watcher.contains("/f/a"));
        QVERIFY(watcher.contains("/f/b"));

        // The next announcement is b's; a is not announced again.
        locked.clear();
        QVERIFY(unlocked.wait(5000));
        QCOMPARE(unlocked.takeFirst().at(0).toString(), QString("/f/b"));
        QVERIFY(unlocked.isEmpty());
        QVERIFY(!watcher.contains("/f/b"));
    }

    void addingFromTheSlot()
    {
        LockWatcher watcher;
        watcher.setLockProbe([](const QString &) { return false; });
        QStringList seen;
        connect(&watcher, &LockWatcher::fileUnlocked, &watcher, [&](const QString &path) {
            seen.append(path);
            // Re-adding the reported path is undone by the check; another path stays.
            watcher.addFile(path);
            if (path == "/f/a")
                watcher.addFile("/f/new");
        });
        watcher.addFile("/f/a");
        watcher.setCheckInterval(5);
        QTRY_COMPARE(seen, (QStringList{"/f/a", "/f/new"}));
        QVERIFY(!watcher.contains("/f/a"));
        QVERIFY(!watcher.contains("/f/new"));
    }

    void nothingIsLockedHere()
    {
        // The file system's own test: an open file does not block us.
        QTemporaryDir dir;
        const QString path = dir.filePath("open.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile(path);
        watcher.setCheckInterval(5);
        QVERIFY(unlocked.wait(5000));
        QCOMPARE(unlocked.at(0).at(0).toString(), path);
    }

    void checkInterval()
    {
        LockWatcher watcher;
        watcher.setLockProbe([](const QString &) { return false; });
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.addFile("/f/a");
        QElapsedTimer t;
        t.start();
        watcher.setCheckInterval(300);
        QVERIFY(unlocked.wait(5000));
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY2(t.elapsed() >= 280, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestLockWatcher)
#include "testlockwatcher.moc"
