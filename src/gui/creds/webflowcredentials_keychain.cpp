// Keychain storage of the web-flow credentials: each step is an asynchronous
// job whose end starts the next, from the certificate to the password.

#include "creds/webflowcredentials.h"

#include "creds/keychainchunk.h"
#include "network/account.h"
#include "config/theme.h"

#include <qt5keychain/keychain.h>

#include <QLoggingCategory>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcWebFlowCredentials)

namespace FHC {

namespace {
    // The user is kept in the account's settings under this name; the three suffixes below are put
    // after the user to make keychain keys.
    const char keychainUserC[] = "user";
    const char clientKeyPEMC[] = "_clientKeyPEM";
    const char clientCertificatePEMC[] = "_clientCertificatePEM";
    const char clientCaCertificatePEMC[] = "_clientCaCertificatePEM";

    // Each CA certificate has an entry of its own, numbered from 0: for the user demo, slot 2 is
    // demo_clientCaCertificatePEM2. Writing, reading and deleting here all take the key from this
    // function, so a new format would leave stored entries unreachable.
    QString caSlotKey(const QString &user, int index)
    {
        return user + QLatin1String(clientCaCertificatePEMC) + QString::number(index);
    }
}

// The key is made from the server address, the user and the account id; the old form differs only
// in passing an empty id. Without an account the result is empty.
QString WebFlowCredentials::passwordKey(bool oldForm) const
{
    if (!_account)
        return QString();
    return keychainKey(_account->url().toString(), _user, oldForm ? QString() : _account->id());
}

// Starts one write and hands its end to done, the next step of the chain. When a step has nothing
// to write, its caller calls the next one directly with nullptr, so these slots have to cope with
// a null job.
void WebFlowCredentials::startWriteJob(const QString &key, const QByteArray &data,
    void (WebFlowCredentials::*done)(KeychainChunk::WriteJob *))
{
    auto job = new KeychainChunk::WriteJob(_account, key, data);
    connect(job, &KeychainChunk::WriteJob::finished, this, done);
    job->start();
}

// The migration flag goes into each job, so this one switch turns the whole chain to the old
// entries.
void WebFlowCredentials::startReadJob(const QString &key, void (WebFlowCredentials::*done)(KeychainChunk::ReadJob *))
{
    auto job = new KeychainChunk::ReadJob(_account, key, _keychainMigration);
    connect(job, &KeychainChunk::ReadJob::finished, this, done);
    job->start();
}

// Writing

void WebFlowCredentials::persist()
{
    // Every keychain key contains the user, so without one nothing could be stored where a later
    // fetch would find it.
    if (_user.isEmpty() || !_account)
        return;

    // The user goes to the settings first: fetchFromKeychain needs it from there before it can
    // build any key.
    _account->setCredentialSetting(QLatin1String(keychainUserC), _user);
    emit _account->wantsAccountSaved(_account);

    // The secrets follow one after the other: certificate, key, CA certificates, password. A null
    // certificate starts no job and passes straight to the next step.
    if (!_clientSslCertificate.isNull())
        startWriteJob(_user + QLatin1String(clientCertificatePEMC), _clientSslCertificate.toPem(),
            &WebFlowCredentials::slotWriteClientCertPEMJobDone);
    else
        slotWriteClientCertPEMJobDone(nullptr);
}

// The job is not examined: a failed certificate write does not hold up the key, the CA
// certificates or the password.
void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *)
{
    if (!_clientSslKey.isNull())
        startWriteJob(_user + QLatin1String(clientKeyPEMC), _clientSslKey.toPem(), &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
    else
        slotWriteClientKeyPEMJobDone(nullptr);
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *)
{
    // Leftovers of an earlier round that did not finish are dropped here.
    _clientSslCaCertificatesWriteQueue.clear();
    if (_clientSslCaCertificates.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    // The queue is a copy that gets used up. The full list stays as it is, because the slot number
    // is worked out from the sizes of both.
    _clientSslCaCertificatesWriteQueue = _clientSslCaCertificates;
    writeSingleClientCaCertPEM();
}

// Writes one certificate per call; slotWriteClientCaCertsPEMJobDone comes back here until the
// queue is empty.
void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    const QSslCertificate certificate = _clientSslCaCertificatesWriteQueue.takeFirst();
    // The slot is the certificate's place in the full list. Of 3 certificates, the first one taken
    // leaves 2 queued, so 3 - 2 - 1 = 0; the last leaves none, so 3 - 0 - 1 = 2. This holds only
    // while the full list does not change during the round.
    const int index = (_clientSslCaCertificates.size() - _clientSslCaCertificatesWriteQueue.size()) - 1;
    // Slots run from 0 to 9. An eleventh certificate would get index 10, so the round ends there
    // and the password is written next.
    if (index >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << index
                                        << "cutting off after" << maxClientCaCertificates << "certs";
        _clientSslCaCertificatesWriteQueue.clear();
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    startWriteJob(caSlotKey(_user, index), certificate.toPem(), &WebFlowCredentials::slotWriteClientCaCertsPEMJobDone);
}

// A null job means that no CA certificate is left to write. After a real job the queue decides; a
// slot that failed is logged and the next one is still tried.
void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *writeJob)
{
    if (writeJob) {
        if (writeJob->error() != QKeychain::NoError)
            qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
        if (!_clientSslCaCertificatesWriteQueue.isEmpty()) {
            writeSingleClientCaCertPEM();
            return;
        }
    }
    startPasswordWriteJob();
}

void WebFlowCredentials::startPasswordWriteJob()
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    // Without a secure store the job fails instead of keeping the password in plain text.
    job->setInsecureFallback(false);
    job->setKey(passwordKey());
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->start();
}

