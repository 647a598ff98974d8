#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace FHC {
namespace TestServer {

struct FileNode;
class OcsRouter;

/**
 * The end-to-end-encryption API under "apps/end_to_end_encryption/api/v1/":
 * users' certificates (signed from their requests with the server's own RSA
 * key) and encrypted private keys, folders' encrypted flags, locks and
 * metadata. Tests read and replace what it holds as another client would.
 */
class E2eeService
{
public:
    /// The directory node with this file id in the user's tree; null when none.
    using FindNode = std::function<FileNode *(const QString &user, quint64 fileId)>;

    E2eeService();
    ~E2eeService();

    void registerEndpoints(OcsRouter &router, FindNode findNode);

    QByteArray serverPublicKey() const; // PEM
    QByteArray certificate(const QString &user) const { return _certificates.value(user); }
    QByteArray privateKey(const QString &user) const { return _privateKeys.value(user); }
    /// Replaces (empty: removes) what the server holds for the user.
    void setCertificate(const QString &user, const QByteArray &pem);
    void setPrivateKey(const QString &user, const QByteArray &blob);
    /// A certificate for this public key (PEM) and common name, signed by the server.
    QByteArray signCertificate(const QByteArray &publicKeyPem, const QString &commonName) const;

    bool hasMetadata(quint64 fileId) const { return _metadata.contains(fileId); }
    QByteArray metadata(quint64 fileId) const { return _metadata.value(fileId); }
    void setMetadata(quint64 fileId, const QByteArray &metadata); // empty: removes

    bool isLocked(quint64 fileId) const { return _locks.contains(fileId); }
    QByteArray lockToken(quint64 fileId) const { return _locks.value(fileId); }
    /// Locks as another client would; returns the token, empty when already locked.
    QByteArray lock(quint64 fileId);
    void unlock(quint64 fileId) { _locks.remove(fileId); }

private:
    struct ServerKey;
    std::unique_ptr<ServerKey> _key;
    QHash<QString, QByteArray> _certificates;
    QHash<QString, QByteArray> _privateKeys;
    QHash<quint64, QByteArray> _metadata;
    QHash<quint64, QByteArray> _locks;
};

} // namespace TestServer
} // namespace FHC
