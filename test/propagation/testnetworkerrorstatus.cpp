// The item status of a request that ended with a network error.

#include "propagation/networkerrorstatus.h"

#include <QtTest>

using namespace FHC;

// Each row runs through one test function that calls networkErrorStatus twice, with and without
// the flag. The rows sit close to the borders between the cases, so a shifted condition changes at
// least one expected status.
class TestNetworkErrorStatus : public QObject
{
    Q_OBJECT

private slots:
    void status_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("anotherSync");

        const int normal = SyncFileItem::NormalError, fatal = SyncFileItem::FatalError;
        // The doubled backslashes are C++ escapes; the body holds single ones. The second string
        // is the same exception name without its tag, and the rows below expect a different status
        // for it, so finding the name alone is not enough.
        const QByteArray exact = "<s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception>";
        const QByteArray untagged = "Sabre\\DAV\\Exception\\ServiceUnavailable";
        // The 423 and the 404 row share this Qt error, so the HTTP code alone separates FileLocked
        // from NormalError.
        const int content = QNetworkReply::ContentNotFoundError;
        // The exception among the transport errors: a closed connection fails just this item,
        // while the other errors without an HTTP code below are fatal.
        QTest::newRow("remote host closed") << int(QNetworkReply::RemoteHostClosedError) << 0 << QByteArray() << normal << false;
        QTest::newRow("connection refused") << int(QNetworkReply::ConnectionRefusedError) << 0 << QByteArray() << fatal << false;
        QTest::newRow("time-out") << int(QNetworkReply::TimeoutError) << 0 << QByteArray() << fatal << false;
        QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << 0 << QByteArray() << fatal << false;
        QTest::newRow("TLS") << int(QNetworkReply::SslHandshakeFailedError) << 0 << QByteArray() << fatal << false;
        QTest::newRow("proxy") << int(QNetworkReply::ProxyConnectionRefusedError) << 0 << QByteArray() << fatal << false;
        // UnknownProxyError is 199 in Qt and ContentAccessDenied, in the next row, is 201, so the
        // two rows hold the border of the fatal range from both sides.
        QTest::newRow("unknown proxy error, the last below 200") << int(QNetworkReply::UnknownProxyError) << 0 << QByteArray() << fatal << false;
        QTest::newRow("content error is no transport error") << int(QNetworkReply::ContentAccessDenied) << 403 << QByteArray() << normal << false;
        QTest::newRow("503 maintenance") << int(QNetworkReply::ServiceUnavailableError) << 503 << exact << fatal << false;
        QTest::newRow("503 without the exact tag") << int(QNetworkReply::ServiceUnavailableError) << 503 << untagged << normal << false;
        // The body has the exact tag and would be fatal by that alone; the storage sentence after
        // it brings the status back to NormalError.
        QTest::newRow("503 storage hiccup")
            << int(QNetworkReply::ServiceUnavailableError) << 503 << QByteArray(exact + "Storage is temporarily not available") << normal << false;
        QTest::newRow("503 without a body") << int(QNetworkReply::ServiceUnavailableError) << 503 << QByteArray() << normal << false;
        QTest::newRow("412") << int(QNetworkReply::ContentConflictError) << 412 << QByteArray() << int(SyncFileItem::SoftError) << false;
        QTest::newRow("423 locked asks for another sync") << content << 423 << QByteArray() << int(SyncFileItem::FileLocked) << true;
        QTest::newRow("other") << content << 404 << QByteArray() << normal << false;
    }

    void status()
    {
        QFETCH(int, error);
        QFETCH(int, httpCode);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(bool, anotherSync);
        bool anotherSyncNeeded = false;
        // The flag starts as false, so a row that expects false shows that the call does not raise
        // it, but not whether the call would clear a flag already set.
        QCOMPARE(int(networkErrorStatus(QNetworkReply::NetworkError(error), httpCode, &anotherSyncNeeded, body)), expected);
        QCOMPARE(anotherSyncNeeded, anotherSync);
        // The flag is optional.
        QCOMPARE(int(networkErrorStatus(QNetworkReply::NetworkError(error), httpCode, nullptr, body)), expected);
    }
};

QTEST_GUILESS_MAIN(TestNetworkErrorStatus)
#include "testnetworkerrorstatus.moc"
