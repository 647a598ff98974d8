// An account's key set-up against the loopback server and the real keychain:
// a new account, a second device restoring from the mnemonic, a full
// keychain, a keychain whose keys do not match, and every failure ending
// with initializationFinished after a bounded number of requests.

#include "fixtures/e2efixture.h"
#include "fixtures/e2etools.h"
#include "fixtures/netjobfixture.h"
#include "fixtures/scriptedprompter.h"

#include "config/themesettings.h"
#include "creds/keychainchunk.h"
#include "e2e/clientsideencryption.h"
#include "e2e/encryptionhelper.h"

#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace FHC;
using namespace NetJobTest;
using E2eTest::opensslPassphraseKey;
using E2eTest::runTool;
using PromptTest::ScopedPrompter;
using TestServer::Fault;

Q_DECLARE_METATYPE(FHC::ClientSideEncryption::Outcome)

namespace {

const QString user = QStringLiteral("alice");

/// A fresh RSA key as PKCS#8 PEM.
QByteArray otherPrivateKey()
{
    EVP_PKEY *key = EVP_RSA_gen(2048);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    const QByteArray pem(data, int(len));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

const QString blobTool = QStringLiteral(QUAYSTONE_TEST_DATA_DIR "/privatekeyblob.py");

} // namespace

class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestServer::Server> _server;

    /// An account of alice on the server with end-to-end encryption offered; each device its own id.
    AccountPtr device(const QString &id, bool withE2e = true)
    {
        AccountPtr account = makeAccount(*_server, user);
        account->setId(id);
        if (withE2e)
            account->setCapabilities(E2eTest::capabilities());
        return account;
    }

    /// Runs the set-up; false when it did not end with exactly one initializationFinished.
    bool initialize(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        QTest::qWait(0);
        return finished.size() == 1 && !account->e2e()->isInitializing();
    }

    static QByteArray keychainValue(const AccountPtr &account, const QString &suffix)
    {
        KeychainChunk::ReadJob job(account.data(), user + suffix, false);
        job.setAutoDelete(false);
        return job.exec() ? job.binaryData() : QByteArray();
    }

    /// The end-to-end requests so far, as "METHOD resource".
    QStringList e2eRequests() const
    {
        QStringList out;
        const QString prefix = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v1/");
        for (const auto &r : _server->requests()) {
            if (r.path.startsWith(prefix))
                out.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path.mid(prefix.size()));
        }
        return out;
    }

    /// A first device sets up alice's keys; returns its mnemonic.
    QString setUpFirstDevice()
    {
        AccountPtr first = device(QStringLiteral("first"));
        if (!initialize(first) || first->e2e()->initializationOutcome() != ClientSideEncryption::Outcome::Loaded)
            return QString();
        return first->e2e()->mnemonic();
    }

