/*
 * Writes a small file and checks the checksum header that the hook returns for it: type, colon,
 * hex digest. The part of the reference before the colon picks the algorithm, and a file or type
 * that can't be handled gives an empty result.
 */
#include "common/checksums/treelaychecksumhook.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

class TestTreeLayChecksumHook : public QObject
{
    Q_OBJECT

private slots:
    void hook_data()
    {
        QTest::addColumn<QByteArray>("reference");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("md5") << QByteArray("MD5:anything") << QByteArray("MD5:6f5902ac237024bdd0c176cb93063dc4");
        // The answer carries the hook's own spelling, Adler32, not the ADLER32 of the reference.
        QTest::newRow("adler32 any spelling") << QByteArray("ADLER32:x") << QByteArray("Adler32:1e720467");
        QTest::newRow("empty reference") << QByteArray() << QByteArray();
        QTest::newRow("no colon") << QByteArray("MD5") << QByteArray();
        QTest::newRow("unknown type") << QByteArray("CRC32:x") << QByteArray();
    }

    void hook()
    {
        QFETCH(QByteArray, reference);
        QFETCH(QByteArray, result);

        QTemporaryDir dir;
        // A name outside ASCII: the path arrives as UTF-8.
        const QString path = dir.filePath(QStringLiteral("f\u00e4\u00df.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Both digests in the table belong to these 12 bytes, newline included, so a change here
        // needs new digests there.
        file.write("hello world\n");
        file.close();

        // An expected message that doesn't arrive fails the test, so the two warnings are
        // registered for this row alone.
        if (reference.startsWith("CRC32")) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unknown checksum type:"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to compute checksum \"CRC32\" for"));
        }
        QCOMPARE(TreeLayChecksumHook::hook(path.toUtf8(), reference, nullptr), result);
    }

    void missingFile()
    {
        QTemporaryDir dir;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open file"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to compute checksum \"MD5\" for"));
        QCOMPARE(TreeLayChecksumHook::hook(dir.filePath("missing").toUtf8(), "MD5:x", nullptr), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestTreeLayChecksumHook)
#include "testtreelaychecksumhook.moc"
