// The wizard's size while it shows a login web page, on a given screen.

#include "creds/webviewpagesize.h"

#include <QtTest>

using namespace FHC;

// Checks the size the wizard is enlarged to on a given screen. Each row of enlarged_data() gives a
// wizard size, a screen size and the expected answer, which enlarged() compares with
// WebViewPageSize::enlarged(). Twice the size is tried before one and a half times. The optional
// type is declared here so that the rows can carry it.
Q_DECLARE_METATYPE(std::optional<QSize>)

class TestWebViewPageSize : public QObject
{
    Q_OBJECT

private slots:
    void enlarged_data()
    {
        QTest::addColumn<QSize>("wizard");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<std::optional<QSize>>("expected");
        QTest::newRow("twice fits") << QSize(600, 500) << QSize(1920, 1200) << std::optional<QSize>(QSize(1200, 1000));
        QTest::newRow("twice too high, one and a half fits") << QSize(600, 500) << QSize(1440, 900) << std::optional<QSize>(QSize(900, 750));
        QTest::newRow("twice too wide") << QSize(600, 300) << QSize(1200, 1000) << std::optional<QSize>(QSize(900, 450));
        QTest::newRow("twice just inside") << QSize(600, 500) << QSize(1201, 1001) << std::optional<QSize>(QSize(1200, 1000));
        // The doubled size must be strictly smaller: 1200 is not less than 1200, so 900 x 750 is
        // the answer.
        QTest::newRow("equal to the screen does not fit") << QSize(600, 500) << QSize(1200, 1000) << std::optional<QSize>(QSize(900, 750));
        // 601 * 1.5 is 901.5 and 401 * 1.5 is 601.5; both lose their half.
        QTest::newRow("one and a half truncated") << QSize(601, 401) << QSize(1000, 700) << std::optional<QSize>(QSize(901, 601));
        QTest::newRow("neither fits") << QSize(800, 700) << QSize(1024, 768) << std::optional<QSize>();
    }

    void enlarged()
    {
        QFETCH(QSize, wizard);
        QFETCH(QSize, screen);
        QFETCH(std::optional<QSize>, expected);
        QCOMPARE(WebViewPageSize::enlarged(wizard, screen), expected);
    }
};

QTEST_GUILESS_MAIN(TestWebViewPageSize)
#include "testwebviewpagesize.moc"
