/*
 * Keeps the server side of end-to-end encryption in memory: a certificate and a private key blob
 * per user, and metadata and a lock token per folder, keyed by file id. The OCS routes and the
 * direct setters work on the same tables, so a test can prepare a state that requests then see.
 * Folder routes first resolve the id for the requesting user. Unlocking a folder and replacing its
 * metadata need the token that locking handed out, while certificates are signed with one RSA key
 * held by the service.
 */
#include "server/e2eeservice.h"

#include "server/filenode.h"
#include "server/ocsrouter.h"

#include <QJsonObject>
#include <QUuid>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace FHC {
namespace TestServer {

namespace {

    const QString e2eeApiBase = QStringLiteral("apps/end_to_end_encryption/api/v1/");

    // Drains the BIO; both the end of the data and an error give a count of zero or less and end
    // the loop.
    QByteArray readBio(BIO *bio)
    {
        QByteArray out;
        char buffer[4096];
        int n;
        while ((n = BIO_read(bio, buffer, sizeof(buffer))) > 0)
            out.append(buffer, n);
        return out;
    }

    // Runs the writer against a memory BIO and copies out the text before freeing it. A writer
    // that reports failure gives an empty array, which callers can take as the sign of failure.
    template <typename Write>
    QByteArray toPem(Write write)
    {
        BIO *bio = BIO_new(BIO_s_mem());
        QByteArray out = write(bio) ? readBio(bio) : QByteArray();
        BIO_free(bio);
        return out;
    }

    /// The CN of an X509 name as UTF-8 text.
    QString commonName(X509_NAME *name)
    {
        // Starting at -1 searches from the first entry, so the first CN counts if there are
        // several.
        const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
        if (index < 0)
            return QString();
        ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
        // OpenSSL allocates this buffer during the conversion, so it is freed with OPENSSL_free
        // once the text is copied. A negative length means the conversion failed.
        unsigned char *utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0)
            return QString();
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
        OPENSSL_free(utf8);
        return text;
    }

    OcsReply ocsNotFound(const QString &message) { return OcsReply::error(404, 404, message); }
    OcsReply ocsForbidden(const QString &message) { return OcsReply::error(403, 403, message); }

    /// Every "e2e-token" the request carries (header, query, form) equals the lock's, and there is one.
    bool carriesToken(const OcsRequest &request, const QByteArray &token)
    {
        QList<QByteArray> sent;
        if (request.http.headers.contains("e2e-token"))
            sent.append(request.http.headers.value("e2e-token"));
        for (const QString &value : request.http.query.allQueryItemValues(QStringLiteral("e2e-token"), QUrl::FullyDecoded))
            sent.append(value.toUtf8());
        for (const auto &field : request.formBody) {
            if (field.first == QLatin1String("e2e-token"))
                sent.append(field.second.toUtf8());
        }
        // Callers pass the value looked up in the lock table, which is empty for an unlocked
        // folder. Without the test for an empty token, a request sending an empty "e2e-token"
        // would match a lock that does not exist.
        if (sent.isEmpty() || token.isEmpty())
            return false;
        // One differing copy is enough to refuse: a right token in the header does not make up for
        // a wrong one in the form.
        for (const QByteArray &value : sent) {
            if (value != token)
                return false;
        }
        return true;
    }

} // namespace

// Made on first use: most servers of the test suite never need it.
struct E2eeService::ServerKey
{
    EVP_PKEY *key = nullptr;
    EVP_PKEY *get()
    {
        // Later calls return the same key, so certificates signed earlier still verify against the
        // public key served. If generation fails, the pointer stays null and the next call tries
        // again.
        if (!key)
            key = EVP_RSA_gen(2048);
        return key;
    }
    // EVP_PKEY_free accepts null, so a key that was never made needs no check.
    ~ServerKey() { EVP_PKEY_free(key); }
};

E2eeService::E2eeService()
    : _key(std::make_unique<ServerKey>())
{
}

// Defined here because unique_ptr needs the complete ServerKey to delete it.
E2eeService::~E2eeService() = default;