private slots:
    void init()
    {
        _server = std::make_unique<TestServer::Server>();
        QVERIFY(_server->start());
        _server->addUser(user, QStringLiteral("pw"));
    }

    void cleanup() { _server.reset(); }

    void serverWithoutEncryption()
    {
        AccountPtr account = device(QStringLiteral("a"), false);
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(account->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Unavailable);
        QVERIFY(e2eRequests().isEmpty());
    }

    void newAccount()
    {
        AccountPtr account = device(QStringLiteral("a"));
        QSignalSpy mnemonics(account->e2e(), &ClientSideEncryption::mnemonicGenerated);
        QVERIFY(initialize(account));
        ClientSideEncryption *e2e = account->e2e();
        QCOMPARE(e2e->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
        QCOMPARE(e2eRequests(), QStringList({ "GET public-key", "POST public-key", "GET server-key", "POST private-key" }));

        // The mnemonic: twelve words, announced once, after the key was stored.
        QCOMPARE(mnemonics.size(), 1);
        const QString mnemonic = mnemonics.first().first().toString();
        QCOMPARE(mnemonic, e2e->mnemonic());
        QCOMPARE(mnemonic.split(QLatin1Char(' ')).size(), 12);
        QVERIFY(e2e->newMnemonicGenerated());

        // The request: version 1, the organisation's four values and the user as CN, signed with SHA-1 by the new key.
        const auto csrPosts = _server->requests("POST", QStringLiteral(".*/public-key$"));
        QCOMPARE(csrPosts.size(), 1);
        QVERIFY(csrPosts.first().body.startsWith("csr="));
        const QByteArray csrPem = QByteArray::fromPercentEncoding(csrPosts.first().body.mid(4));
        BIO *csrBio = BIO_new_mem_buf(csrPem.constData(), csrPem.size());
        X509_REQ *csr = PEM_read_bio_X509_REQ(csrBio, nullptr, nullptr, nullptr);
        BIO_free(csrBio);
        QVERIFY(csr);
        char subject[512];
        X509_NAME_oneline(X509_REQ_get_subject_name(csr), subject, sizeof(subject));
        QCOMPARE(QByteArray(subject), QByteArray("/C=" QUAYSTONE_THEME_CSR_COUNTRY "/ST=" QUAYSTONE_THEME_CSR_STATE "/L=" QUAYSTONE_THEME_CSR_LOCALITY "/O=" QUAYSTONE_THEME_CSR_ORGANIZATION "/CN=alice"));
        QCOMPARE(X509_REQ_get_version(csr), 1L);
        QCOMPARE(X509_REQ_get_signature_nid(csr), NID_sha1WithRSAEncryption);
        QCOMPARE(X509_REQ_verify(csr, X509_REQ_get0_pubkey(csr)), 1);
        X509_REQ_free(csr);

        // The server signed a certificate for the CN "alice" and holds the key, encrypted under the mnemonic.
        QCOMPARE(e2e->certificate().toPem(), _server->e2ee().certificate(user));
        QCOMPARE(e2e->certificate().subjectInfo(QSslCertificate::CommonName), QStringList { user });
        QVERIFY(e2e->checkServerPublicKeyValidity(_server->e2ee().serverPublicKey()));
        QVERIFY(e2e->checkPublicKeyValidity(account));
        const QByteArray blob = _server->e2ee().privateKey(user);
        const QByteArray key = EncryptionHelper::generatePassword(QString(mnemonic).remove(QLatin1Char(' ')), EncryptionHelper::extractPrivateKeySalt(blob));
        QCOMPARE(EncryptionHelper::decryptPrivateKey(key, blob), EncryptionHelper::privateKeyToPem(e2e->privateKey()));
        QVERIFY(e2e->privateKey().startsWith("-----BEGIN PRIVATE KEY-----"));

        // And the keychain holds all three.
        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(account, QStringLiteral("_e2e-private")), e2e->privateKey(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(account, QStringLiteral("_e2e-certificate")), e2e->certificate().toPem(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(account, QStringLiteral("_e2e-mnemonic")), mnemonic.toUtf8(), 10000);

        QSignalSpy shown(e2e, &ClientSideEncryption::showMnemonic);
        e2e->slotRequestMnemonic();
        QCOMPARE(shown.first().first().toString(), mnemonic);
    }

    // The server's copy of the key opens with other tools, and a copy they make restores a device.
    void privateKeyWithOtherTools()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() || QProcess::execute(QStringLiteral("python3"), { QStringLiteral("-c"), QStringLiteral("import cryptography") }) != 0)
            QSKIP("needs the openssl command and python3-cryptography (scripts/install-deps.sh)");

        AccountPtr first = device(QStringLiteral("first"));
        QVERIFY(initialize(first));
        const QString passphrase = first->e2e()->mnemonic().remove(QLatin1Char(' '));
        const QByteArray blob = _server->e2ee().privateKey(user);
        const QByteArray salt = QByteArray::fromBase64(blob.split('|').value(2));
        QCOMPARE(salt.size(), 40);
        const QByteArray key = opensslPassphraseKey(passphrase, salt);
        QCOMPARE(key.size(), 32);
        const QByteArray pem = runTool(QStringLiteral("python3"), { blobTool, QStringLiteral("open"), QString::fromLatin1(key.toHex()) }, blob);
        QCOMPARE(pem, EncryptionHelper::privateKeyToPem(first->e2e()->privateKey()));

        // Another client's blob for the same key, under a passphrase of its own.
        const QString otherWords = QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident");
        const QByteArray otherSalt = EncryptionHelper::generateRandom(40);
        const QByteArray otherKey = opensslPassphraseKey(QString(otherWords).remove(QLatin1Char(' ')), otherSalt);
        const QByteArray otherBlob = runTool(QStringLiteral("python3"),
            { blobTool, QStringLiteral("make"), QString::fromLatin1(otherKey.toHex()), QString::fromLatin1(otherSalt.toHex()) }, pem);
        QVERIFY(otherBlob.count('|') == 2);
        _server->e2ee().setPrivateKey(user, otherBlob);

        ScopedPrompter prompter;
        prompter->answers.append({ true, otherWords });
        AccountPtr second = device(QStringLiteral("second"));
        QVERIFY(initialize(second));
        QCOMPARE(second->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
        QCOMPARE(EncryptionHelper::privateKeyToPem(second->e2e()->privateKey()), pem);
    }

    // A full keychain starts the account without a request; a second start reads it again.
    void fullKeychainSendsNoRequest()
    {
        const QString mnemonic = setUpFirstDevice();
        QVERIFY(!mnemonic.isEmpty());
        AccountPtr probe = device(QStringLiteral("first"));
        QTRY_VERIFY_WITH_TIMEOUT(!keychainValue(probe, QStringLiteral("_e2e-mnemonic")).isEmpty(), 10000);
        _server->log().clear();

        AccountPtr restarted = device(QStringLiteral("first"));
        QVERIFY(initialize(restarted));
        QCOMPARE(restarted->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
        QCOMPARE(restarted->e2e()->mnemonic(), mnemonic);
        QVERIFY(!restarted->e2e()->newMnemonicGenerated());
        QVERIFY(e2eRequests().isEmpty());

        QVERIFY(initialize(restarted));
        QCOMPARE(restarted->e2e()->mnemonic(), mnemonic);
        QVERIFY(e2eRequests().isEmpty());
    }

    // A second device restores from the mnemonic, however it is typed.
    void secondDevice_data()
    {
        QTest::addColumn<QString>("form"); // how the user types the mnemonic
        QTest::addColumn<int>("wrongFirst"); // wrong answers before the right one
        QTest::newRow("as shown") << "shown" << 0;
        QTest::newRow("capitals") << "upper" << 0;
        QTest::newRow("without spaces") << "joined" << 0;
        QTest::newRow("after two wrong ones") << "shown" << 2;
    }

    void secondDevice()
    {
        QFETCH(QString, form);
        QFETCH(int, wrongFirst);
        const QString mnemonic = setUpFirstDevice();
        QVERIFY(!mnemonic.isEmpty());
        QString typed = mnemonic;
        if (form == QLatin1String("upper"))
            typed = mnemonic.toUpper();
        else if (form == QLatin1String("joined"))
            typed.remove(QLatin1Char(' '));

        ScopedPrompter prompter;
        for (int i = 0; i < wrongFirst; ++i)
            prompter->answers.append({ true, QStringLiteral("wrong words %1").arg(i) });
        prompter->answers.append({ true, typed });
        _server->log().clear();

        AccountPtr second = device(QStringLiteral("second"));
        QSignalSpy mnemonics(second->e2e(), &ClientSideEncryption::mnemonicGenerated);
        QVERIFY(initialize(second));
        ClientSideEncryption *e2e = second->e2e();
        QCOMPARE(e2e->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
        QCOMPARE(e2e->mnemonic(), typed);
        QVERIFY(mnemonics.isEmpty());
        QVERIFY(e2e->checkPublicKeyValidity(second));
        QCOMPARE(e2eRequests(), QStringList({ "GET public-key", "GET server-key", "GET private-key" }));

        // Each new question shows what was typed before; the label names the account, escaped.
        QCOMPARE(prompter->asked.size(), wrongFirst + 1);
        QCOMPARE(prompter->asked.first().text, QString());
        for (int i = 1; i <= wrongFirst; ++i)
            QCOMPARE(prompter->asked.at(i).text, QStringLiteral("wrong words %1").arg(i - 1));
        QVERIFY(prompter->asked.first().label.contains(QStringLiteral("User: alice")));

        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(second, QStringLiteral("_e2e-mnemonic")), typed.toUtf8(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(second, QStringLiteral("_e2e-private")), e2e->privateKey(), 10000);
    }

    void cancelledMnemonic()
    {
        const QString mnemonic = setUpFirstDevice();
        QVERIFY(!mnemonic.isEmpty());
        ScopedPrompter prompter;
        // A tab between two words stays in the passphrase: wrong; then the user gives up.
        prompter->answers.append({ true, QStringLiteral("abandon\tability") });
        AccountPtr second = device(QStringLiteral("second"));
        QVERIFY(initialize(second));
        ClientSideEncryption *e2e = second->e2e();
        QCOMPARE(e2e->initializationOutcome(), ClientSideEncryption::Outcome::Cancelled);
        QCOMPARE(prompter->asked.size(), 2);
        QVERIFY(!e2e->certificate().isNull());
        QVERIFY(e2e->privateKey().isEmpty());
        QVERIFY(e2e->mnemonic().isEmpty());
        QVERIFY(keychainValue(second, QStringLiteral("_e2e-certificate")).isEmpty());

        QSignalSpy shown(e2e, &ClientSideEncryption::showMnemonic);
        e2e->slotRequestMnemonic();
        QCOMPARE(shown.first().first().toString(), QString());

        // The next connection check asks again.
        prompter->answers.append({ true, mnemonic });
        QVERIFY(initialize(second));
        QCOMPARE(e2e->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
        QCOMPARE(e2e->mnemonic(), mnemonic);
    }

    // Without a window system and without an answering prompter the question counts as cancelled.
    void unansweredQuestionIsCancelled()
    {
        QVERIFY(!setUpFirstDevice().isEmpty());
        AccountPtr second = device(QStringLiteral("second"));
        QVERIFY(initialize(second));
        QCOMPARE(second->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Cancelled);
    }

    // An incomplete or inconsistent keychain is not used: the material comes from the server.
    void partialKeychainTakesTheServerPath_data()
    {
        QTest::addColumn<QString>("certificate"); // "server", "garbage" or "" (no entry)
        QTest::addColumn<QString>("privateKey"); // "other" or ""
        QTest::addColumn<QString>("mnemonic"); // text or ""
        QTest::newRow("key of another pair") << "server" << "other" << "some other words";
        QTest::newRow("certificate not PEM") << "garbage" << "other" << "some other words";
        QTest::newRow("certificate only") << "server" << "" << "";
        QTest::newRow("no mnemonic") << "server" << "other" << "";
    }

    void partialKeychainTakesTheServerPath()
    {
        QFETCH(QString, certificate);
        QFETCH(QString, privateKey);
        QFETCH(QString, mnemonic);
        const QString words = setUpFirstDevice();
        QVERIFY(!words.isEmpty());
        AccountPtr second = device(QStringLiteral("second"));
        auto write = [&](const QString &suffix, const QByteArray &data) {
            KeychainChunk::WriteJob job(second.data(), user + suffix, data);
            job.setAutoDelete(false);
            return job.exec();
        };
        if (!certificate.isEmpty())
            QVERIFY(write(QStringLiteral("_e2e-certificate"), certificate == QLatin1String("server") ? _server->e2ee().certificate(user) : QByteArray("not a certificate")));
        if (!privateKey.isEmpty())
            QVERIFY(write(QStringLiteral("_e2e-private"), otherPrivateKey()));
        if (!mnemonic.isEmpty())
            QVERIFY(write(QStringLiteral("_e2e-mnemonic"), mnemonic.toUtf8()));
        ScopedPrompter prompter;
        prompter->answers.append({ true, words });
        _server->log().clear();

        QVERIFY(initialize(second));
        QCOMPARE(second->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
        QCOMPARE(e2eRequests(), QStringList({ "GET public-key", "GET server-key", "GET private-key" }));
        QVERIFY(second->e2e()->checkPublicKeyValidity(second));
        QCOMPARE(second->e2e()->mnemonic(), words);
        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(second, QStringLiteral("_e2e-private")), second->e2e()->privateKey(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keychainValue(second, QStringLiteral("_e2e-certificate")), _server->e2ee().certificate(user), 10000);
    }

    // Each failure ends the run with the signal and a readable outcome, after few requests.
    void failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("faultMethod");
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<int>("faultStatus");
        QTest::addColumn<int>("maxRequests");
        QTest::newRow("public key 500") << "" << QByteArray("GET") << "public-key" << 500 << 1;
        QTest::newRow("csr refused") << "" << QByteArray("POST") << "public-key" << 500 << 2;
        QTest::newRow("server key 500") << "" << QByteArray("GET") << "server-key" << 500 << 3;
        QTest::newRow("private key not stored") << "" << QByteArray("POST") << "private-key" << 507 << 4;
        QTest::newRow("private key missing") << "certificate only" << QByteArray() << "" << 0 << 3;
        QTest::newRow("private key 500") << "first device" << QByteArray("GET") << "private-key" << 500 << 3;
        QTest::newRow("certificate from another server") << "foreign certificate" << QByteArray() << "" << 0 << 4;
        QTest::newRow("no certificate for the user") << "other user's certificate" << QByteArray() << "" << 0 << 4;
        QTest::newRow("server key unreadable") << "first device" << QByteArray("GET") << "server-key" << -1 << 4;
    }

    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, faultMethod);
        QFETCH(QString, faultPath);
        QFETCH(int, faultStatus);
        QFETCH(int, maxRequests);

        if (setup == QLatin1String("first device"))
            QVERIFY(!setUpFirstDevice().isEmpty());
        const QByteArray ownKeyPem = [] {
            EVP_PKEY *key = EVP_RSA_gen(2048);
            BIO *bio = BIO_new(BIO_s_mem());
            PEM_write_bio_PUBKEY(bio, key);
            char *data = nullptr;
            const long len = BIO_get_mem_data(bio, &data);
            const QByteArray pem(data, int(len));
            BIO_free(bio);
            EVP_PKEY_free(key);
            return pem;
        }();
        if (setup == QLatin1String("certificate only"))
            _server->e2ee().setCertificate(user, _server->e2ee().signCertificate(ownKeyPem, user));
        if (setup == QLatin1String("other user's certificate")) {
            const auto handler = [this, ownKeyPem](TestServer::OcsRequest &) {
                return TestServer::OcsReply::ok(QJsonObject { { QStringLiteral("public-keys"),
                    QJsonObject { { QStringLiteral("bob"), QString::fromLatin1(_server->e2ee().signCertificate(ownKeyPem, QStringLiteral("bob"))) } } } });
            };
            _server->ocs().remove("GET", QStringLiteral("apps/end_to_end_encryption/api/v1/public-key"));
            _server->ocs().add("GET", QStringLiteral("apps/end_to_end_encryption/api/v1/public-key"), handler);
        }
        if (setup == QLatin1String("foreign certificate")) {
            // Signed by another server's key: our server's key does not verify it.
            TestServer::E2eeService other;
            _server->e2ee().setCertificate(user, other.signCertificate(ownKeyPem, user));
        }
        if (faultStatus > 0)
            _server->addFault(always(Fault::respond(faultMethod, QStringLiteral(".*/end_to_end_encryption/api/v1/") + faultPath, faultStatus)));
        if (faultStatus < 0)
            _server->addFault(always(Fault::replaceInBody(faultMethod, QStringLiteral(".*/end_to_end_encryption/api/v1/") + faultPath,
                QStringLiteral("BEGIN PUBLIC KEY"), QStringLiteral("BEGIN NOTHING"))));
        _server->log().clear();

        ScopedPrompter prompter;
        AccountPtr account = device(QStringLiteral("dev"));
        QSignalSpy mnemonics(account->e2e(), &ClientSideEncryption::mnemonicGenerated);
        QVERIFY(initialize(account));
        QCOMPARE(account->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Failed);
        QVERIFY2(e2eRequests().size() <= maxRequests, qPrintable(e2eRequests().join(QLatin1String(", "))));
        QVERIFY(prompter->asked.isEmpty());
        // No mnemonic is announced for a key the server does not hold.
        QVERIFY(mnemonics.isEmpty());
        QVERIFY(!account->e2e()->newMnemonicGenerated());
        QVERIFY(keychainValue(account, QStringLiteral("_e2e-mnemonic")).isEmpty());
    }

    // A connection check that comes while the set-up runs waits for the same end.
    void secondInitializeJoins()
    {
        AccountPtr account = device(QStringLiteral("a"));
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(account);
        account->e2e()->initialize(account);
        QVERIFY(finished.wait(60000));
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(e2eRequests().count(QStringLiteral("GET public-key")), 1);
        QCOMPARE(account->e2e()->initializationOutcome(), ClientSideEncryption::Outcome::Loaded);
    }

    void forgetSensitiveData()
    {
        AccountPtr account = device(QStringLiteral("a"));
        QVERIFY(initialize(account));
        QTRY_VERIFY_WITH_TIMEOUT(!keychainValue(account, QStringLiteral("_e2e-mnemonic")).isEmpty(), 10000);
        account->e2e()->forgetSensitiveData(account);
        QVERIFY(account->e2e()->privateKey().isEmpty());
        QVERIFY(account->e2e()->certificate().isNull());
        QVERIFY(account->e2e()->publicKey().isNull());
        QVERIFY(account->e2e()->mnemonic().isEmpty());
        QVERIFY(account->e2e()->newMnemonicGenerated());
        for (const QString &suffix : { QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-mnemonic") })
            QTRY_VERIFY_WITH_TIMEOUT(keychainValue(account, suffix).isEmpty(), 10000);
    }

    // With every category at debug, the mnemonic and the private key stay out of the log.
    void noSecretsInTheLog()
    {
        static QStringList captured;
        captured.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) { captured.append(msg); });
        const QString mnemonic = setUpFirstDevice();
        ScopedPrompter prompter;
        prompter->answers.append({ true, mnemonic });
        AccountPtr second = device(QStringLiteral("second"));
        const bool ok = initialize(second);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(ok);
        QVERIFY(!mnemonic.isEmpty());

        const QByteArray privateKey = second->e2e()->privateKey();
        const QString keyBody = QString::fromLatin1(privateKey.split('\n').value(1)); // a line of the PEM body
        const QString blobStart = QString::fromLatin1(_server->e2ee().privateKey(user).left(40));
        const QStringList words = mnemonic.split(QLatin1Char(' '));
        for (const QString &line : qAsConst(captured)) {
            QVERIFY2(!line.contains(keyBody), qPrintable(line));
            QVERIFY2(!line.contains(blobStart), qPrintable(line));
            QVERIFY2(!line.contains(words.mid(0, 3).join(QLatin1Char(' '))), qPrintable(line));
            QVERIFY2(!line.contains(words.mid(0, 3).join(QString())), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryption)
#include "testclientsideencryption.moc"
