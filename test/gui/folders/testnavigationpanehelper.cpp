// The navigation pane helper without folders: the option and the deferred update.

#include "config/configfile.h"
#include "folders/navigationpanehelper.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace FHC;

class TestNavigationPaneHelper : public QObject
{
    Q_OBJECT

    void storeOption(bool show)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue("showInExplorerNavigationPane", show);
    }

private slots:
    void constructionTakesTheStoredOption_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }

    void constructionTakesTheStoredOption()
    {
        QFETCH(bool, stored);
        storeOption(stored);
        NavigationPaneHelper helper(nullptr);
        QCOMPARE(helper.showInExplorerNavigationPane(), stored);
        // The option always takes effect at construction, so an update is pending.
        QVERIFY(helper.isUpdateScheduled());
    }

    void settingTheSameValueSchedulesNothing()
    {
        storeOption(false);
        NavigationPaneHelper helper(nullptr);
        QTRY_VERIFY(!helper.isUpdateScheduled());
        helper.setShowInExplorerNavigationPane(false);
        QVERIFY(!helper.isUpdateScheduled());
        helper.setShowInExplorerNavigationPane(true);
        QVERIFY(helper.showInExplorerNavigationPane());
        QVERIFY(helper.isUpdateScheduled());
    }

    void requestsWithinTheDelayGiveOneUpdate()
    {
        storeOption(true);
        NavigationPaneHelper helper(nullptr);
        QTRY_VERIFY(!helper.isUpdateScheduled());

        QElapsedTimer t;
        t.start();
        helper.scheduleUpdateCloudStorageRegistry();
        QVERIFY(helper.isUpdateScheduled());
        QTRY_VERIFY(t.elapsed() >= 400);
        helper.scheduleUpdateCloudStorageRegistry();
        QTRY_VERIFY(!helper.isUpdateScheduled());
        // 500 ms after the first request: the later one did not restart the timer (that would take 900 ms).
        QVERIFY2(t.elapsed() >= 470 && t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestNavigationPaneHelper)
#include "testnavigationpanehelper.moc"
