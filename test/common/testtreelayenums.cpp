#include "common/pinstate.h"
#include "common/treelayenums.h"

#include <QMetaEnum>
#include <QtTest>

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
            QVERIFY2(value == 0 || (value & (value - 1)) == 0, meta.key(i));
        }
    }

    void storedNumbersAreStable()
    {
        QCOMPARE(int(ItemTypeVirtualFileDehydration), 6);
        QCOMPARE(int(TreeLayEnums::TREELAY_STATUS_INDIVIDUAL_CANNOT_ENCODE), 1052);
        QCOMPARE(int(FHC::PinState::AlwaysLocal), 1);
        QCOMPARE(int(FHC::VfsItemAvailability::AlwaysLocal), 0);
        QCOMPARE(int(FHC::VfsItemAvailability::OnlineOnly), 4);
    }

    void unknownValueHasNoName()
    {
        const auto meta = QMetaEnum::fromType<TreeLayEnums::ItemType>();
        QCOMPARE(meta.valueToKey(7), nullptr);
        QString printed;
        QDebug(&printed) << static_cast<TreeLayEnums::ItemType>(7);
        QVERIFY(!printed.isEmpty());
        QCOMPARE(QByteArray(QMetaEnum::fromType<FHC::PinState>().valueToKey(int(FHC::PinState::OnlineOnly))), QByteArray("OnlineOnly"));
    }
};

QTEST_GUILESS_MAIN(TestTreeLayEnums)
#include "testtreelayenums.moc"
