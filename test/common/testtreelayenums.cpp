/*
 * Checks that the sync enums are known to Qt's meta-object system by name and that selected values
 * keep their numbers. Names are read straight from QMetaEnum, or through printed(), which formats
 * a value with QDebug.
 */
#include "common/pinstate.h"
#include "common/treelayenums.h"

#include <QMetaEnum>
#include <QtTest>

namespace {

// What a log line shows for the value.
template <typename Enum>
QString printed(Enum value)
{
    QString text;
    // The temporary stream ends with this statement, which flushes its output into text before the
    // return.
    QDebug(&text) << value;
    return text;
}

} // namespace

class TestTreeLayEnums : public QObject
{
    Q_OBJECT

private slots:
    void instructionsPrintByName()
    {
        const auto meta = QMetaEnum::fromType<TreeLayEnums::SyncInstructions>();
        QCOMPARE(QByteArray(meta.name()), QByteArray("SyncInstructions"));
        QCOMPARE(QByteArray(meta.valueToKey(TREELAY_INSTRUCTION_EVAL_RENAME)), QByteArray("TREELAY_INSTRUCTION_EVAL_RENAME"));
        // Declared fifth although its value is the largest.
        QCOMPARE(QByteArray(meta.key(4)), QByteArray("TREELAY_INSTRUCTION_EVAL_RENAME"));
        for (int i = 0; i < meta.keyCount(); ++i) {
            const int value = meta.value(i);
            // Accepts zero or a single bit: 8 & 7 is 0, but 6 & 5 is 4. The key as message names
            // the offender.
            QVERIFY2(value == 0 || (value & (value - 1)) == 0, meta.key(i));
        }
    }

    void storedNumbersAreStable()
    {
        QCOMPARE(int(ItemTypeVirtualFileDehydration), 6);
        QCOMPARE(int(TreeLayEnums::TREELAY_STATUS_INDIVIDUAL_CANNOT_ENCODE), 1052);
        // The same name has different numbers in the two enums, 1 here and 0 below, so a cast
        // between them would change the meaning.
        QCOMPARE(int(FHC::PinState::AlwaysLocal), 1);
        QCOMPARE(int(FHC::VfsItemAvailability::AlwaysLocal), 0);
        QCOMPARE(int(FHC::VfsItemAvailability::OnlineOnly), 4);
    }

    // Log lines print these values by name, not as numbers.
    void valuesPrintByName_data()
    {
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("name");
        QTest::newRow("item type") << printed(ItemTypeVirtualFileDownload) << "ItemTypeVirtualFileDownload";
        QTest::newRow("instruction") << printed(TREELAY_INSTRUCTION_TYPE_CHANGE) << "TREELAY_INSTRUCTION_TYPE_CHANGE";
        QTest::newRow("status code") << printed(TREELAY_STATUS_FORBIDDEN) << "TREELAY_STATUS_FORBIDDEN";
        QTest::newRow("pin state") << printed(FHC::PinState::OnlineOnly) << "OnlineOnly";
        QTest::newRow("availability") << printed(FHC::VfsItemAvailability::AllHydrated) << "AllHydrated";
    }

    void valuesPrintByName()
    {
        QFETCH(QString, printed);
        QFETCH(QString, name);
        // Looks for the name inside the text, because QDebug may add the enum's scope and a
        // trailing space.
        QVERIFY2(printed.contains(name), qPrintable(printed));
    }

    void unknownItemTypeHasNoName()
    {
        // 6 is a known item type, as checked above; valueToKey answers null for a number without a
        // key.
        QCOMPARE(QMetaEnum::fromType<TreeLayEnums::ItemType>().valueToKey(7), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestTreeLayEnums)
#include "testtreelayenums.moc"