// The end of the chain. persist has returned long before, so a failure shows up in the log and
// nowhere else.
void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    if (job && job->error() != QKeychain::NoError)
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << job->errorString();
}

// Reading

void WebFlowCredentials::fetchFromKeychain()
{
    _wasFetched = true;
    // The keys below contain the user, so it must be known before the first of them is built.
    fetchUser();

    // Here fetched goes out before this call returns, so the receiver must be connected
    // beforehand.
    if (_ready) {
        emit fetched();
        return;
    }

    if (passwordKey().isEmpty()) {
        // Nothing to look up without a user; the account goes on to ask.
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
        // Sent from the event loop, so the receiver hears of it after this call has returned, as
        // with a real read.
        QTimer::singleShot(0, this, &WebFlowCredentials::fetched);
        return;
    }

    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

// Starts the read chain: certificate, key, CA slots, password. slotReadPasswordJobDone starts it a
// second time for the old entries.
void WebFlowCredentials::fetchFromKeychainHelper()
{
    startReadJob(_user + QLatin1String(clientCertificatePEMC), &WebFlowCredentials::slotReadClientCertPEMJobDone);
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // Only data that parses replaces the certificate in memory; whatever the outcome, the key is
    // read next.
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!certificates.isEmpty())
            _clientSslCertificate = certificates.first();
    }
    startReadJob(_user + QLatin1String(clientKeyPEMC), &WebFlowCredentials::slotReadClientKeyPEMJobDone);
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        QByteArray pem = readJob->binaryData();
        _clientSslKey = privateKeyFromPem(pem);
        if (_clientSslKey.isNull())
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        pem.fill('\0');
    } else {
        // An account with no client key stored comes through here as well, and the chain goes on.
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << (readJob ? readJob->errorString() : QString());
    }

    // The size of this list is the number of the next slot to read, so it must be empty before
    // slot 0. Otherwise the second pass of a migration would go on after the entries of the first.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    if (_clientSslCaCertificates.size() >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after"
                                        << maxClientCaCertificates;
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }
    // With two certificates read, the size is 2 and slot 2 is asked for.
    startReadJob(caSlotKey(_user, _clientSslCaCertificates.size()), &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob) {
        const QList<QSslCertificate> certificates = readJob->error() == QKeychain::NoError
            ? QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem)
            : QList<QSslCertificate>();
        // Each certificate that parses makes the list longer and so moves the reading on by one
        // slot. Of an entry with several certificates only the first is kept.
        if (!certificates.isEmpty()) {
            _clientSslCaCertificates.append(certificates.first());
            readSingleClientCaCertPEM();
            return;
        }
        // A slot that is missing after the last one ends the list; an
        // unreadable one ends it too, so the same slot is never asked again.
        const bool endOfList = readJob->error() == QKeychain::EntryNotFound && !_clientSslCaCertificates.isEmpty();
        if (!endOfList)
            qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << _clientSslCaCertificates.size()
                                            << readJob->errorString();
    }
    startPasswordReadJob();
}

void WebFlowCredentials::startPasswordReadJob()
{
    auto job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    // The password follows the same flag as the certificate jobs, so one pass never mixes the two
    // forms.
    job->setKey(passwordKey(_keychainMigration));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    // startPasswordReadJob connects this slot to a ReadPasswordJob, which is what makes the cast
    // valid.
    auto job = static_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const QKeychain::Error error = job->error();

    // Only a missing entry leads to the second pass, not another error such as denied access. The
    // flag, once set, keeps a password missing in both forms from starting a third.
    if (!_keychainMigration && error == QKeychain::EntryNotFound) {
        // Perhaps an older version stored everything without the account id.
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    if (_user.isEmpty())
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";

    if (error == QKeychain::NoError) {
        _password = job->textData();
        _ready = true;
        _credentialsValid = true;
    } else {
        qCWarning(lcWebFlowCredentials) << "Could not read the app password of" << _user << "from the keychain:"
                                        << job->errorString();
        _ready = false;
    }

    // Remembered for the steps after the signal, since the flag is reset before fetched goes out
    // and a receiver may start a new fetch at once.
    const bool migrating = _keychainMigration;
    // Also after a failed read of the old form: the next fetch looks for the
    // current form first, where a later login writes the password.
    _keychainMigration = false;
    emit fetched();

    if (migrating && _ready) {
        persist();
        deleteKeychainEntries(true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

// Deleting

void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries)
{
    if (!_account)
        return;
    auto job = new KeychainChunk::DeleteJob(_account, _user, oldKeychainEntries);
    job->start();

    // Signing out keeps the certificate for the next login; a wipe does not.
    if (_account->isRemoteWipeRequested())
        deleteCertificateEntries(oldKeychainEntries);
}

void WebFlowCredentials::deleteCertificateEntries(bool oldKeychainEntries)
{
    // With an empty user the keys would be the bare suffixes, which belong to no user.
    if (!_account || _user.isEmpty())
        return;
    QStringList keys { _user + QLatin1String(clientKeyPEMC), _user + QLatin1String(clientCertificatePEMC) };
    // Every slot, not only those read: the list in memory may be shorter than what is stored.
    for (int i = 0; i < maxClientCaCertificates; ++i)
        keys.append(caSlotKey(_user, i));
    for (const QString &key : qAsConst(keys)) {
        // The jobs run side by side and their results are not awaited, so a slot that was never
        // written does not stop the others.
        auto job = new KeychainChunk::DeleteJob(_account, key, oldKeychainEntries);
        job->start();
    }
}

} // namespace FHC
