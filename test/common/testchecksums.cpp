/*
 * Tests the checksum code against known sums, along with the building and parsing of "TYPE:value"
 * headers. Known values are computed from a device, from a file and through a ChecksumStream in
 * both of its hashing modes, so the routes must agree with one another. Further tests cover
 * devices that fail midway, a stream that falls behind or is destroyed early, and two environment
 * switches. Those switches are read once per process, so the program starts itself as a child, and
 * main() then runs a probe instead of the tests.
 */
#include "common/checksums/checksums.h"
#include "common/checksums/checksumstream.h"
#include "fixtures/checksumtestdevices.h"
#include "common/checksums/computechecksum.h"
#include "fixtures/heldthreadpool.h"
#include "fixtures/testfiles.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <cstdio>

using namespace FHC;

namespace {

// 1 200 000 bytes: more than two of the 512 000-byte blocks the checksums read.
QByteArray largeContent()
{
    // Uninitialized skips a fill that would be wasted, as the loop writes every byte. The size
    // gives two full blocks and a last one of 176 000 bytes.
    QByteArray data(1200000, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which does not divide the block size: 512 000 = 2039 *
    // 251 + 211, so the second block starts with 211 where the first starts with 0. Swapping the
    // two or hashing one twice would change the sum.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    return data;
}

// Runs computeNow() over an in-memory device and returns the hex sum, or an empty array for a type
// it does not know. The buffer lives only for this call, which is enough because computeNow()
// returns the finished result.
QByteArray computeOn(const QByteArray &content, const QByteArray &type)
{
    QBuffer buffer;
    // The data has to be set before the buffer is opened; QBuffer refuses setData() on an open
    // one.
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return ComputeChecksum::computeNow(&buffer, type);
}

/// The stream's results for `content` handed in as pieces of 1, 7, 4096 bytes and the rest.
QMap<QByteArray, QByteArray> streamed(const QByteArray &content, const QList<QByteArray> &types, ChecksumStream::Hashing hashing)
{
    ChecksumStream stream(types, nullptr, hashing);
    // Connected before any data goes in, so that a report sent too early is caught as well.
    QSignalSpy done(&stream, &ChecksumStream::done);
    int at = 0;
    // For "abc" the pieces are "a", "bc" and two empty ones, since mid() at the end yields
    // nothing. For the 1 200 000-byte content the last piece holds the 1 195 896 bytes after
    // offset 4104. Empty content means four empty pieces, so add() must accept those.
    for (const int size : { 1, 7, 4096, content.size() }) {
        stream.add(content.mid(at, size));
        at = qMin(content.size(), at + size);
        // When add() does the hashing itself nothing may pile up, so a backlog is an error in that
        // mode; on the pool it is allowed and ignored here. Errors come back as a map with one
        // descriptive key in place of the sums.
        if (stream.isBacklogged() && hashing == ChecksumStream::Hashing::InAdd)
            return { { "backlogged", "" } };
    }
    stream.finish();
    // Reported later, in the stream's thread, however it hashes.
    if (!done.isEmpty())
        return { { "done within finish()", "" } };
    // wait() runs the event loop for up to ten seconds, which lets the queued report arrive.
    if (!done.wait(10000))
        return { { "timeout", "" } };
    // The signal's only argument read here is the map from canonical type names to hex sums.
    return done.at(0).at(0).value<QMap<QByteArray, QByteArray>>();
}

// Child-process mode: the environment switches are read once per process.
// Prints what the switches say, changes the environment, and prints again.
int runEnvironmentProbe()
{
    // Prints one line per call, which environmentSwitches() compares exactly. An empty sum is
    // written as <empty> so that the line keeps its form.
    auto report = [] {
        const QByteArray sum = computeOn("abc", "SHA1");
        std::printf("compute=%s upload=%d\n", sum.isEmpty() ? "<empty>" : sum.constData(),
            uploadChecksumEnabled() ? 1 : 0);
    };
    report();
    // Looks at the computation switch alone: if it is unset or empty, both switches are set to 1,
    // otherwise both are removed. The first report() has already read them, so the second must
    // print the same line again.
    if (qEnvironmentVariableIsEmpty("FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS")) {
        qputenv("FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS", "1");
        qputenv("FARHAVEN_DISABLE_CHECKSUM_UPLOAD", "1");
    } else {
        qunsetenv("FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS");
        qunsetenv("FARHAVEN_DISABLE_CHECKSUM_UPLOAD");
    }
    report();
    return 0;
}

} // namespace

// QtTest finds the private slots through the meta-object and calls a slot once for each row that
// its _data partner adds.
class TestChecksums : public QObject
{
    Q_OBJECT

private slots:
    void knownValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray hello = "hello world\n";
        QTest::newRow("md5 empty") << QByteArray() << QByteArray("MD5") << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("sha1 empty") << QByteArray() << QByteArray("SHA1") << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("sha256 empty") << QByteArray() << QByteArray("SHA256")
                                      << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("sha3-256 empty") << QByteArray() << QByteArray("SHA3-256")
                                        << QByteArray("a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
        // zlib's initial value: an empty download must still validate.
        QTest::newRow("adler32 empty") << QByteArray() << QByteArray("Adler32") << QByteArray("1");

        QTest::newRow("md5") << hello << QByteArray("MD5") << QByteArray("6f5902ac237024bdd0c176cb93063dc4");
        QTest::newRow("sha1") << hello << QByteArray("SHA1") << QByteArray("22596363b3de40b06f981fb85d82312e8c0ed511");
        QTest::newRow("sha256") << hello << QByteArray("SHA256")
                                << QByteArray("a948904f2f0f479b8f8197694b30184b0d2ed1c1cd2a1ec0fb85d299a192a447");
        // FIPS 202, not the Keccak submission.
        QTest::newRow("sha3-256 abc") << QByteArray("abc") << QByteArray("SHA3-256")
                                      << QByteArray("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
        QTest::newRow("adler32") << hello << QByteArray("Adler32") << QByteArray("1e720467");
        // Worked through for "abc": the low half is 1 + 97 + 98 + 99 = 295 = 0x127, the high half
        // sums its running values 98 + 196 + 295 = 589 = 0x24d. The full value is 0x024d0127, and
        // the sum is expected without the zero in front.
        QTest::newRow("adler32 drops leading zero") << QByteArray("abc") << QByteArray("Adler32") << QByteArray("24d0127");
        // The rows with large content span three blocks, so the hash state has to carry over from
        // one block to the next.
        QTest::newRow("adler32 several blocks") << largeContent() << QByteArray("Adler32") << QByteArray("e4ff4a4e");
        QTest::newRow("md5 several blocks") << largeContent() << QByteArray("MD5") << QByteArray("6bab7d785128fb851e4d0e04188347fc");
        QTest::newRow("sha1 several blocks") << largeContent() << QByteArray("SHA1") << QByteArray("41587eb32b18abe7068ee424d9add0913a6d2825");
        QTest::newRow("sha256 several blocks") << largeContent() << QByteArray("SHA256")
                                               << QByteArray("7b30b0e3bdc9398dead57d36d66dfa731e362446f95a6cc1280f398bf5df455d");
        QTest::newRow("sha3-256 large") << largeContent() << QByteArray("SHA3-256")
                                        << QByteArray("20d775de9f201861726eb545cb6d0294b029510b9a01a608c81a47544c25f3a7");

        // Servers spell type names in any case.
        QTest::newRow("ADLER32") << QByteArray("abc") << QByteArray("ADLER32") << QByteArray("24d0127");
        QTest::newRow("adler32 lower") << QByteArray("abc") << QByteArray("adler32") << QByteArray("24d0127");
        QTest::newRow("sha1 lower") << hello << QByteArray("sha1") << QByteArray("22596363b3de40b06f981fb85d82312e8c0ed511");
        QTest::newRow("Md5 mixed") << hello << QByteArray("Md5") << QByteArray("6f5902ac237024bdd0c176cb93063dc4");

        // Both of these expect an empty result, but only the one with a type name is also expected
        // to warn.
        QTest::newRow("unknown type") << hello << QByteArray("CRC32") << QByteArray();
        QTest::newRow("no type") << hello << QByteArray() << QByteArray();
    }

    void knownValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, expected);

