// The server half of the key set-up: fetch or create the certificate, check
// it against the server's key, and restore or store the private key.

#include "e2e/clientsideencryption.h"

#include "common/utility.h"
#include "config/themesettings.h"
#include "creds/abstractcredentials.h"
#include "e2e/encryptionhelper.h"
#include "e2e/opensslhandles.h"
#include "e2e/signpublickeyapijob.h"
#include "e2e/storeprivatekeyapijob.h"
#include "e2e/wordlist.h"
#include "network/account.h"
#include "network/jobs/jsonapijob.h"
#include "prompt/prompter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace FHC {

namespace {

    using namespace OpenSsl;

    /// "ocs" / "data" / `key` of a reply, as text.
    QString ocsData(const QJsonDocument &json, const QString &key)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(key).toString();
    }

    /// The passphrase of a mnemonic: without its spaces, in lower case.
    QString passphraseOf(QString mnemonic)
    {
        return mnemonic.remove(QLatin1Char(' ')).toLower();
    }

} // namespace

void ClientSideEncryption::getPublicKeyFromServer(const AccountPtr &account)
{
    qCInfo(lcCse) << "Retrieving public key from server";
    auto job = new JsonApiJob(account, e2eeBaseUrl() + QStringLiteral("public-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this, account](const QJsonDocument &doc, int retCode) {
        if (retCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
            generateKeyPair(account);
            return;
        }
        if (retCode != 200) {
            qCInfo(lcCse) << "Error while requesting public key: " << retCode;
            finishInitialization(Outcome::Failed);
            return;
        }
        const QString pem = doc.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                .value(QStringLiteral("public-keys")).toObject().value(account->davUser()).toString();
        _certificate = QSslCertificate(pem.toUtf8(), QSsl::Pem);
        _publicKey = _certificate.publicKey();
        qCInfo(lcCse) << "Found Public key, requesting Server Public Key. Certificate found:" << !_certificate.isNull();
        fetchAndValidatePublicKeyFromServer(account);
    });
    job->start();
}

void ClientSideEncryption::fetchAndValidatePublicKeyFromServer(const AccountPtr &account)
{
    qCInfo(lcCse) << "Retrieving public key from server";
    auto job = new JsonApiJob(account, e2eeBaseUrl() + QStringLiteral("server-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this, account](const QJsonDocument &doc, int retCode) {
        if (retCode != 200) {
            qCInfo(lcCse) << "Error while requesting server public key: " << retCode;
            finishInitialization(Outcome::Failed);
            return;
        }
        const QByteArray serverPublicKey = ocsData(doc, QStringLiteral("public-key")).toLatin1();
        qCInfo(lcCse) << "Found Server Public key, checking it.";
        if (!checkServerPublicKeyValidity(serverPublicKey)) {
            qCInfo(lcCse) << "Error invalid server public key";
            clearKeys();
            // A server that keeps answering the same way must not keep us asking.
            if (_startOvers >= maxStartOvers) {
                qCWarning(lcCse) << "The certificate does not verify after starting over; giving up";
                finishInitialization(Outcome::Failed);
                return;
            }
            ++_startOvers;
            getPublicKeyFromServer(account);
            return;
        }
        if (_privateKey.isEmpty()) {
            qCInfo(lcCse) << "Valid Server Public key, requesting Private Key.";
            getPrivateKeyFromServer(account);
        } else {
            qCInfo(lcCse) << "Certificate saved, Encrypting Private Key.";
            encryptPrivateKey(account);
        }
    });
    job->start();
}

bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    const Pkey serverKey = publicKeyFromPem(serverPublicKeyString);
    if (!serverKey) {
        qCInfo(lcCse) << "The server public key cannot be read; the certificate cannot be checked";
        EncryptionHelper::collectOpenSslErrors();
        return false;
    }
    const QByteArray certificatePem = _certificate.toPem();
    Bio bio = memoryBio(certificatePem);
    X509Cert certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        EncryptionHelper::collectOpenSslErrors();
        return false;
    }
    // Only a signature that verifies counts: an error is no success.
    if (X509_verify(certificate.get(), serverKey.get()) != 1) {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
        EncryptionHelper::collectOpenSslErrors();
        return false;
    }
    qCDebug(lcCse) << "Client certificate is valid against server public key";
    return true;
}