QByteArray E2eeService::serverPublicKey() const
{
    // May generate the key although the method is const, since constness does not reach through
    // the pointer.
    return toPem([this](BIO *bio) { return PEM_write_bio_PUBKEY(bio, _key->get()) == 1; });
}

// An empty certificate removes the entry, after which the user can have a new request signed
// instead of getting a 409.
void E2eeService::setCertificate(const QString &user, const QByteArray &pem)
{
    if (pem.isEmpty())
        _certificates.remove(user);
    else
        _certificates.insert(user, pem);
}

void E2eeService::setPrivateKey(const QString &user, const QByteArray &blob)
{
    if (blob.isEmpty())
        _privateKeys.remove(user);
    else
        _privateKeys.insert(user, blob);
}

// Bypasses the lock and the folder lookup of the routes: the id is taken as given, and empty
// metadata removes the entry.
void E2eeService::setMetadata(quint64 fileId, const QByteArray &metadata)
{
    if (metadata.isEmpty())
        _metadata.remove(fileId);
    else
        _metadata.insert(fileId, metadata);
}

// Returns the new token, or an empty array if the folder is already locked; the existing lock is
// left alone. The 16 bytes of the UUID become 32 hexadecimal digits.
QByteArray E2eeService::lock(quint64 fileId)
{
    if (_locks.contains(fileId))
        return QByteArray();
    const QByteArray token = QUuid::createUuid().toRfc4122().toHex();
    _locks.insert(fileId, token);
    return token;
}

// Issues a certificate for the given public key, with the CN as its subject, signed by the
// server's key. Returns an empty array if the key cannot be read or signing fails.
QByteArray E2eeService::signCertificate(const QByteArray &publicKeyPem, const QString &cn) const
{
    BIO *in = BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size());
    EVP_PKEY *publicKey = PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!publicKey)
        return QByteArray();
    X509 *cert = X509_new();
    // Shared by all instances in the process, so two services do not issue the same serial number.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    // Validity begins an hour in the past, which tolerates a client clock that runs slightly
    // behind, and ends 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    const QByteArray cnBytes = cn.toUtf8();
    // The subject passes its length in bytes, which differs from the character count for names
    // outside ASCII; the issuer below passes -1 to have its literal measured.
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char *>(cnBytes.constData()), cnBytes.size(), -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert), "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>("Quaystone test server"), -1, -1, 0);
    X509_set_pubkey(cert, publicKey);
    QByteArray pem;
    // Signing comes after every field is set because the signature covers them. X509_sign returns
    // the signature's size, or zero on failure.
    if (X509_sign(cert, _key->get(), EVP_sha256()) > 0)
        pem = toPem([cert](BIO *bio) { return PEM_write_bio_X509(bio, cert) == 1; });
    X509_free(cert);
    EVP_PKEY_free(publicKey);
    return pem;
}

