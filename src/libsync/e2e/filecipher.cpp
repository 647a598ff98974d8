/*
 * Encrypts and decrypts whole files with AES-128-GCM, a block at a time, so a file need not fit in
 * memory. Both directions run the same course: gcmContext checks key and IV, openBoth opens the
 * files, a loop passes blocks through the cipher, the tag is settled, and closeBoth writes out
 * what is still buffered. The encrypted file is the cipher text followed by the tag, so 3000 bytes
 * become 3016. Decryption writes plain text before it can check the tag, so its output counts only
 * once it has returned true.
 */
#include "e2e/encryptionhelper.h"

#include "e2e/opensslhandles.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace FHC {
namespace EncryptionHelper {

namespace {

    using namespace OpenSsl;

    // The amount read at a time: 3000 bytes go as 1024, 1024 and 952. It leaves no trace in the
    // encrypted file.
    constexpr int blockSize = 1024;

    /// Both files open; false (logged) when one does not.
    bool openBoth(QFile *input, QFile *output)
    {
        // The input comes first because opening the output empties it: when the input cannot be
        // opened, an existing output file keeps its content.
        if (!input->open(QIODevice::ReadOnly)) {
            qCDebug(lcCse) << "Could not open input file for reading" << input->errorString();
            return false;
        }
        if (!output->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCDebug(lcCse) << "Could not oppen output file for writing" << output->errorString();
            input->close();
            return false;
        }
        return true;
    }

    /// A context for AES-128-GCM in the given direction with key and IV set; null on failure.
    CipherCtx gcmContext(bool encrypt, const QByteArray &key, const QByteArray &iv)
    {
        // The cipher reads 16 key bytes whatever it is given. The IV may have another length than
        // GCM's default, which is why it is set below before the IV itself.
        if (key.size() != symmetricKeyLength || iv.isEmpty()) {
            qCInfo(lcCse) << "Refusing a file key of" << key.size() << "bytes and an IV of" << iv.size() << "bytes";
            return {};
        }
        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx) {
            qCInfo(lcCse) << "Could not create context";
            return {};
        }
        const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr)
                                 : EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
        if (!init) {
            qCInfo(lcCse) << "Could not init cipher";
            return {};
        }
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr)) {
            qCInfo(lcCse) << "Could not set iv length";
            return {};
        }
        const int keyed = encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv))
                                  : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv));
        if (!keyed) {
            qCInfo(lcCse) << "Could not set key and iv";
            return {};
        }
        return ctx;
    }

    // Empty data counts as written: in GCM the final cipher call yields no bytes, and its output
    // is passed here all the same.
    bool writeAll(QFile *output, const QByteArray &data)
    {
        if (data.isEmpty())
            return true;
        if (output->write(data) != data.size()) {
            qCInfo(lcCse) << "Could not write to the output file" << output->errorString();
            return false;
        }
        return true;
    }

    /// Flushes and closes both; false when the output could not be written out.
    bool closeBoth(QFile *input, QFile *output)
    {
        input->close();
        // write() may only have filled QFile's buffer, so a full disk can first show here. The
        // result is taken before the close; error() afterwards adds a failure of the close itself.
        const bool flushed = output->flush();
        output->close();
        if (!flushed || output->error() != QFileDevice::NoError) {
            qCInfo(lcCse) << "Could not write to the output file" << output->errorString();
            return false;
        }
        return true;
    }

} // namespace

bool fileEncryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag)
{
    // The context is made before the files are opened, so an unusable key or IV does not truncate
    // the output.
    CipherCtx ctx = gcmContext(true, key, iv);
    if (!ctx) {
        collectOpenSslErrors();
        return false;
    }
    if (!openBoth(input, output))
        return false;
    qCDebug(lcCse) << "Starting to encrypt the file" << input->fileName() << input->atEnd();

    QByteArray out(blockSize + tagLength - 1, '\0');
    int len = 0;
    while (!input->atEnd()) {
        const QByteArray data = input->read(blockSize);
        // Not at the end and yet nothing read means a read error; going on could loop without end.
        if (data.isEmpty()) {
            qCInfo(lcCse) << "Could not read data from file";
            return false;
        }
        if (!EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(data), data.size())) {
            qCInfo(lcCse) << "Could not encrypt";
            collectOpenSslErrors();
            return false;
        }
        if (!writeAll(output, out.left(len)))
            return false;
    }
    // Completes the tag, which cannot be fetched before. An empty input skips the loop and gives a
    // file of just the 16 tag bytes.
    if (!EVP_EncryptFinal_ex(ctx.get(), bytes(out), &len)) {
        qCInfo(lcCse) << "Could finalize encryption";
        collectOpenSslErrors();
        return false;
    }
    if (!writeAll(output, out.left(len)))
        return false;

    QByteArray tag(tagLength, '\0');
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagLength, bytes(tag))) {
        qCInfo(lcCse) << "Could not get e2EeTag";
        collectOpenSslErrors();
        return false;
    }
    if (!writeAll(output, tag) || !closeBoth(input, output))
        return false;
    // Set last, so the caller's tag changes only when the whole file has been written.
    returnTag = tag;
    qCDebug(lcCse) << "File Encrypted Successfully";
    return true;
}

bool fileDecryption(const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output)
{
    CipherCtx ctx = gcmContext(false, key, iv);
    if (!ctx) {
        collectOpenSslErrors();
        return false;
    }
    if (!openBoth(input, output))
        return false;

    // The cipher text ends where the tag begins: for 3016 bytes at 3000. A file of exactly 16
    // bytes is accepted and, if its tag matches, decrypts to an empty one.
    const qint64 end = input->size() - tagLength;
    if (end < 0) {
        qCInfo(lcCse) << "Encrypted file shorter than its tag";
        return false;
    }
    QByteArray out(blockSize + tagLength - 1, '\0');
    int len = 0;
    while (input->pos() < end) {
        // Stops short of the tag, which must not go through the cipher as data: at 2048 of 3000 it
        // asks for 952 bytes.
        const QByteArray data = input->read(qMin<qint64>(blockSize, end - input->pos()));
        if (data.isEmpty()) {
            qCInfo(lcCse) << "Could not read data from file";
            return false;
        }
        if (!EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(data), data.size())) {
            qCInfo(lcCse) << "Could not decrypt";
            collectOpenSslErrors();
            return false;
        }
        if (!writeAll(output, out.left(len)))
            return false;
    }

    QByteArray tag = input->read(tagLength);
    if (tag.size() != tagLength) {
        qCInfo(lcCse) << "Could not read data from file";
        return false;
    }
    if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag.size(), bytes(tag))) {
        qCInfo(lcCse) << "Could not set expected e2EeTag";
        collectOpenSslErrors();
        return false;
    }
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out), &len) != 1) {
        qCInfo(lcCse) << "Could finalize decryption";
        collectOpenSslErrors();
        return false;
    }
    return writeAll(output, out.left(len)) && closeBoth(input, output);
}

} // namespace EncryptionHelper
} // namespace FHC
