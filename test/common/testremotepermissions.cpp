/*
 * Checks how RemotePermissions converts between the server's letters, the stored database value
 * and single permission flags. The tests keep two states apart: null, where nothing is known, and
 * known but without any permission, which is stored as a single space. Whatever the input order,
 * output follows the fixed order WDNVCKRSMm.
 */
#include "common/remotepermissions.h"

#include <QtTest>

using FHC::RemotePermissions;

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private slots:
    void fromServerString_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("dbValue");

        // G is dropped, and the remaining R, D, N, V, W come out in the fixed order as WDNVR.
        QTest::newRow("bit order, unknown letter ignored") << "RGDNVW" << QByteArray("WDNVR");
        QTest::newRow("empty is known but grants nothing") << "" << QByteArray(" ");
        QTest::newRow("all letters") << "mMSRKCVNDW" << QByteArray("WDNVCKRSMm");
        QTest::newRow("case matters") << "wm" << QByteArray("m");
        QTest::newRow("mount point") << "M" << QByteArray("M");
        // The last escape is a second W. A repeated letter sets the same permission again and is
        // written once.
        QTest::newRow("spaces and non-ASCII ignored") << QStringLiteral("W D\u00e9\u0057") << QByteArray("WD");
        // The explicit length keeps the NUL and the D behind it in the string. The D still counts
        // here, whereas fromDbValue() stops at the NUL and yields only W.
        QTest::newRow("embedded NUL ignored") << QString::fromUtf8("W\0D", 3) << QByteArray("WD");
    }

    void fromServerString()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, dbValue);
        const auto perm = RemotePermissions::fromServerString(server);
        QVERIFY(!perm.isNull());
        QCOMPARE(perm.toDbValue(), dbValue);
        QCOMPARE(perm.toString(), QString::fromUtf8(dbValue));
        // The stored form must lose nothing, including the difference between null and no
        // permissions.
        QCOMPARE(RemotePermissions::fromDbValue(perm.toDbValue()), perm);
    }

    void fromDbValue_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QByteArray>("dbValue");

        QTest::newRow("null") << QByteArray() << true << QByteArray();
        QTest::newRow("empty") << QByteArray("") << true << QByteArray();
        QTest::newRow("single space") << QByteArray(" ") << false << QByteArray(" ");
        QTest::newRow("unknown byte ignored") << QByteArray("WDx") << false << QByteArray("WD");
        QTest::newRow("stops at NUL") << QByteArray("W\0D", 3) << false << QByteArray("W");
        QTest::newRow("reordered") << QByteArray("mSW") << false << QByteArray("WSm");
    }

    void fromDbValue()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, isNull);
        QFETCH(QByteArray, dbValue);
        const auto perm = RemotePermissions::fromDbValue(stored);
        QCOMPARE(perm.isNull(), isNull);
        QCOMPARE(perm.toDbValue(), dbValue);
        // QByteArray treats null and empty as equal, so the comparison above can't tell them apart
        // and nullness is checked separately.
        QCOMPARE(perm.toDbValue().isNull(), isNull);
        QCOMPARE(perm.toString().isNull(), isNull);
    }

    void settingAndUnsetting()
    {
        RemotePermissions perm;
        QVERIFY(perm.isNull());
        QVERIFY(!perm.hasPermission(RemotePermissions::MayWrite));
        QCOMPARE(perm, RemotePermissions());

        perm.setPermission(RemotePermissions::IsInsideMount);
        QVERIFY(!perm.isNull());
        QVERIFY(perm.hasPermission(RemotePermissions::IsInsideMount));
        QVERIFY(!perm.hasPermission(RemotePermissions::IsMountPoint));
        QCOMPARE(perm.toDbValue(), QByteArray("m"));

        // Removing the last permission doesn't lead back to null: the value stays known and is
        // stored as a space.
        perm.unsetPermission(RemotePermissions::IsInsideMount);
        QVERIFY(!perm.isNull());
        QCOMPARE(perm.toDbValue(), QByteArray(" "));
        QVERIFY(perm != RemotePermissions());
        // A null server string still gives a known value, while fromDbValue() turns a null byte
        // array into null permissions.
        QCOMPARE(perm, RemotePermissions::fromServerString(QString()));
    }
};

QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "testremotepermissions.moc"
