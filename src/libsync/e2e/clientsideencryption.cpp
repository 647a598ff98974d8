#include "e2e/clientsideencryption.h"

#include "creds/abstractcredentials.h"
#include "creds/keychainchunk.h"
#include "e2e/encryptionhelper.h"
#include "network/account.h"

namespace FHC {

namespace {
    const QString certificateSuffix = QStringLiteral("_e2e-certificate");
    const QString privateKeySuffix = QStringLiteral("_e2e-private");
    const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");

    /// The keychain key's user part: the credentials' user and the entry's suffix.
    QString entryName(const AccountPtr &account, const QString &suffix)
    {
        const AbstractCredentials *creds = account ? account->credentials() : nullptr;
        return creds ? creds->user() + suffix : QString();
    }

    AccountPtr accountOf(const QObject *job)
    {
        return job->property("account").value<AccountPtr>();
    }

    bool readFailed(const KeychainChunk::ReadJob *job)
    {
        return job->error() != QKeychain::NoError || job->binaryData().isEmpty();
    }
}

ClientSideEncryption::ClientSideEncryption() = default;

ClientSideEncryption::~ClientSideEncryption() = default;

void ClientSideEncryption::initialize(const AccountPtr &account)
{
    // A second connection check during a run waits for the same end.
    if (_outcome == Outcome::Running) {
        qCInfo(lcCse) << "Initializing: joining the run in progress";
        return;
    }
    qCInfo(lcCse) << "Initializing";
    _outcome = Outcome::Running;
    _startOvers = 0;
    if (!account->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        finishInitialization(Outcome::Unavailable);
        return;
    }
    fetchFromKeyChain(account);
}

void ClientSideEncryption::finishInitialization(Outcome outcome)
{
    qCInfo(lcCse) << "Initialization finished:" << outcome;
    _outcome = outcome;
    emit initializationFinished();
}

void ClientSideEncryption::fetchFromKeyChain(const AccountPtr &account)
{
    readKeychainEntry(account, certificateSuffix, &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::readKeychainEntry(const AccountPtr &account, const QString &suffix,
    void (ClientSideEncryption::*handler)(KeychainChunk::ReadJob *))
{
    const QString name = entryName(account, suffix);
    if (name.isEmpty()) {
        qCWarning(lcCse) << "No credentials to name the keychain entries by";
        finishInitialization(Outcome::Failed);
        return;
    }
    auto job = new KeychainChunk::ReadJob(account.data(), name, false);
    job->setProperty("account", QVariant::fromValue(account));
    connect(job, &KeychainChunk::ReadJob::finished, this, handler);
    job->start();
}

void ClientSideEncryption::publicKeyFetched(KeychainChunk::ReadJob *incoming)
{
    const AccountPtr account = accountOf(incoming);
    if (readFailed(incoming)) {
        qCInfo(lcCse) << "No certificate in the keychain:" << incoming->errorString();
        getPublicKeyFromServer(account);
        return;
    }
    _certificate = QSslCertificate(incoming->binaryData(), QSsl::Pem);
    if (_certificate.isNull()) {
        qCInfo(lcCse) << "The keychain's certificate is not a PEM certificate";
        getPublicKeyFromServer(account);
        return;
    }
    _publicKey = _certificate.publicKey();
    qCInfo(lcCse) << "Public key fetched from keychain";
    readKeychainEntry(account, privateKeySuffix, &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(KeychainChunk::ReadJob *incoming)
{
    const AccountPtr account = accountOf(incoming);
    if (readFailed(incoming)) {
        qCInfo(lcCse) << "No private key in the keychain:" << incoming->errorString();
        _certificate = QSslCertificate();
        _publicKey = QSslKey();
        getPublicKeyFromServer(account);
        return;
    }
    _privateKey = incoming->binaryData();
    qCInfo(lcCse) << "Private key fetched from keychain";
    readKeychainEntry(account, mnemonicSuffix, &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(KeychainChunk::ReadJob *incoming)
{
    const AccountPtr account = accountOf(incoming);
    if (incoming->error() != QKeychain::NoError || incoming->textData().isEmpty()) {
        qCInfo(lcCse) << "No mnemonic in the keychain:" << incoming->errorString();
        clearKeys();
        getPublicKeyFromServer(account);
        return;
    }
    // A key that does not open what its certificate locks would make every
    // metadata key unreadable: take the material from the server instead.
    if (!checkPublicKeyValidity(account)) {
        qCWarning(lcCse) << "The keychain's private key does not belong to its certificate";
        clearKeys();
        getPublicKeyFromServer(account);
        return;
    }
    _mnemonic = incoming->textData();
    qCInfo(lcCse) << "Mnemonic fetched from keychain";
    finishInitialization(Outcome::Loaded);
}

void ClientSideEncryption::clearKeys()
{
    _certificate = QSslCertificate();
    _publicKey = QSslKey();
    _privateKey.clear();
}

void ClientSideEncryption::writeKeychainEntry(const AccountPtr &account, const QString &suffix, const QByteArray &data, const char *doneText)
{
    const QString name = entryName(account, suffix);
    if (name.isEmpty()) {
        qCWarning(lcCse) << "No credentials to name the keychain entries by";
        return;
    }
    auto job = new KeychainChunk::WriteJob(account.data(), name, data);
    connect(job, &KeychainChunk::WriteJob::finished, this, [doneText](KeychainChunk::WriteJob *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcCse) << doneText;
        else
            qCWarning(lcCse) << doneText << "failed:" << incoming->errorString();
    });
    job->start();
}

void ClientSideEncryption::writePrivateKey(const AccountPtr &account)
{
    writeKeychainEntry(account, privateKeySuffix, _privateKey, "Private key stored in keychain");
}

void ClientSideEncryption::writeCertificate(const AccountPtr &account)
{
    writeKeychainEntry(account, certificateSuffix, _certificate.toPem(), "Certificate stored in keychain");
}

void ClientSideEncryption::writeMnemonic(const AccountPtr &account)
{
    writeKeychainEntry(account, mnemonicSuffix, _mnemonic.toUtf8(), "Mnemonic stored in keychain");
}

void ClientSideEncryption::storeInKeychain(const AccountPtr &account)
{
    writePrivateKey(account);
    writeCertificate(account);
    writeMnemonic(account);
}

void ClientSideEncryption::forgetSensitiveData(const AccountPtr &account)
{
    clearKeys();
    _mnemonic.clear();
    for (const QString &suffix : { privateKeySuffix, certificateSuffix, mnemonicSuffix }) {
        const QString name = entryName(account, suffix);
        if (name.isEmpty())
            continue;
        auto job = new KeychainChunk::DeleteJob(account.data(), name, false);
        job->start();
    }
}

void ClientSideEncryption::slotRequestMnemonic()
{
    emit showMnemonic(_mnemonic);
}

} // namespace FHC
