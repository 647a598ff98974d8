// The link label: a click opens its URL (when it has one) and always emits
// clicked; hovering underlines it with a pointing hand.

#include "creds/linklabel.h"
#include "fixtures/openedurls.h"

#include <QSignalSpy>
#include <QtTest>

using namespace FHC;

class TestLinkLabel : public QObject
{
    Q_OBJECT

    OpenedUrls _opened;

private slots:
    void init()
    {
        _opened.urls.clear();
        _opened.opens = false; // a browser that fails: only logged, no box
    }

    void clickOpensAValidUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("opened");
        // A label without a URL still reports the click, but nothing is opened.
        QTest::newRow("none") << QUrl() << 0;
        QTest::newRow("https") << QUrl(QStringLiteral("https://example.org/self-host")) << 1;
    }

    void clickOpensAValidUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(int, opened);
        LinkLabel label;
        label.setText(QStringLiteral("link"));
        // For the empty row setUrl() is not called at all, so the test covers a label as it is
        // when just created.
        if (!url.isEmpty())
            label.setUrl(url);
        QSignalSpy clicked(&label, &LinkLabel::clicked);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(_opened.urls.size(), opened);
        if (opened)
            QCOMPARE(_opened.urls.first(), url);
    }

    void hoverTogglesUnderlineAndCursor()
    {
        LinkLabel label;
        // The second round shows that leaving restores the label fully and that hovering works
        // again after it.
        for (int round = 0; round < 2; ++round) {
            // The events are sent straight to the label, so no real mouse pointer is needed, and
            // sendEvent() has delivered them by the time it returns.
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
