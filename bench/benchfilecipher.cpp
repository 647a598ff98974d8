// File content encryption, decryption and streaming decryption of one large
// file: MiB/s and the peak resident size of each phase, which must stay flat
// whatever the file's size.
//   build-release/bin/benchfilecipher [MiB, default 1024] [directory, default: a temporary one]

#include "e2e/encryptionhelper.h"
#include "e2e/streamingdecryptor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace FHC;

namespace {

// Resets the peak resident size (Linux 4.0 and later), so each phase has its own.
void resetPeakRss()
{
    // If this file cannot be opened the peak is not reset, and a later phase then shows the
    // highest value reached so far.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

qint64 peakRssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go, because files in /proc report a size of 0 and looping until atEnd() would
    // not work.
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The line looks like "VmHWM:   12345 kB": the label's six characters are cut off, the
        // blanks trimmed, and the first field, 12345, is the result.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Reads the peak at the moment of the call, so a phase has to be reported before the next
// resetPeakRss(). A time of 0 ms prints a rate of 0.0 instead of dividing by zero.
void report(const char *phase, qint64 bytes, qint64 ms, bool ok)
{
    const double mib = double(bytes) / (1024.0 * 1024.0);
    std::printf("%-22s %s  %8.1f MiB/s  peak RSS %lld KiB\n", phase, ok ? "ok    " : "FAILED", ms > 0 ? mib * 1000.0 / double(ms) : 0.0,
        static_cast<long long>(peakRssKiB()));
    // Shows each phase's line as soon as it ends, even when the output goes to a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    // The directory argument decides which disk is measured. It needs room for three files of the
    // given size: plain, encrypted and decrypted.
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/benchfilecipher-XXXXXX") : QString());
    if (!tmp.isValid() || mib <= 0) {
        std::fprintf(stderr, "usage: benchfilecipher [MiB] [directory]\n");
        return 2;
    }
    const QString plainPath = tmp.filePath(QStringLiteral("plain"));
    const QString encPath = tmp.filePath(QStringLiteral("enc"));
    const QString decPath = tmp.filePath(QStringLiteral("dec"));
    {
        // The inner scope closes the file, so all its data is written out before the encryption
        // opens it by path.
        QFile plain(plainPath);
        if (!plain.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, '\0');
        for (qint64 i = 0; i < mib; ++i) {
            // Each MiB is filled with the low byte of its index, so the content repeats after 256
            // MiB. One block is reused, which keeps the baseline memory small.
            block.fill(char(i));
            plain.write(block);
        }
    }
    // All phases share this key and iv; the two decryptions can only work with the pair used to
    // encrypt.
    const QByteArray key = EncryptionHelper::generateRandom(16);
    const QByteArray iv = EncryptionHelper::generateRandom(16);
    const qint64 bytes = mib * 1024 * 1024;
    std::printf("file of %lld MiB, baseline peak RSS %lld KiB\n", static_cast<long long>(mib), static_cast<long long>(peakRssKiB()));

    QElapsedTimer timer;
    resetPeakRss();
    timer.start();
    QFile in(plainPath), enc(encPath);
    QByteArray tag;
    const bool encrypted = EncryptionHelper::fileEncryption(key, iv, &in, &enc, tag);
    report("fileEncryption", bytes, timer.elapsed(), encrypted);

    resetPeakRss();
    timer.restart();
    QFile encIn(encPath), dec(decPath);
    report("fileDecryption", bytes, timer.elapsed(), EncryptionHelper::fileDecryption(key, iv, &encIn, &dec));

    // As a download arrives: 64 KiB reads, the tag kept whole for the last call.
    resetPeakRss();
    timer.restart();
    QFile stream(encPath), out(decPath);
    bool ok = stream.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The size on disk includes the 16 bytes of the tag, and the decryptor is given this whole
    // size in advance.
    const quint64 total = quint64(stream.size());
    EncryptionHelper::StreamingDecryptor decryptor(key, iv, total);
    QByteArray pending;
    while (ok && !stream.atEnd()) {
        pending += stream.read(64 * 1024);
        const qint64 left = stream.bytesAvailable();
        // One to 15 bytes left would mean that the tag is split between this read and the next.
        // The bytes stay in pending and the next read is added to them. With whole MiB plus a
        // 16-byte tag, the last read brings just the tag and this branch is not taken.
        if (left > 0 && left < 16)
            continue; // the next read completes the tag
        const QByteArray plain = decryptor.chunkDecryption(pending.constData(), quint64(pending.size()));
        const bool last = stream.atEnd();
        // Each call must return as many bytes as it was given, except the last, which also holds
        // the tag: 65,536 in and 65,536 out, then 16 in and 0 out.
        ok = (plain.size() == pending.size() - (last ? 16 : 0)) && out.write(plain) == plain.size();
        pending.clear();
    }
    // The flush brings out write errors still hidden in the buffer, such as a full disk.
    ok = ok && decryptor.isFinished() && out.flush();
    report("StreamingDecryptor", bytes, timer.elapsed(), ok);
    return encrypted && ok ? 0 : 1;
}