// The handlers capture this object and copies of findNode, so the service must outlive the
// router's use of them.
void E2eeService::registerEndpoints(OcsRouter &router, FindNode findNode)
{
    // Turns the id captured from the URL into a folder of the requesting user. The route pattern
    // admits digits of any length, so a number too large for 64 bits fails the conversion and
    // gives null, as do an unknown id and a plain file.
    auto folder = [findNode](const OcsRequest &request) -> FileNode * {
        bool ok = false;
        const quint64 id = request.captures.value(0).toULongLong(&ok);
        FileNode *node = ok ? findNode(request.user, id) : nullptr;
        return node && node->isDirectory ? node : nullptr;
    };

    router.add("GET", e2eeApiBase + QStringLiteral("public-key"), [this](OcsRequest &request) {
        if (!_certificates.contains(request.user))
            return ocsNotFound(QStringLiteral("Could not find the public key"));
        return OcsReply::ok(QJsonObject { { QStringLiteral("public-keys"),
            QJsonObject { { request.user, QString::fromLatin1(_certificates.value(request.user)) } } } });
    });

    // Signs a request whose own signature verifies and whose CN names the user.
    router.add("POST", e2eeApiBase + QStringLiteral("public-key"), [this](OcsRequest &request) {
        if (_certificates.contains(request.user))
            return OcsReply::error(409, 409, QStringLiteral("A public key already exists"));
        const QByteArray csr = request.formValue(QStringLiteral("csr")).toUtf8();
        BIO *in = BIO_new_mem_buf(csr.constData(), csr.size());
        X509_REQ *req = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        if (!req)
            return OcsReply::error(400, 400, QStringLiteral("Not a certificate request"));
        // This pointer is borrowed from the request and dies with it. The signature check, the CN
        // and the PEM copy of the key are therefore all taken before X509_REQ_free.
        EVP_PKEY *publicKey = X509_REQ_get0_pubkey(req);
        const bool signatureOk = publicKey && X509_REQ_verify(req, publicKey) == 1;
        const QString cn = commonName(X509_REQ_get_subject_name(req));
        const QByteArray publicKeyPem = publicKey
            ? toPem([publicKey](BIO *bio) { return PEM_write_bio_PUBKEY(bio, publicKey) == 1; })
            : QByteArray();
        X509_REQ_free(req);
        if (!signatureOk)
            return OcsReply::error(400, 400, QStringLiteral("The request's signature does not verify"));
        // A missing or unreadable CN arrives here as a null string and so matches no named user.
        if (cn != request.user)
            return OcsReply::error(400, 400, QStringLiteral("Common name (CN) does not match the current user"));
        const QByteArray certificate = signCertificate(publicKeyPem, cn);
        if (certificate.isEmpty())
            return OcsReply::error(500, 500, QStringLiteral("Could not sign"));
        // Stored only once signing has succeeded, so a failed attempt does not block the next one
        // with a 409.
        _certificates.insert(request.user, certificate);
        return OcsReply::ok(QJsonObject { { QStringLiteral("public-key"), QString::fromLatin1(certificate) } });
    });

    router.add("GET", e2eeApiBase + QStringLiteral("server-key"), [this](OcsRequest &) {
        return OcsReply::ok(QJsonObject { { QStringLiteral("public-key"), QString::fromLatin1(serverPublicKey()) } });
    });

    router.add("GET", e2eeApiBase + QStringLiteral("private-key"), [this](OcsRequest &request) {
        if (!_privateKeys.contains(request.user))
            return ocsNotFound(QStringLiteral("Could not find the private key"));
        return OcsReply::ok(QJsonObject { { QStringLiteral("private-key"), QString::fromLatin1(_privateKeys.value(request.user)) } });
    });

    router.add("POST", e2eeApiBase + QStringLiteral("private-key"), [this](OcsRequest &request) {
        if (_privateKeys.contains(request.user))
            return OcsReply::error(409, 409, QStringLiteral("A private key already exists"));
        // The blob is kept as sent, without parsing; only an empty one is refused.
        const QByteArray key = request.formValue(QStringLiteral("privateKey")).toUtf8();
        if (key.isEmpty())
            return OcsReply::error(400, 400, QStringLiteral("No private key"));
        _privateKeys.insert(request.user, key);
        return OcsReply::ok(QJsonObject { { QStringLiteral("private-key"), QString::fromLatin1(key) } });
    });

    // One handler serves both methods: PUT marks the folder as encrypted and DELETE clears the
    // mark. Capturing the method pointer is sound because it refers to a string literal, which
    // lives as long as the program.
    for (const char *method : { "PUT", "DELETE" }) {
        router.add(method, e2eeApiBase + QStringLiteral("encrypted/(\\d+)"), [folder, method](OcsRequest &request) {
            FileNode *node = folder(request);
            if (!node)
                return ocsNotFound(QStringLiteral("No such folder"));
            node->encrypted = qstrcmp(method, "PUT") == 0;
            return OcsReply::ok(QJsonObject());
        });
    }

    router.add("POST", e2eeApiBase + QStringLiteral("lock/(\\d+)"), [this, folder](OcsRequest &request) {
        FileNode *node = folder(request);
        if (!node)
            return ocsNotFound(QStringLiteral("No such folder"));
        const QByteArray token = lock(node->fileId);
        if (token.isEmpty())
            return ocsForbidden(QStringLiteral("File already locked"));
        return OcsReply::ok(QJsonObject { { QStringLiteral("e2e-token"), QString::fromLatin1(token) } });
    });

    router.add("DELETE", e2eeApiBase + QStringLiteral("lock/(\\d+)"), [this, folder](OcsRequest &request) {
        FileNode *node = folder(request);
        if (!node)
            return ocsNotFound(QStringLiteral("No such folder"));
        // Tested before the token so that an unlocked folder answers 404, while a wrong or missing
        // token on a locked one answers 403.
        if (!_locks.contains(node->fileId))
            return ocsNotFound(QStringLiteral("Not locked"));
        if (!carriesToken(request, _locks.value(node->fileId)))
            return ocsForbidden(QStringLiteral("Wrong lock token"));
        _locks.remove(node->fileId);
        return OcsReply::ok(QJsonObject());
    });

    router.add("GET", e2eeApiBase + QStringLiteral("meta-data/(\\d+)"), [this, folder](OcsRequest &request) {
        FileNode *node = folder(request);
        if (!node || !_metadata.contains(node->fileId))
            return ocsNotFound(QStringLiteral("No metadata"));
        return OcsReply::ok(QJsonObject { { QStringLiteral("meta-data"), QString::fromUtf8(_metadata.value(node->fileId)) } });
    });

    router.add("POST", e2eeApiBase + QStringLiteral("meta-data/(\\d+)"), [this, folder](OcsRequest &request) {
        FileNode *node = folder(request);
        if (!node)
            return ocsNotFound(QStringLiteral("No such folder"));
        // Creates metadata only where none exists; replacing it goes through PUT, which asks for
        // the lock token.
        if (_metadata.contains(node->fileId))
            return OcsReply::error(409, 409, QStringLiteral("Metadata already exists"));
        const QString metadata = request.formValue(QStringLiteral("metaData"));
        if (metadata.isEmpty())
            return OcsReply::error(400, 400, QStringLiteral("No metadata"));
        _metadata.insert(node->fileId, metadata.toUtf8());
        return OcsReply::ok(QJsonObject { { QStringLiteral("meta-data"), metadata } });
    });

    router.add("PUT", e2eeApiBase + QStringLiteral("meta-data/(\\d+)"), [this, folder](OcsRequest &request) {
        FileNode *node = folder(request);
        if (!node)
            return ocsNotFound(QStringLiteral("No such folder"));
        // An unlocked folder yields an empty token here, which carriesToken refuses, so this check
        // covers both a missing lock and a wrong token. It precedes the metadata lookup, so
        // without the token the answer is 403 even where no metadata exists.
        if (!carriesToken(request, _locks.value(node->fileId)))
            return ocsForbidden(QStringLiteral("Folder not locked with this token"));
        if (!_metadata.contains(node->fileId))
            return ocsNotFound(QStringLiteral("No metadata to update"));
        const QString metadata = request.formValue(QStringLiteral("metaData"));
        if (metadata.isEmpty())
            return OcsReply::error(400, 400, QStringLiteral("No metadata"));
        _metadata.insert(node->fileId, metadata.toUtf8());
        return OcsReply::ok(QJsonObject { { QStringLiteral("meta-data"), metadata } });
    });

    router.add("DELETE", e2eeApiBase + QStringLiteral("meta-data/(\\d+)"), [this, folder](OcsRequest &request) {
        FileNode *node = folder(request);
        if (!node || !_metadata.contains(node->fileId))
            return ocsNotFound(QStringLiteral("No metadata"));
        // Removes the metadata alone; the folder's lock and its encrypted mark stay as they are.
        _metadata.remove(node->fileId);
        return OcsReply::ok(QJsonObject());
    });
}

} // namespace TestServer
} // namespace FHC
