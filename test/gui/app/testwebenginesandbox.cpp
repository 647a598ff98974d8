// When the web engine must run without its sandbox: only for root, and only
// when the environment has not already decided.

#include "app/webenginesandbox.h"

#include <QtTest>

// Feeds webEngineNeedsNoSandbox its three inputs as plain values (root or not, the variable set or
// not, the flags text), so the decision is tested without being root or changing the environment.
class TestWebEngineSandbox : public QObject
{
    Q_OBJECT

private slots:
    void decision_data()
    {
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<bool>("disableSandboxSet");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("withoutSandbox");
        QTest::newRow("a user keeps the sandbox") << false << false << QByteArray() << false;
        QTest::newRow("root, nothing said") << true << false << QByteArray() << true;
        QTest::newRow("root, other flags") << true << false << QByteArray("--disable-gpu --single-process") << true;
        // The flag must match as a whole word; a plain search for the shorter text would find it
        // here and wrongly give false.
        QTest::newRow("root, a flag that only starts alike") << true << false << QByteArray("--no-sandboxing") << true;
        // False because nothing is left to do: the sandbox is already disabled from outside.
        QTest::newRow("root, sandbox already off") << true << true << QByteArray() << false;
        // The leading and doubled blanks make sure that splitting the flags copes with empty
        // parts.
        QTest::newRow("root, --no-sandbox among the flags") << true << false << QByteArray(" --disable-gpu  --no-sandbox") << false;
    }
    void decision()
    {
        QFETCH(bool, asRoot);
        QFETCH(bool, disableSandboxSet);
        QFETCH(QByteArray, flags);
        QFETCH(bool, withoutSandbox);
        QCOMPARE(FHC::webEngineNeedsNoSandbox(asRoot, disableSandboxSet, flags), withoutSandbox);
    }
};

// The decision needs no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestWebEngineSandbox)
#include "testwebenginesandbox.moc"
