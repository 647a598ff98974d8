// Theme icons in any colour, and the images of unified search rows: built-in
// icons and server images tried in turn, fetched on the GUI thread for a
// loader thread, credentials only for the account's own origin.

#include "fixtures/trayfixture.h"
#include "tray/iconutils.h"
#include "tray/svgimageprovider.h"
#include "tray/unifiedsearchresultimageprovider.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QBuffer>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QThread>

#include <atomic>

using namespace FHC;
using namespace TrayTest;
using namespace FHC::Ui;

namespace {

QByteArray png(const QColor &color)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"#00ff00\"/></svg>";

} // namespace

class TestTrayIcons : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    /// The image for an "icons" text, asked for on a loader thread of its own as the QML engine does.
    QImage imageFor(const QString &id, const QSize &size)
    {
        static UnifiedSearchResultImageProvider provider;
        QThread loader;
        loader.start();
        auto context = new QObject;
        context->moveToThread(&loader);
        QQuickImageResponse *response = nullptr;
        std::atomic<int> finished { 0 };
        // Connected on the loader thread before its event loop can deliver anything.
        QMetaObject::invokeMethod(context, [&] {
            response = provider.requestImageResponse(id, size);
            QObject::connect(response, &QQuickImageResponse::finished, [&finished] { ++finished; });
        }, Qt::BlockingQueuedConnection);
        QDeadlineTimer deadline(10000);
        while (finished == 0 && !deadline.hasExpired())
            QTest::qWait(5);
        const bool done = finished == 1;
        QImage image;
        if (done) {
            // A null image has no texture factory.
            std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
            image = factory ? factory->image() : QImage();
        }
        QMetaObject::invokeMethod(context, [response, context] {
            delete response;
            delete context;
        }, Qt::BlockingQueuedConnection);
        loader.quit();
        loader.wait();
        return done ? image : QImage(1, 1, QImage::Format_Mono);
    }

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void cleanup() { stopAll(); }

    void recolouredIcons_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("prepared"); // a prepared file returned as it is, or empty
        QTest::addColumn<QColor>("painted"); // the colour of a painted icon; invalid: a null image
        QTest::newRow("black") << "search.svg/#000000" << ":/client/theme/black/search.svg" << QColor();
        QTest::newRow("white by name") << "search.svg/white" << ":/client/theme/white/search.svg" << QColor();
        QTest::newRow("no colour means black") << "search.svg" << ":/client/theme/black/search.svg" << QColor();
        QTest::newRow("red") << "search.svg/#ff0000" << "" << QColor(Qt::red);
        QTest::newRow("only in black, asked in blue") << "folder.svg/blue" << "" << QColor(Qt::blue);
        QTest::newRow("no colour name") << "search.svg/notacolour" << "" << QColor();
        QTest::newRow("nothing") << "/" << "" << QColor();
        QTest::newRow("no such file") << "nothing.svg/red" << "" << QColor();
    }
    void recolouredIcons()
    {
        QFETCH(QString, id);
        QFETCH(QString, prepared);
        QFETCH(QColor, painted);
        SvgImageProvider provider;
        QSize own;
        const QImage image = provider.requestImage(id, &own, QSize(40, 30));
        if (!prepared.isEmpty()) {
            QCOMPARE(image, QImage(prepared));
            return;
        }
        if (!painted.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), QSize(40, 30));
        QCOMPARE(own, QSize(16, 16));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        bool found = false;
        for (int x = 0; x < image.width() && !found; ++x)
            for (int y = 0; y < image.height() && !found; ++y)
                found = image.pixelColor(x, y).alpha() == 255 && image.pixelColor(x, y).rgb() == painted.rgb();
        QVERIFY(found);
    }

    void cachedPixmapsAndBackgrounds()
    {
        const QPixmap first = IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("email.svg"), Qt::red, nullptr, QSize(20, 20));
        QSize own(1, 1);
        const QPixmap second = IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("email.svg"), Qt::red, &own, QSize(50, 50));
        QCOMPARE(second.cacheKey(), first.cacheKey());
        QVERIFY(!own.isValid());

        const auto colourOf = [](const QPixmap &pixmap) {
            const QImage image = pixmap.toImage();
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (image.pixelColor(x, y).alpha() == 255)
                        return image.pixelColor(x, y).rgb();
            return QRgb(0);
        };
        QCOMPARE(colourOf(IconUtils::pixmapForBackground(QStringLiteral("user.svg"), QColor(20, 20, 20))), QColor(Qt::white).rgb());
        QCOMPARE(colourOf(IconUtils::pixmapForBackground(QStringLiteral("user.svg"), QColor())), QColor(Qt::white).rgb());
        QCOMPARE(colourOf(IconUtils::pixmapForBackground(QStringLiteral("user.svg"), QColor(240, 240, 240))), QColor(Qt::black).rgb());
    }

    void searchImages()
    {
        QVERIFY(startTray());
        // The program's tray user of alice is the current one.
        QVERIFY(UserModel::instance()->currentUser());
        UserModel::instance()->switchCurrentUser(UserModel::instance()->findUserIdForAccount(_alice.data()));
        QCOMPARE(UserModel::instance()->currentUser()->accountState(), _alice);

        TestServer::Server foreign;
        QVERIFY(foreign.start());
        _server->serveDirectDownload(QStringLiteral("/img/red.png"), png(Qt::red), QString(), "image/png");
        _server->serveDirectDownload(QStringLiteral("/img/empty"), QByteArray(), QString(), "image/png");
        _server->serveDirectDownload(QStringLiteral("/img/list"), "[]", QString(), "application/json");
        _server->serveDirectDownload(QStringLiteral("/img/green.svg"), svg, QString(), "image/svg+xml");
        foreign.serveDirectDownload(QStringLiteral("/img/blue.png"), png(Qt::blue), QString(), "image/png");
        const QString own = _server->url().toString();
        const QString other = foreign.url().toString();

        // Nothing to try.
        QVERIFY(imageFor(QString(), QSize(8, 8)).isNull());
        // A built-in icon at the requested size; nothing sent. The account talks to the server on its
        // own meanwhile, so only image requests count.
        const auto imageRequests = [this] { return _server->requests(QByteArray(), QStringLiteral("(/img/|\\.svg$)")).size(); };
        const int before = imageRequests();
        QCOMPARE(imageFor(QStringLiteral(":/client/theme/change.svg"), QSize(24, 20)).size(), QSize(24, 20));
        QCOMPARE(imageFor(QStringLiteral(":/client/theme/change.svg"), QSize()).size(), QSize(16, 16));
        QCOMPARE(imageRequests(), before);

        // A thumbnail first; "[]" or nothing falls back to the icon.
        QCOMPARE(imageFor(own + QStringLiteral("/img/red.png;:/client/theme/change.svg"), QSize(8, 8)).pixelColor(1, 1).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(imageFor(own + QStringLiteral("/img/list;:/client/theme/change.svg"), QSize(24, 20)).size(), QSize(24, 20));
        QCOMPARE(imageFor(own + QStringLiteral("/img/empty;") + own + QStringLiteral("/img/red.png"), QSize(8, 8)).pixelColor(1, 1).rgb(), QColor(Qt::red).rgb());
        QVERIFY(imageFor(own + QStringLiteral("/img/list"), QSize(8, 8)).isNull());
        // A server SVG at exactly the requested size.
        const QImage green = imageFor(own + QStringLiteral("/img/green.svg"), QSize(33, 17));
        QCOMPARE(green.size(), QSize(33, 17));
        QCOMPARE(green.pixelColor(16, 8).rgb(), QColor(Qt::green).rgb());
        // No scheme first: null, the usable second is not tried; no web address: never fetched.
        QVERIFY(imageFor(QStringLiteral("img/red.png;") + own + QStringLiteral("/img/red.png"), QSize(8, 8)).isNull());
        const int sent = imageRequests();
        QVERIFY(imageFor(QStringLiteral("ftp://127.0.0.1/img/red.png"), QSize(8, 8)).isNull());
        QCOMPARE(imageRequests(), sent);

        // Credentials go to the account's own origin only.
        QCOMPARE(imageFor(other + QStringLiteral("/img/blue.png"), QSize(8, 8)).pixelColor(1, 1).rgb(), QColor(Qt::blue).rgb());
        const auto foreignRequest = foreign.requests("GET", QStringLiteral("/img/blue.png$")).last();
        QVERIFY(foreignRequest.headers.value("Authorization").isEmpty());
        QVERIFY(foreignRequest.headers.value("Cookie").isEmpty());
        QVERIFY(!_server->requests("GET", QStringLiteral("/img/red.png$")).last().headers.value("Authorization").isEmpty());
    }
};

QTEST_MAIN(TestTrayIcons)
#include "testtrayicons.moc"
