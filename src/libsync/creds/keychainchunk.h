#pragma once

#include "quaystonesyncexport.h"

#include <qt5keychain/keychain.h>

#include <QByteArray>
#include <QObject>
#include <QString>

namespace FHC {

class Account;

/**
 * Keychain jobs that bind keys to an account, can read and delete the legacy
 * key without the account id, and can wait synchronously. A value may span up
 * to MaxChunks entries ("key", "key.1" … "key.9"); on this platform it always
 * fits in the first.
 */
namespace KeychainChunk {

    constexpr int MaxChunks = 10;

    class QUAYSTONESYNC_EXPORT Job : public QObject
    {
        Q_OBJECT
    public:
        explicit Job(QObject *parent = nullptr);
        ~Job() override;

        QKeychain::Error error() const { return _error; }
        QString errorString() const { return _errorString; }

        QByteArray binaryData() const { return _chunkBuffer; }
        /** The data as UTF-8 text, up to the first zero byte. */
        QString textData() const;

        bool insecureFallback() const { return _insecureFallback; }
        bool autoDelete() const { return _autoDelete; }
        void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

    protected:
        /** The keychain key of entry `index`. */
        QString entryKey(int index) const;
        /** Runs `start` and waits in a local event loop until `finished`. */
        template <typename JobType>
        void startAndWait(JobType *job, void (JobType::*startStep)());
        void finishJob();

        QString _serviceName;
        Account *_account = nullptr;
        QString _key;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        bool _legacyKey = false;

        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;

        int _chunkCount = 0;
        QByteArray _chunkBuffer;

    private:
        bool _waiting = false;
    };

    class QUAYSTONESYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT
    public:
        WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

        void start();
        /** Writes and waits; true when no error occurred. */
        bool exec();

    signals:
        void finished(FHC::KeychainChunk::WriteJob *job);

    private slots:
        void slotWriteJobDone(QKeychain::Job *incomingJob);
    };

    class QUAYSTONESYNC_EXPORT ReadJob : public Job
    {
        Q_OBJECT
    public:
        ReadJob(Account *account, const QString &key, bool legacyKey, QObject *parent = nullptr);
        ReadJob(const QString &key, QObject *parent = nullptr);

        void start();
        /** Reads and waits; true on success. On failure the data is cleared. */
        bool exec();

    signals:
        void finished(FHC::KeychainChunk::ReadJob *job);

    private slots:
        void slotReadJobDone(QKeychain::Job *incomingJob);
    };

    class QUAYSTONESYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT
    public:
        DeleteJob(Account *account, const QString &key, bool legacyKey, QObject *parent = nullptr);
        DeleteJob(const QString &key, QObject *parent = nullptr);

        void start();
        /** Deletes and waits; true on success. */
        bool exec();

    signals:
        void finished(FHC::KeychainChunk::DeleteJob *job);

    private slots:
        void slotDeleteJobDone(QKeychain::Job *incomingJob);
    };

} // namespace KeychainChunk
} // namespace FHC
