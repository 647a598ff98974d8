// The small widgets several windows share: the busy spinner's geometry and
// ticking, the label's elision, and the tree view's live tooltip.

#include "desktop/qprogressindicator.h"
#include "settings/elidedlabel.h"
#include "settings/tooltipupdater.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QSet>
#include <QStandardItemModel>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>

using namespace FHC;

namespace {

// The painted area of a stopped, displayed indicator at angle 0.
QImage paintIndicator(int side)
{
    QProgressIndicator indicator;
    indicator.resize(side, side);
    indicator.setDisplayedWhenStopped(true);
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    indicator.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The largest and smallest distance of a painted pixel from the centre.
QPair<double, double> paintedRadii(const QImage &image)
{
    const QPointF centre = QRectF(image.rect()).center() - QPointF(0.5, 0.5);
    double outer = 0, inner = 1e9;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) < 64)
                continue;
            const double d = std::hypot(x - centre.x(), y - centre.y());
            outer = qMax(outer, d);
            inner = qMin(inner, d);
        }
    }
    return { outer, inner };
}

// Counts the timers that tick on an object.
class TimerCounter : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ids.insert(static_cast<QTimerEvent *>(event)->timerId());
        return false;
    }
    QSet<int> ids;
};

} // namespace

class TestSmallWidgets : public QObject
{
    Q_OBJECT

private slots:
    void spokeGeometry_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("corner");
        QTest::newRow("default 20") << 20 << 10 << 6 << 2 << 1;
        QTest::newRow("large 40") << 40 << 20 << 13 << 3 << 1;
        QTest::newRow("32 still narrow") << 32 << 16 << 10 << 4 << 2;
    }

    void spokeGeometry()
    {
        QFETCH(int, side);
        QFETCH(int, outer);
        QFETCH(int, length);
        QFETCH(int, width);
        QFETCH(int, corner);
        const auto g = QProgressIndicator::spokeGeometry(side);
        QCOMPARE(g.outerRadius, outer);
        QCOMPARE(g.height, length);
        QCOMPARE(g.width, width);
        QCOMPARE(g.cornerRadius, corner);
    }

    // What lands on the screen: a ring of spokes from the inner to the outer radius.
    void paintedRing_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("20") << 20;
        QTest::newRow("40") << 40;
    }

    void paintedRing()
    {
        QFETCH(int, side);
        const auto g = QProgressIndicator::spokeGeometry(side);
        const auto [outer, inner] = paintedRadii(paintIndicator(side));
        QVERIFY2(qAbs(outer - g.outerRadius) <= 1.5, qPrintable(QString::number(outer)));
        QVERIFY2(qAbs(inner - g.innerRadius) <= 1.5, qPrintable(QString::number(inner)));
    }

    void stoppedPaintsNothingUnlessAsked()
    {
        QProgressIndicator indicator;
        indicator.resize(20, 20);
        QImage image(20, 20, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        indicator.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(paintedRadii(image).first, 0.0);
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        QCOMPARE(indicator.heightForWidth(33), 33);
        QCOMPARE(indicator.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(indicator.property("delay").toInt(), 40);
    }

    // Each tick turns by 30 degrees; a turn is twelve ticks of the delay.
    void ticking()
    {
        QProgressIndicator indicator;
        TimerCounter timers;
        indicator.installEventFilter(&timers);
        indicator.setAnimationDelay(5);
        QVERIFY(!indicator.isAnimated()); // a new delay does not start it
        indicator.startAnimation();
        QVERIFY(indicator.isAnimated());
        QTRY_COMPARE(indicator.angle(), 90);
        QTRY_COMPARE(indicator.angle(), 330);
        QTRY_COMPARE(indicator.angle(), 0); // wraps
        indicator.startAnimation(); // only resets the angle
        QTRY_VERIFY(indicator.angle() >= 60);
        QCOMPARE(timers.ids.size(), 1);

        indicator.setAnimationDelay(6); // a running timer is replaced, and keeps turning
        const int before = indicator.angle();
        QTRY_VERIFY(indicator.angle() != before);
        QCOMPARE(indicator.animationDelay(), 6);

        indicator.stopAnimation();
        QVERIFY(!indicator.isAnimated());
        const int frozen = indicator.angle();
        indicator.startAnimation();
        QCOMPARE(indicator.angle(), 0);
        QVERIFY(frozen % 30 == 0);
    }

    void elision()
    {
        const QString longText = QStringLiteral("A rather long folder name that never fits");
        ElidedLabel label(longText);
        label.setElideMode(Qt::ElideRight);
        QCOMPARE(label.QLabel::text(), longText); // in full until the first resize
        label.show();
        label.resize(50, label.height());
        QTRY_VERIFY(label.QLabel::text().endsWith(QChar(0x2026)));
        const QString shown = label.QLabel::text();
        QVERIFY(longText.startsWith(shown.chopped(1)));
        QVERIFY(label.fontMetrics().horizontalAdvance(shown) <= 50);
        QCOMPARE(label.fullText(), longText);

        label.setText(QStringLiteral("Another text, again too long for fifty pixels"));
        QCOMPARE(label.QLabel::text(), label.fullText()); // in full again
        label.resize(60, label.height());
        QTRY_VERIFY(label.QLabel::text().endsWith(QChar(0x2026)));

        label.setElideMode(Qt::ElideLeft); // takes effect at the next resize only
        QVERIFY(label.QLabel::text().endsWith(QChar(0x2026)));
        label.resize(55, label.height());
        QTRY_VERIFY(label.QLabel::text().startsWith(QChar(0x2026)));
    }

    // The row under a point: its tooltip follows the model, other rows don't disturb it.
    void toolTipFollowsRowUnderPoint()
    {
        QStandardItemModel model;
        for (int row = 0; row < 6; ++row) {
            auto item = new QStandardItem(QStringLiteral("row %1").arg(row));
            item->setToolTip(QStringLiteral("tip %1").arg(row));
            model.appendRow(item);
        }
        QTreeView view;
        view.setModel(&model);
        view.header()->show(); // the header shifts viewport against view coordinates
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto updater = new ToolTipUpdater(&view);

        const QModelIndex hovered = model.index(2, 0);
        const QPoint global = view.viewport()->mapToGlobal(view.visualRect(hovered).center());

        // Before any tooltip request on the viewport, nothing is shown.
        QToolTip::showText(global, QStringLiteral("unrelated"), &view);
        model.item(2)->setToolTip(QStringLiteral("changed before"));
        updater->refresh(hovered, hovered, { Qt::ToolTipRole }, global);
        QCOMPARE(QToolTip::text(), QStringLiteral("unrelated"));

        QHelpEvent request(QEvent::ToolTip, view.viewport()->mapFromGlobal(global), global);
        QApplication::sendEvent(view.viewport(), &request);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QStringLiteral("changed before"));

        // Another row changes: the tooltip stays.
        model.item(4)->setToolTip(QStringLiteral("tip 4 new"));
        updater->refresh(model.index(4, 0), model.index(4, 0), { Qt::ToolTipRole }, global);
        QCOMPARE(QToolTip::text(), QStringLiteral("changed before"));

        // Other roles don't matter.
        model.item(2)->setToolTip(QStringLiteral("tip 2 new"));
        updater->refresh(hovered, hovered, { Qt::DisplayRole }, global);
        QCOMPARE(QToolTip::text(), QStringLiteral("changed before"));

        // The hovered row changes: updated in place.
        updater->refresh(hovered, hovered, { Qt::ToolTipRole }, global);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("tip 2 new"));

        // A range always refreshes from the row under the point.
        model.item(2)->setToolTip(QStringLiteral("tip 2 newer"));
        updater->refresh(model.index(0, 0), model.index(5, 0), { Qt::ToolTipRole }, global);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("tip 2 newer"));
        QToolTip::hideText();
    }
};

QTEST_MAIN(TestSmallWidgets)
#include "testsmallwidgets.moc"
