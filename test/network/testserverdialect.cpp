// The test server keeps its own copy of the dialect; both must agree.

#include "network/davnamespaces.h"
#include "server/dialect.h"

#include <QtTest>

class TestServerDialect : public QObject
{
    Q_OBJECT
private slots:
    void namespacesAgree()
    {
        QCOMPARE(QByteArray(FHC::fhNamespaceUri), QByteArray(FHC::TestServer::Dialect::fhNamespace));
        QCOMPARE(QByteArray(FHC::twNamespaceUri), QByteArray(FHC::TestServer::Dialect::twNamespace));
        QCOMPARE(QByteArray(FHC::fhNamespaceUri), QByteArray("http://farhaven.org/ns"));
        QCOMPARE(QByteArray(FHC::twNamespaceUri), QByteArray("http://tidewell.org/ns"));
    }
};

QTEST_GUILESS_MAIN(TestServerDialect)
#include "testserverdialect.moc"
