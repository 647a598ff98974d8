// The link label: a click opens its URL (when it has one) and always emits
// clicked; hovering underlines it with a pointing hand.

#include "app/urlopener.h"
#include "wizard/linklabel.h"

#include <QSignalSpy>
#include <QtTest>

using namespace FHC;

// Drives a LinkLabel with synthetic clicks and hover events and watches what it does with its URL.
// A replaced opener records each requested URL in _opened, so no browser starts, and init empties
// that list before every test row. The click test compares the record and the signal count; the
// hover test needs neither.
class TestLinkLabel : public QObject
{
    Q_OBJECT

    QList<QUrl> _opened;

private slots:
    void initTestCase()
    {
        UrlOpener::setOpener([this](const QUrl &url) {
            _opened.append(url);
            return false; // a browser that fails: only logged, no box
        });
    }
    // The opener captures this object, so it is taken out before the object goes.
    void cleanupTestCase() { UrlOpener::setOpener(nullptr); }
    void init() { _opened.clear(); }

    void clickOpensAValidUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("opened");
        QTest::newRow("none") << QUrl() << 0;
        QTest::newRow("https") << QUrl(QStringLiteral("https://example.org/self-host")) << 1;
    }

    void clickOpensAValidUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(int, opened);
        LinkLabel label;
        label.setText(QStringLiteral("link"));
        // Left unset in the empty row, which tests a label that never had a URL.
        if (!url.isEmpty())
            label.setUrl(url);
        QSignalSpy clicked(&label, &LinkLabel::clicked);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(_opened.size(), opened);
        if (opened)
            QCOMPARE(_opened.first(), url);
    }

    void hoverTogglesUnderlineAndCursor()
    {
        LinkLabel label;
        // The second round shows that leaving restored a state from which entering works again.
        for (int round = 0; round < 2; ++round) {
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(&label, &enter);
            QVERIFY(label.font().underline());
            QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&label, &leave);
            QVERIFY(!label.font().underline());
            QCOMPARE(label.cursor().shape(), Qt::ArrowCursor);
        }
    }
};

QTEST_MAIN(TestLinkLabel)
#include "testlinklabel.moc"
