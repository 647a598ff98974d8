#pragma once

#include "quaystonesyncexport.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;

namespace KeychainChunk {
    class ReadJob;
}

/**
 * The end-to-end key material of one account: its RSA private key (PEM), its
 * certificate signed by the server, and the twelve-word mnemonic that unlocks
 * the copy of the private key kept encrypted on the server. Every account
 * holds one by value.
 *
 * initialize() loads the material from the keychain; when that holds no
 * complete, matching set, it fetches and decrypts the material from the
 * server (asking for the mnemonic), or creates it there. Every run ends with
 * initializationFinished(); initializationOutcome() then tells how.
 * Main thread only.
 */
class QUAYSTONESYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        NotStarted,
        Running,
        Unavailable, // the server offers no end-to-end encryption
        Loaded, // key pair, certificate and mnemonic in memory and in the keychain
        Cancelled, // the user cancelled the mnemonic: certificate only
        Failed, // a request, a check or the keychain failed; encryption is not available
    };
    Q_ENUM(Outcome)

    ClientSideEncryption();
    ~ClientSideEncryption() override;

    /// Starts loading the material; a call while a run is going on joins that run.
    void initialize(const AccountPtr &account);
    void fetchFromKeyChain(const AccountPtr &account);
    void writePrivateKey(const AccountPtr &account);
    void writeCertificate(const AccountPtr &account);
    void writeMnemonic(const AccountPtr &account);
    /// Forgets the material and deletes its keychain entries (account removal).
    void forgetSensitiveData(const AccountPtr &account);

    bool newMnemonicGenerated() const { return _newMnemonicGenerated; }
    bool isInitializing() const { return _outcome == Outcome::Running; }
    Outcome initializationOutcome() const { return _outcome; }

    QByteArray privateKey() const { return _privateKey; }
    QSslKey publicKey() const { return _publicKey; }
    QSslCertificate certificate() const { return _certificate; }
    QString mnemonic() const { return _mnemonic; }

    // The server exchange of the key set-up, in the order a run may take them.
    void getPublicKeyFromServer(const AccountPtr &account);
    void fetchAndValidatePublicKeyFromServer(const AccountPtr &account);
    void getPrivateKeyFromServer(const AccountPtr &account);
    void generateKeyPair(const AccountPtr &account);
    void generateCSR(const AccountPtr &account, EVP_PKEY *keyPair);
    void encryptPrivateKey(const AccountPtr &account);
    void decryptPrivateKey(const AccountPtr &account, const QByteArray &key);
    /// True when the private key belongs to the public key (an encrypt-decrypt round trip).
    bool checkPublicKeyValidity(const AccountPtr &account) const;
    /// True only when the certificate's signature verifies with the server's key.
    bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;

    /// How many times a run may start the server exchange over after a bad certificate.
    static constexpr int maxStartOvers = 1;

public slots:
    void slotRequestMnemonic();
    void publicKeyFetched(FHC::KeychainChunk::ReadJob *incoming);
    void privateKeyFetched(FHC::KeychainChunk::ReadJob *incoming);
    void mnemonicKeyFetched(FHC::KeychainChunk::ReadJob *incoming);

signals:
    void initializationFinished();
    void mnemonicGenerated(const QString &mnemonic);
    void showMnemonic(const QString &mnemonic);

private:
    void readKeychainEntry(const AccountPtr &account, const QString &suffix,
        void (ClientSideEncryption::*handler)(FHC::KeychainChunk::ReadJob *));
    void writeKeychainEntry(const AccountPtr &account, const QString &suffix, const QByteArray &data, const char *doneText);
    void clearKeys();
    void storeInKeychain(const AccountPtr &account);
    void askForMnemonic(const AccountPtr &account, const QByteArray &key, const QString &previousAttempt);
    void finishInitialization(Outcome outcome);

    QByteArray _privateKey;
    QSslKey _publicKey;
    QSslCertificate _certificate;
    QString _mnemonic;
    bool _newMnemonicGenerated = false;

    Outcome _outcome = Outcome::NotStarted;
    int _startOvers = 0;
};

} // namespace FHC
