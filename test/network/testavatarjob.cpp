// Avatars: the address per server version, user ids as one path segment,
// decoding over HTTP, and the circular crop.

#include "fixtures/netjobfixture.h"

#include "network/jobs/avatarjob.h"

#include <QBuffer>
#include <QImage>

using namespace FHC;
using namespace NetJobTest;
using TestServer::Fault;

class TestAvatarJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;
    AccountPtr _account;

    // Runs one job to its end and returns the image it delivered, null if there was none. Waiting
    // for the job's destruction rather than its signal makes sure that a second emission would be
    // counted, and that the lambda's references to local variables are no longer in use on return.
    QImage fetch(const QString &user, int size)
    {
        QImage image;
        int signals_ = 0;
        auto job = new AvatarJob(_account, user, size);
        connect(job, &AvatarJob::avatarPixmap, this, [&](const QImage &img) {
            image = img;
            ++signals_;
        });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // QVERIFY and QCOMPARE leave the function with a plain return, which does not compile in
        // one that returns a QImage. Inside the lambda a failure is recorded and fetch goes on.
        [&] { QVERIFY(destroyed.wait(5000)); }();
        // The signal is due exactly once, also when there is no picture.
        [&] { QCOMPARE(signals_, 1); }();
        return image;
    }

private slots:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _account = makeAccount(*_server);
        // Recent enough for the dav address that fetchesAndDecodes expects.
        _account->setServerVersion(QStringLiteral("29.0.0"));
    }
    void cleanup()
    {
        _account.clear();
        _server.reset();
    }

    void address_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("encodedPath");
        // Versions 9.1.0 and 10.0.0 lie on either side of the change of address. An empty
        // encodedPath marks a user id for which no valid URL may be built.
        QTest::newRow("old server") << QStringLiteral("9.1.0") << QStringLiteral("u1") << QStringLiteral("/cloud/index.php/avatar/u1/128");
        QTest::newRow("new server") << QStringLiteral("10.0.0") << QStringLiteral("u1") << QStringLiteral("/cloud/remote.php/dav/avatars/u1/128.png");
        QTest::newRow("slash stays inside") << QStringLiteral("10.0.0") << QStringLiteral("a/../b") << QStringLiteral("/cloud/remote.php/dav/avatars/a%2F..%2Fb/128.png");
        // The percent sign becomes %25 and the space %20, so "%2 x" turns into "%252%20x" and is
        // not taken for a placeholder when the path is put together.
        QTest::newRow("placeholders stay text") << QStringLiteral("10.0.0") << QStringLiteral("%2 x") << QStringLiteral("/cloud/remote.php/dav/avatars/%252%20x/128.png");
        QTest::newRow("dot segment refused") << QStringLiteral("10.0.0") << QStringLiteral("..") << QString();
        QTest::newRow("empty refused") << QStringLiteral("10.0.0") << QString() << QString();
    }
    void address()
    {
        QFETCH(QString, version);
        QFETCH(QString, user);
        QFETCH(QString, encodedPath);
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://example.org/cloud")));
        account->setServerVersion(version);
        // The job is not started: the address is known after construction, so this test needs no
        // server.
        AvatarJob job(account, user, 128);
        if (encodedPath.isEmpty()) {
            QVERIFY(!job.imageUrl().isValid());
            return;
        }
        QCOMPARE(job.imageUrl().host(), QStringLiteral("example.org"));
        // Compared in encoded form, because decoding would make %2F look like a real path
        // separator.
        QCOMPARE(job.imageUrl().path(QUrl::FullyEncoded), encodedPath);
    }

    void fetchesAndDecodes()
    {
        const QImage image = fetch(QStringLiteral("alice"), 64);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(_server->log().requests().first().path, QStringLiteral("/remote.php/dav/avatars/alice/64.png"));
    }

    void jpegDecodesDespitePngName()
    {
        // The address ends in .png although the server returns JPEG data, so the format has to
        // come from the bytes.
        QImage source(8, 8, QImage::Format_RGB32);
        source.fill(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(source.save(&buffer, "JPG"));
        _server->setAvatar(QStringLiteral("alice"), jpeg);
        QCOMPARE(fetch(QStringLiteral("alice"), 8).size(), QSize(8, 8));
    }

    void noPicture_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("body"); // replaces the answer with a 200 when not null
        QTest::newRow("unknown user") << QStringLiteral("nobody") << QByteArray();
        // QByteArray("") is empty but not null, so this row does replace the answer, whereas
        // QByteArray() leaves the server's own.
        QTest::newRow("empty body") << QStringLiteral("alice") << QByteArray("");
        QTest::newRow("not an image") << QStringLiteral("alice") << QByteArray("garbage");
        // No valid address exists for this id, yet the job still has to report a null image once
        // and delete itself.
        QTest::newRow("not a user id") << QStringLiteral("..") << QByteArray();
    }
    void noPicture()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, body);
        if (!body.isNull())
            _server->addFault(Fault::respond("GET", QString(), 200, body));
        QVERIFY(fetch(user, 32).isNull());
    }

    void circular_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("square") << QSize(64, 64);
        // The result is a square of the source's width, so 64 by 80 is reduced to 64 by 64.
        QTest::newRow("taller") << QSize(64, 80);
    }
    void circular()
    {
        QFETCH(QSize, size);
        QImage source(size, QImage::Format_RGB32);
        source.fill(Qt::blue);
        const QImage avatar = AvatarJob::makeCircularAvatar(source);
        QCOMPARE(avatar.size(), QSize(64, 64));
        QCOMPARE(avatar.format(), QImage::Format_ARGB32);
        // The source has no alpha channel. Transparent corners show that the crop added one, and
        // the pixel at the centre keeps its colour.
        QCOMPARE(qAlpha(avatar.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(avatar.pixel(63, 63)), 0);
        QCOMPARE(avatar.pixel(32, 32), QColor(Qt::blue).rgb());
        // A null image passes through as null, so callers need no check of their own before
        // cropping.
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
    }
};

QTEST_MAIN(TestAvatarJob)
#include "testavatarjob.moc"
