/*
 * Builds results and optionals in both states and reads them back through boolean conversion,
 * dereference and accessors. The slots share no state, so they can run alone or in another order.
 */
#include "common/result.h"

#include <QtTest>

using namespace FHC;

class TestResult : public QObject
{
    Q_OBJECT

private slots:
    void valueAndError()
    {
        Result<int, QString> ok(42);
        QVERIFY(ok);
        QCOMPARE(*ok, 42);

        Result<int, QString> failed(QStringLiteral("no"));
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("no"));
    }

    void sameTypeForValueAndError()
    {
        // With one type on both sides, a constructor argument can't tell value from error. A
        // failure therefore goes through fromError, while the plain constructor used for ok below
        // means a value.
        auto failed = Result<QString, QString>::fromError(QStringLiteral("broken"));
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("broken"));
        Result<QString, QString> ok(QStringLiteral("fine"));
        QCOMPARE(ok.get(), QStringLiteral("fine"));
    }

    void voidResult()
    {
        Result<void, QString> ok;
        QVERIFY(ok);
        Result<void, QString> failed(QStringLiteral("disk full"));
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("disk full"));
    }

    void wrongSideLogsAndContinues()
    {
        Result<int, QString> failed(QStringLiteral("no"));
        // Must be registered before the read that logs it, and the slot fails if the message
        // doesn't come. The read itself still returns, here with 0.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: \"isValid\\(\\)\" in file .*result\\.h, line \\d+$")));
        QCOMPARE(failed.get(), 0);

        Optional<QString> empty;
        QVERIFY(!empty);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ASSERT: ")));
        QVERIFY(empty.get().isEmpty());
    }

    void optionalAssignment()
    {
        Optional<int> value;
        QVERIFY(!value);
        value = 3;
        QVERIFY(value);
        QCOMPARE(*value, 3);
        QCOMPARE(Optional<int>().valueOr(7), 7);
    }
};

QTEST_GUILESS_MAIN(TestResult)
#include "testresult.moc"
