// The header strip of wizard-style dialogs: its height with and without a
// banner, and the banner stretched over the full width.

#include "wizard/headerbanner.h"

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

using namespace FHC;

// Checks the size and paint of the header strip by putting a HeaderBanner in a real dialog layout
// and reading back its limits, width and pixels. One test passes a logo and an empty banner
// pixmap, so the inner layout decides the height; the other passes a picture, whose height decides
// it. Both call setup before the dialog is shown, and read the width only once the window is
// exposed.
class TestHeaderBanner : public QObject
{
    Q_OBJECT

private slots:
    void withoutBanner()
    {
        QWidget dialog;
        auto layout = new QVBoxLayout(&dialog);
        auto banner = new HeaderBanner(&dialog);
        layout->addWidget(banner);
        QPixmap logo(40, 20);
        logo.fill(Qt::blue);
        banner->setup(QStringLiteral("Title"), logo, QPixmap(), Qt::PlainText, QString());
        QCOMPARE(banner->minimumHeight(), banner->layout()->totalMinimumSize().height());
        QCOMPARE(banner->maximumHeight(), banner->minimumHeight());
        QCOMPARE(banner->maximumWidth(), QWIDGETSIZE_MAX);
        // Relies on the title being the first label among the children.
        auto title = banner->findChildren<QLabel *>().value(0);
        QVERIFY(title->font().bold());
        QCOMPARE(title->text(), QStringLiteral("Title"));
        dialog.resize(900, 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The margins come from the style, so they are subtracted instead of a fixed number.
        QCOMPARE(banner->width(), 900 - layout->contentsMargins().left() - layout->contentsMargins().right());
    }

    void withBanner()
    {
        QWidget dialog;
        auto layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        auto banner = new HeaderBanner(&dialog);
        layout->addWidget(banner);
        QPixmap picture(10, 60);
        picture.fill(QColor(200, 10, 10));
        banner->setup(QStringLiteral("<b>Rich</b>"), QPixmap(), picture, Qt::RichText, QStringLiteral("color: white;"));
        // 60 pixels of picture plus the 2 lines of the rule; the fixed height already holds before
        // the dialog is shown.
        QCOMPARE(banner->height(), 62);
        QCOMPARE(banner->minimumHeight(), 62);
        QCOMPARE(banner->maximumHeight(), 62);
        dialog.resize(300, 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(banner->width(), 300);

        const QImage shot = banner->grab().toImage();
        // The banner covers the width; the two bottom lines are the rule.
        for (int x : { 0, 150, 299 })
            QCOMPARE(shot.pixel(x, 30), qRgb(200, 10, 10));
        QCOMPARE(shot.pixel(150, 60), QApplication::palette().mid().color().rgb());
        QCOMPARE(shot.pixel(150, 61), QApplication::palette().base().color().rgb());
    }
};

QTEST_MAIN(TestHeaderBanner)
#include "testheaderbanner.moc"