void ClientSideEncryption::generateKeyPair(const AccountPtr &account)
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0) {
        qCInfo(lcCse) << "Couldn't initialize the key generator bits";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    EVP_PKEY *generated = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &generated) <= 0 || !generated) {
        qCInfo(lcCse) << "Could not generate the key";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    const Pkey keyPair(generated);
    qCInfo(lcCse) << "Key correctly generated";
    qCInfo(lcCse) << "Storing keys locally";

    Bio privateKeyBio(BIO_new(BIO_s_mem()));
    if (!privateKeyBio || PEM_write_bio_PKCS8PrivateKey(privateKeyBio.get(), keyPair.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        qCInfo(lcCse) << "Could not read private key from bio.";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    _privateKey = bioContents(privateKeyBio.get());
    qCInfo(lcCse) << "Keys generated correctly, sending to server.";
    generateCSR(account, keyPair.get());
}

void ClientSideEncryption::generateCSR(const AccountPtr &account, EVP_PKEY *keyPair)
{
    const QByteArray cnArray = account->davUser().toUtf8();
    qCInfo(lcCse) << "Getting the following array for the account Id" << cnArray;

    const std::pair<const char *, QByteArray> subject[] = {
        { "C", QByteArrayLiteral(QUAYSTONE_THEME_CSR_COUNTRY) },
        { "ST", QByteArrayLiteral(QUAYSTONE_THEME_CSR_STATE) },
        { "L", QByteArrayLiteral(QUAYSTONE_THEME_CSR_LOCALITY) },
        { "O", QByteArrayLiteral(QUAYSTONE_THEME_CSR_ORGANIZATION) },
        { "CN", cnArray },
    };

    X509Req request(X509_REQ_new());
    if (!request || X509_REQ_set_version(request.get(), 1) != 1) {
        qCInfo(lcCse) << "Error Generating the Certificate request";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    X509_NAME *name = X509_REQ_get_subject_name(request.get());
    for (const auto &entry : subject) {
        if (X509_NAME_add_entry_by_txt(name, entry.first, MBSTRING_ASC,
                reinterpret_cast<const unsigned char *>(entry.second.constData()), entry.second.size(), -1, 0) != 1) {
            qCInfo(lcCse) << "Error Generating the Certificate while adding" << entry.first << entry.second;
            EncryptionHelper::collectOpenSslErrors();
            finishInitialization(Outcome::Failed);
            return;
        }
    }
    if (X509_REQ_set_pubkey(request.get(), keyPair) != 1) {
        qCInfo(lcCse) << "Error setting the public key on the csr";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    if (X509_REQ_sign(request.get(), keyPair, EVP_sha1()) <= 0) {
        qCInfo(lcCse) << "Error signing the csr";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509_REQ(out.get(), request.get()) != 1) {
        qCInfo(lcCse) << "Error writing the csr";
        EncryptionHelper::collectOpenSslErrors();
        finishInitialization(Outcome::Failed);
        return;
    }
    const QByteArray output = bioContents(out.get());
    qCInfo(lcCse) << "Returning the certificate";
    qCInfo(lcCse) << output;

    auto job = new SignPublicKeyApiJob(account, e2eeBaseUrl() + QStringLiteral("public-key"), this);
    job->setCsr(output);
    connect(job, &SignPublicKeyApiJob::jsonReceived, job, [this, account](const QJsonDocument &json, int retCode) {
        qCInfo(lcCse) << retCode;
        if (retCode != 200) {
            finishInitialization(Outcome::Failed);
            return;
        }
        _certificate = QSslCertificate(ocsData(json, QStringLiteral("public-key")).toUtf8(), QSsl::Pem);
        _publicKey = _certificate.publicKey();
        fetchAndValidatePublicKeyFromServer(account);
    });
    job->start();
}

void ClientSideEncryption::encryptPrivateKey(const AccountPtr &account)
{
    const QStringList words = WordList::getRandomWords(12);
    const QByteArray salt = EncryptionHelper::generateRandom(40);
    const QByteArray secretKey = words.size() == 12 && !salt.isEmpty()
        ? EncryptionHelper::generatePassword(WordList::getUnifiedString(words).toLower(), salt)
        : QByteArray();
    const QByteArray pem = EncryptionHelper::privateKeyToPem(_privateKey);
    const QByteArray cryptedText = secretKey.isEmpty() || pem.isEmpty()
        ? QByteArray()
        : EncryptionHelper::encryptPrivateKey(secretKey, pem, salt);
    if (cryptedText.isEmpty()) {
        qCWarning(lcCse) << "Could not encrypt the private key";
        finishInitialization(Outcome::Failed);
        return;
    }

    // The mnemonic is worth showing only once the server holds what it unlocks.
    const QString mnemonic = words.join(QLatin1Char(' '));
    auto job = new StorePrivateKeyApiJob(account, e2eeBaseUrl() + QStringLiteral("private-key"), this);
    job->setPrivateKey(cryptedText);
    connect(job, &StorePrivateKeyApiJob::jsonReceived, job, [this, account, mnemonic](const QJsonDocument &, int retCode) {
        if (retCode != 200) {
            qCInfo(lcCse) << "Store private key failed, return code:" << retCode;
            finishInitialization(Outcome::Failed);
            return;
        }
        qCInfo(lcCse) << "Private key stored encrypted on server.";
        _mnemonic = mnemonic;
        _newMnemonicGenerated = true;
        emit mnemonicGenerated(_mnemonic);
        storeInKeychain(account);
        finishInitialization(Outcome::Loaded);
    });
    job->start();
}

void ClientSideEncryption::getPrivateKeyFromServer(const AccountPtr &account)
{
    qCInfo(lcCse) << "Retrieving private key from server";
    auto job = new JsonApiJob(account, e2eeBaseUrl() + QStringLiteral("private-key"), this);
    connect(job, &JsonApiJob::jsonReceived, job, [this, account](const QJsonDocument &doc, int retCode) {
        if (retCode == 404) {
            qCInfo(lcCse) << "No private key on the server: setup is incomplete.";
            finishInitialization(Outcome::Failed);
            return;
        }
        const QByteArray key = ocsData(doc, QStringLiteral("private-key")).toUtf8();
        if (retCode != 200 || key.isEmpty()) {
            qCInfo(lcCse) << "Error while requesting the private key:" << retCode;
            finishInitialization(Outcome::Failed);
            return;
        }
        qCInfo(lcCse) << "Found private key, lets decrypt it!";
        decryptPrivateKey(account, key);
    });
    job->start();
}

void ClientSideEncryption::decryptPrivateKey(const AccountPtr &account, const QByteArray &key)
{
    // Without the salt no passphrase can ever open the key: asking would never end.
    if (EncryptionHelper::extractPrivateKeySalt(key).isEmpty()) {
        qCWarning(lcCse) << "The server's private key carries no salt";
        finishInitialization(Outcome::Failed);
        return;
    }
    askForMnemonic(account, key, QString());
}

void ClientSideEncryption::askForMnemonic(const AccountPtr &account, const QByteArray &key, const QString &previousAttempt)
{
    const AbstractCredentials *creds = account->credentials();
    Prompter::TextRequest request;
    request.title = tr("Enter E2E passphrase");
    request.label = tr("Please enter your end to end encryption passphrase:<br><br>User: %2<br>Account: %3<br>")
                        .arg(Utility::escape(creds ? creds->user() : QString()), Utility::escape(account->displayName()));
    request.text = previousAttempt;

    Prompter::instance()->askText(request, this, [this, account, key](bool accepted, const QString &mnemonic) {
        if (!accepted) {
            _mnemonic.clear();
            _privateKey.clear();
            qCInfo(lcCse) << "Cancelled";
            finishInitialization(Outcome::Cancelled);
            return;
        }
        const QByteArray salt = EncryptionHelper::extractPrivateKeySalt(key);
        const QByteArray secretKey = EncryptionHelper::generatePassword(passphraseOf(mnemonic), salt);
        if (secretKey.isEmpty()) {
            finishInitialization(Outcome::Failed);
            return;
        }
        const QByteArray privateKey = EncryptionHelper::decryptPrivateKey(secretKey, key);
        _privateKey = privateKey;
        if (!privateKey.isEmpty() && checkPublicKeyValidity(account)) {
            _mnemonic = mnemonic;
            storeInKeychain(account);
            finishInitialization(Outcome::Loaded);
            return;
        }
        _privateKey.clear();
        askForMnemonic(account, key, mnemonic);
    });
}

bool ClientSideEncryption::checkPublicKeyValidity(const AccountPtr &) const
{
    const QByteArray data = EncryptionHelper::generateRandom(64);
    const Pkey publicKey = publicKeyFromPem(_publicKey.toPem());
    const Pkey privateKey = privateKeyFromPem(_privateKey);
    if (data.isEmpty() || !publicKey || !privateKey) {
        qCInfo(lcCse) << "invalid private key";
        EncryptionHelper::collectOpenSslErrors();
        return false;
    }
    const QByteArray encrypted = EncryptionHelper::encryptStringAsymmetric(publicKey.get(), data.toBase64());
    const QByteArray decrypted = encrypted.isEmpty()
        ? QByteArray()
        : EncryptionHelper::decryptStringAsymmetric(privateKey.get(), QByteArray::fromBase64(encrypted));
    if (decrypted.isEmpty() || QByteArray::fromBase64(decrypted) != data) {
        qCInfo(lcCse) << "invalid private key";
        return false;
    }
    return true;
}

} // namespace FHC
