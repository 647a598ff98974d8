// Where a window's frame goes so that it lies wholly on the available area.

#include "desktop/windowplacement.h"

#include <QtTest>

// Checks how a window frame is moved onto the available area. fitInto_data() lists the frame, the
// area and the expected result, and fitInto() compares them. In these rows only the position
// changes, never the size, even when the frame is larger than the area.
class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void fitInto_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        const QRect screen(0, 0, 1280, 1024);
        QTest::newRow("inside: unchanged") << QRect(100, 100, 400, 200) << screen << QRect(100, 100, 400, 200);
        QTest::newRow("title bar above the top") << QRect(0, -20, 388, 203) << screen << QRect(0, 0, 388, 203);
        // The right edge would be at 1100 + 388 = 1488, so x becomes 1280 - 388 = 892.
        QTest::newRow("past the right edge") << QRect(1100, 400, 388, 203) << screen << QRect(892, 400, 388, 203);
        QTest::newRow("past the bottom-right corner") << QRect(1200, 1000, 388, 203) << screen << QRect(892, 821, 388, 203);
        QTest::newRow("left of the screen") << QRect(-300, 500, 388, 203) << screen << QRect(0, 500, 388, 203);
        QTest::newRow("under a top panel") << QRect(50, 10, 388, 203) << QRect(0, 32, 1280, 992) << QRect(50, 32, 388, 203);
        // This area ends at 1280 + 1920 = 3200, so x becomes 3200 - 400 = 2800.
        QTest::newRow("second screen") << QRect(3300, 100, 400, 200) << QRect(1280, 0, 1920, 1080) << QRect(2800, 100, 400, 200);
        QTest::newRow("larger than the area: its top-left corner in it") << QRect(-50, -50, 1400, 1100) << screen
                                                                         << QRect(0, 0, 1400, 1100);
    }
    void fitInto()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        QCOMPARE(FHC::fitInto(frame, available), fitted);
    }
};

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "testwindowplacement.moc"