        // QtTest fails a test whose announced message does not arrive, so this is set up only for
        // a row with a type name but no sum.
        if (!type.isEmpty() && expected.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unknown checksum type: \"" + type + "\"$"));
        QCOMPARE(computeOn(content, type), expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("f");
        QVERIFY(writeFile(path, content));
        // Each ignoreMessage() covers a single message, and the computation on the file warns
        // again.
        if (!type.isEmpty() && expected.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unknown checksum type:"));
        QCOMPARE(ComputeChecksum::computeNowOnFile(path, type), expected);

        // Handed in piece by piece, beside another type and under its canonical name.
        for (const auto hashing : { ChecksumStream::Hashing::OnPool, ChecksumStream::Hashing::InAdd }) {
            // The type is listed twice to show that a duplicate does not add a second entry.
            const QMap<QByteArray, QByteArray> values = streamed(content, { type, "Adler32", type }, hashing);
            QCOMPARE(values.value(canonicalChecksumType(type)), expected);
            // One entry is left when the type is unknown, so that only Adler32 counts, or when the
            // type is Adler32 itself in whatever case. SHA1, for example, gives two.
            QCOMPARE(values.size(), expected.isEmpty() || canonicalChecksumType(type) == "Adler32" ? 1 : 2);
        }
    }

    // With the hash held up, the stream asks its producer to pause once its
    // backlog is full and says when to go on; nothing is lost meanwhile, and
    // the result comes once.
    void streamPausesWhileBehind()
    {
        // Made before the stream gets any data, so that the backlog can only grow until release().
        HeldThreadPool pool;
        const QByteArray piece = largeContent();
        ChecksumStream stream({ "SHA1" });
        QSignalSpy drained(&stream, &ChecksumStream::drained);
        QSignalSpy done(&stream, &ChecksumStream::done);
        // Fed with the same pieces as the stream, this gives the sum to expect at the end.
        QCryptographicHash whole(QCryptographicHash::Sha1);
        while (!stream.isBacklogged()) {
            stream.add(piece);
            whole.addData(piece);
        }
        // The loop ends with the piece that lifts the backlog over the limit. If the limit were 3
        // 000 000, the division by 1 200 000 would give 2, so 2 + 1 = 3 pieces would go in and
        // size() would be 3 600 000.
        QCOMPARE(stream.size(), (ChecksumStream::maxBacklog / piece.size() + 1) * piece.size());
        QVERIFY(stream.isBacklogged());

        pool.release();
        QVERIFY(drained.wait(10000));
        QVERIFY(!stream.isBacklogged());
        // Adding after the pause shows that the stream carries on from the state it had.
        stream.add(piece);
        whole.addData(piece);
        stream.finish();
        QVERIFY(done.wait(10000));
        using Values = QMap<QByteArray, QByteArray>;
        QCOMPARE(done.at(0).at(0).value<Values>().value("SHA1"), whole.result().toHex());
        // Lets the pool finish and delivers what it posted, so that a second done() would be
        // counted below.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(done.count(), 1);
    }

    // A stream destroyed while its pieces are still being hashed reports nothing, and the pool finishes cleanly.
    void streamDestroyedWhileHashing()
    {
        // Held by pointer so that reset() can destroy it at a chosen moment, while the pool may
        // still be working on its pieces.
        auto stream = std::make_unique<ChecksumStream>(QList<QByteArray> { "SHA256" });
        const QByteArray piece = largeContent();
        // Eight pieces make 9 600 000 bytes, added without heeding isBacklogged().
        for (int i = 0; i < 8; ++i)
            stream->add(piece);
        stream->finish();
        stream.reset();
        // The pool is drained only after the destruction, so tasks that are left must cope without
        // the stream. Events still posted go out right after.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
    }

    void canonicalNames_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("canonical");
        QTest::newRow("exact") << QByteArray("SHA3-256") << QByteArray("SHA3-256");
        QTest::newRow("ADLER32") << QByteArray("ADLER32") << QByteArray("Adler32");
        QTest::newRow("md5") << QByteArray("md5") << QByteArray("MD5");
        QTest::newRow("sha3-256") << QByteArray("sha3-256") << QByteArray("SHA3-256");
        // A name has to match in full apart from its case: a mere prefix, a trailing colon and an
        // empty name all give an empty result.
        QTest::newRow("prefix only") << QByteArray("SHA") << QByteArray();
        QTest::newRow("with colon") << QByteArray("SHA1:") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void canonicalNames()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, canonical);
        QCOMPARE(canonicalChecksumType(type), canonical);
    }

    // A device that fails or stops yielding data mid-way gives an empty
    // result, never a checksum of part of the content and never a busy loop.
    void unreadableDevice_data()
    {
        QTest::addColumn<QByteArray>("type");
        // The enum travels as an int, because a test column needs a type known to Qt's meta-type
        // system.
        QTest::addColumn<int>("failure");
        const QList<QByteArray> types = { "MD5", "SHA1", "SHA256", "SHA3-256", "Adler32" };
        for (const auto &type : types) {
            QTest::newRow(type + " read error") << type << int(BrokenDevice::Failure::ReadError);
            QTest::newRow(type + " stall") << type << int(BrokenDevice::Failure::Stall);
        }
    }

    void unreadableDevice()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, failure);
        // With 700 000 good bytes the first block of 512 000 is complete and the trouble starts in
        // the second, after another 188 000. The device claims 701 000 bytes, so its data ends
        // short of its stated size.
        BrokenDevice device(700000, BrokenDevice::Failure(failure));
        QVERIFY(device.open(QIODevice::ReadOnly));
        // The pattern is unanchored and accepts either word, so one line serves all types and both
        // failures.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("compute|computing"));
        QCOMPARE(ComputeChecksum::computeNow(&device, type), QByteArray());
    }

    void deviceNotOpen()
    {
        QBuffer buffer;
        // The buffer has content but stays closed, so the empty results come from its state. An
        // open but empty device would give a real sum, such as "1" for Adler32.
        buffer.setData("abc");
        QCOMPARE(calcMd5(&buffer), QByteArray());
        QCOMPARE(calcAdler32(&buffer), QByteArray());
        QCOMPARE(calcAdler32(nullptr), QByteArray());
    }

    void missingFile()
    {
        QTemporaryDir dir;
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Could not open file \".*/missing\" for reading and computing checksum"));
        QCOMPARE(ComputeChecksum::computeNowOnFile(dir.filePath("missing"), "SHA1"), QByteArray());
    }

    void makeHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("both") << QByteArray("SHA1") << QByteArray("abc") << QByteArray("SHA1:abc");
        // Without a type or without a value there is no header at all, rather than a lone ":abc"
        // or "SHA1:".
        QTest::newRow("no type") << QByteArray() << QByteArray("abc") << QByteArray();
        QTest::newRow("no value") << QByteArray("SHA1") << QByteArray() << QByteArray();
    }

    void makeHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, header);
        QCOMPARE(makeChecksumHeader(type, value), header);
    }

    void parseHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("value");
        // A failed parse leaves the outputs as they were ("old").
        QTest::newRow("plain") << QByteArray("SHA1:abc") << true << QByteArray("SHA1") << QByteArray("abc");
        QTest::newRow("empty value") << QByteArray("SHA1:") << true << QByteArray("SHA1") << QByteArray();
        // Only the first colon separates, so the value may contain more of them.
        QTest::newRow("two colons") << QByteArray("SHA1:abc:def") << true << QByteArray("SHA1") << QByteArray("abc:def");
        QTest::newRow("empty type") << QByteArray(":abc") << true << QByteArray() << QByteArray("abc");
        QTest::newRow("no colon") << QByteArray("SHA1") << false << QByteArray("old") << QByteArray("old");
        // An empty header counts as parsed and empties both outputs, unlike text without a colon,
        // which fails.
        QTest::newRow("empty header") << QByteArray() << true << QByteArray() << QByteArray();
    }

    void parseHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, value);
        // Preset so that an untouched output can be told from one that was set to empty.
        QByteArray parsedType = "old";
        QByteArray parsedValue = "old";
        QCOMPARE(parseChecksumHeader(header, &parsedType, &parsedValue), ok);
        QCOMPARE(parsedType, type);
        QCOMPARE(parsedValue, value);
        // For a failed parse the type column holds "old", but parseChecksumHeaderType() has no
        // earlier value to keep and must return an empty array.
        QCOMPARE(parseChecksumHeaderType(header), ok && header.contains(':') ? type : QByteArray());
    }

    void bestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("best");
        // The rows fix a ranking: SHA3-256 wins over all the others, SHA1 over MD5, and MD5 over
        // Adler32. The chosen entry comes back in the spelling it had in the list.
        QTest::newRow("preference beats position") << QByteArray("MD5:aaa SHA1:bbb") << QByteArray("SHA1:bbb");
        QTest::newRow("strongest") << QByteArray("ADLER32:1 MD5:a SHA256:b SHA3-256:c SHA1:d") << QByteArray("SHA3-256:c");
        // An entry ends at a space, at "<" or at the end of the list, whichever comes first.
        QTest::newRow("ends at <") << QByteArray("sha1:abc<x>") << QByteArray("sha1:abc");
        QTest::newRow("space before <") << QByteArray("SHA1:abc <x>") << QByteArray("SHA1:abc");
        QTest::newRow("to the end") << QByteArray("Adler32:1a2b") << QByteArray("Adler32:1a2b");
        QTest::newRow("keeps server spelling") << QByteArray("ADLER32:ff MD5:x") << QByteArray("MD5:x");
        QTest::newRow("upper adler") << QByteArray("ADLER32:ff") << QByteArray("ADLER32:ff");
        QTest::newRow("sha256 not sha3") << QByteArray("SHA256:aa") << QByteArray("SHA256:aa");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("nothing known") << QByteArray("CRC32:abc") << QByteArray();
        QTest::newRow("no colon") << QByteArray("SHA1") << QByteArray();
    }

    void bestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, best);
        // A warning is expected only for a list that has text but no usable entry.
        if (!list.isEmpty() && best.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to parse \"" + list + "\"$"));
        QCOMPARE(findBestChecksum(list), best);
    }

    // The switches are read once per process, so each case runs in a child.
    void environmentSwitches_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("expected");
        // Each row expects two lines, one from before and one from after the probe changes its
        // environment. They are equal because the first reading stays in force.
        const QByteArray on = "compute=a9993e364706816aba3e25717850c26c9cd0d89d upload=1\n";
        const QByteArray off = "compute=<empty> upload=0\n";
        QTest::newRow("unset") << QStringList() << on + on;
        QTest::newRow("empty counts as unset")
            << QStringList { "FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS=", "FARHAVEN_DISABLE_CHECKSUM_UPLOAD=" } << on + on;
        QTest::newRow("both set")
            << QStringList { "FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS=1", "FARHAVEN_DISABLE_CHECKSUM_UPLOAD=1" } << off + off;
        QTest::newRow("only computations")
            << QStringList { "FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS=yes" }
            << QByteArray("compute=<empty> upload=1\ncompute=<empty> upload=1\n");
        // A value of 0 still counts as set and turns uploads off.
        QTest::newRow("only upload")
            << QStringList { "FARHAVEN_DISABLE_CHECKSUM_UPLOAD=0" }
            << QByteArray("compute=a9993e364706816aba3e25717850c26c9cd0d89d upload=0\n"
                          "compute=a9993e364706816aba3e25717850c26c9cd0d89d upload=0\n");
    }

    void environmentSwitches()
    {
        QFETCH(QStringList, environment);
        QFETCH(QByteArray, expected);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Values inherited from the calling environment would spoil the rows that leave a switch
        // unset.
        env.remove("FARHAVEN_DISABLE_CHECKSUM_COMPUTATIONS");
        env.remove("FARHAVEN_DISABLE_CHECKSUM_UPLOAD");
        // section() splits at the first "=", so "NAME=" yields an empty value and the variable is
        // still present in the child.
        for (const auto &entry : environment)
            env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        // Its presence alone sends the child's main() to the probe.
        env.insert("QUAYSTONE_CHECKSUM_ENV_PROBE", "1");
        env.insert("QT_LOGGING_RULES", "tidewell.*=false");

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), expected);
    }
};

int main(int argc, char *argv[])
{
    // Checked before anything else, so that the child prints only the probe's lines. Without this
    // branch the child would run the tests too, and environmentSwitches() would start further
    // children.
    if (qEnvironmentVariableIsSet("QUAYSTONE_CHECKSUM_ENV_PROBE"))
        return runEnvironmentProbe();
    QCoreApplication app(argc, argv);
    TestChecksums test;
    return QTest::qExec(&test, argc, argv);
}

#include "testchecksums.moc"
