/*
 * Checks how the sync options take their tuning values from defaults, environment variables and
 * direct assignment, and how chunk bounds and path filters follow from them. The environment tests
 * clear the process-wide tuning variables first, then set one, fill a fresh options object and
 * compare all five tuning values at once, so a change to an unrelated value also fails. Filling
 * and bound adjustment are separate steps, with adjustment run after the initial chunk size is
 * settled. The filter tests run the resulting expression against sample paths.
 */
#include "common/utility.h"
#include "common/vfs/vfs.h"
#include "engine/syncoptions.h"

#include <QPointer>
#include <QtTest>

#include <memory>

using namespace FHC;

namespace {

const char *const tuningVariables[] = { "FARHAVEN_CHUNK_SIZE", "FARHAVEN_MIN_CHUNK_SIZE", "FARHAVEN_MAX_CHUNK_SIZE",
    "FARHAVEN_TARGET_CHUNK_UPLOAD_DURATION", "FARHAVEN_MAX_PARALLEL" };

// Clears the tuning variables for one test and puts back what was there.
class TuningEnvironment
{
public:
    // Presence is saved apart from the value because qgetenv returns an empty array both for an
    // unset variable and for one set to nothing.
    TuningEnvironment()
    {
        for (const char *name : tuningVariables) {
            _saved.append({ name, qEnvironmentVariableIsSet(name), qgetenv(name) });
            qunsetenv(name);
        }
    }
    // A failed QCOMPARE returns from the test function, so restoring in the destructor also covers
    // failing tests. Variables that were unset before are removed again, which drops what the test
    // put there.
    ~TuningEnvironment()
    {
        for (const auto &entry : qAsConst(_saved)) {
            if (entry.wasSet)
                qputenv(entry.name, entry.value);
            else
                qunsetenv(entry.name);
        }
    }

private:
    struct Saved
    {
        // Points at a string literal in tuningVariables, so it needs no copy or release.
        const char *name;
        bool wasSet;
        QByteArray value;
    };
    QVector<Saved> _saved;
};

struct Tuning
{
    qint64 initial, min, max, targetMs;
    int parallel;

    static Tuning of(const SyncOptions &options)
    {
        // The order must follow the member declaration: the first four are all qint64, so a
        // swapped pair would still compile.
        return { options._initialChunkSize, options._minChunkSize, options._maxChunkSize,
            qint64(options._targetChunkUploadDuration.count()), options._parallelNetworkJobs };
    }
    bool operator==(const Tuning &o) const
    {
        return initial == o.initial && min == o.min && max == o.max && targetMs == o.targetMs && parallel == o.parallel;
    }
};

const Tuning defaults = { 10000000, 1000000, 1000000000, 60000, 6 };

// QCOMPARE finds this by argument-dependent lookup and prints both sides on a mismatch. QtTest
// frees the result with delete[], which is why it comes from qstrdup.
char *toString(const Tuning &t)
{
    return qstrdup(QStringLiteral("initial %1 min %2 max %3 target %4 ms parallel %5")
                       .arg(t.initial)
                       .arg(t.min)
                       .arg(t.max)
                       .arg(t.targetMs)
                       .arg(t.parallel)
                       .toLatin1()
                       .constData());
}

} // namespace

// Lets a Tuning travel through a test data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Tuning)

class TestSyncOptions : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, qint64(-1));
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveToTrash);
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        // The qualifier is needed because inside this class the plain name means the test slot.
        QCOMPARE(Tuning::of(options), ::defaults);
        QVERIFY(!options.fileRegex().isValid()); // no filter
    }

    // Copies share the virtual-files object; the last one to go deletes it.
    void copiesShareTheVirtualFilesObject()
    {
        // QPointer turns null when its object is destroyed, so it observes the lifetime without
        // extending it.
        QPointer<Vfs> vfs;
        {
            // Held on the heap so that the original can be destroyed while the copy is still in
            // scope.
            auto options = std::make_unique<SyncOptions>();
            vfs = options->_vfs.data();
            SyncOptions copy = *options;
            QCOMPARE(copy._vfs.data(), vfs.data());
            options.reset();
            QVERIFY(vfs);
        }
        QVERIFY(!vfs);
    }

    void environment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<Tuning>("expected");

        // Starts from the defaults and changes one field, so each row also states that the other
        // four stay put. For "parallel 12" the result is 10000000, 1000000, 1000000000, 60000 and
        // 12.
        auto with = [](auto change) {
            Tuning t = ::defaults;
            change(t);
            return t;
        };

        QTest::newRow("parallel 12") << QByteArray("FARHAVEN_MAX_PARALLEL") << QByteArray("12")
                                     << with([](Tuning &t) { t.parallel = 12; });
        // Read as octal, "010" would give 8.
        QTest::newRow("parallel is decimal") << QByteArray("FARHAVEN_MAX_PARALLEL") << QByteArray("010")
                                             << with([](Tuning &t) { t.parallel = 10; });
        for (const char *ignored : { "0", "-3", "many", "" })
            QTest::addRow("parallel '%s' ignored", ignored) << QByteArray("FARHAVEN_MAX_PARALLEL") << QByteArray(ignored) << ::defaults;

        QTest::newRow("chunk size") << QByteArray("FARHAVEN_CHUNK_SIZE") << QByteArray("500000")
                                    << with([](Tuning &t) { t.initial = 500000; });
        // The largest accepted value, 2^32 - 1; one more is among the ignored values below.
        QTest::newRow("largest chunk size") << QByteArray("FARHAVEN_CHUNK_SIZE") << QByteArray("4294967295")
                                            << with([](Tuning &t) { t.initial = 4294967295LL; });
        // Nothing here may become a chunk size of 0: an upload would never advance.
        for (const char *ignored : { "", "abc", "12abc", "-1", "4294967296", "0" })
            QTest::addRow("chunk size '%s' ignored", ignored) << QByteArray("FARHAVEN_CHUNK_SIZE") << QByteArray(ignored) << ::defaults;

        QTest::newRow("min chunk size") << QByteArray("FARHAVEN_MIN_CHUNK_SIZE") << QByteArray("2000")
                                        << with([](Tuning &t) { t.min = 2000; });
        QTest::newRow("min chunk size text ignored") << QByteArray("FARHAVEN_MIN_CHUNK_SIZE") << QByteArray("small") << ::defaults;
        // This maximum lies below the default initial size of 10000000, yet the initial size is
        // expected unchanged: filling alone does not reconcile the bounds.
        QTest::newRow("max chunk size") << QByteArray("FARHAVEN_MAX_CHUNK_SIZE") << QByteArray("3000000")
                                        << with([](Tuning &t) { t.max = 3000000; });
        QTest::newRow("max chunk size empty ignored") << QByteArray("FARHAVEN_MAX_CHUNK_SIZE") << QByteArray("") << ::defaults;
        QTest::newRow("target duration") << QByteArray("FARHAVEN_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("250")
                                         << with([](Tuning &t) { t.targetMs = 250; });
        // A number with a unit is rejected as a whole, not read as 1.
        QTest::newRow("target duration text ignored") << QByteArray("FARHAVEN_TARGET_CHUNK_UPLOAD_DURATION")
                                                      << QByteArray("1m") << ::defaults;
    }

    void environment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(Tuning, expected);

        // Must come before qputenv, since its constructor would clear the value under test.
        TuningEnvironment env;
        qputenv(variable.constData(), value);
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        QCOMPARE(Tuning::of(options), expected);
    }

    // What the configuration set stays unless a variable overrides it.
    void environmentOverridesOnlyWhatIsSet()
    {
        TuningEnvironment env;
        SyncOptions options;
        // 123 is far below the default minimum of 1000000 and still survives filling.
        options._initialChunkSize = 123;
        options._parallelNetworkJobs = 3;
        options.fillFromEnvironmentVariables();
        QCOMPARE(options._initialChunkSize, qint64(123));
        QCOMPARE(options._parallelNetworkJobs, 3);

        qputenv("FARHAVEN_CHUNK_SIZE", "500000");
        options.fillFromEnvironmentVariables();
        // The initial size of 500000 is under the minimum of 1000000, so the minimum drops to
        // 500000; the maximum already lies above it and stays.
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, qint64(500000));
        QCOMPARE(options._minChunkSize, qint64(500000));
        QCOMPARE(options._maxChunkSize, qint64(1000000000));
    }

    // Only "initial" is an input; "min" and "max" are the bounds expected afterwards, starting
    // from the defaults 1000000 and 1000000000.
    void verifyChunkSizes_data()
    {
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");

        QTest::newRow("below the minimum") << qint64(500000) << qint64(500000) << qint64(1000000000);
        QTest::newRow("above the maximum") << qint64(2000000000) << qint64(1000000) << qint64(2000000000);
        QTest::newRow("in between") << qint64(5000000) << qint64(1000000) << qint64(1000000000);
        QTest::newRow("at the minimum") << qint64(1000000) << qint64(1000000) << qint64(1000000000);
    }

    // The initial size wins: a bound that excludes it moves to it. With 2000000000 the maximum
    // rises to that value and the minimum stays.
    void verifyChunkSizes()
    {
        QFETCH(qint64, initial);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        SyncOptions options;
        options._initialChunkSize = initial;
        options.verifyChunkSizes();
        QCOMPARE(options._initialChunkSize, initial);
        QCOMPARE(options._minChunkSize, min);
        QCOMPARE(options._maxChunkSize, max);
    }

    void filePattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");

        // The expression is foo\.txt, with the dot taken literally.
        const QString file = QStringLiteral("foo\\.txt");
        QTest::newRow("the whole path") << file << "foo.txt" << true;
        QTest::newRow("after a slash") << file << "dir/sub/foo.txt" << true;
        QTest::newRow("after a backslash") << file << "dir\\foo.txt" << true;
        QTest::newRow("inside a name") << file << "dir/myfoo.txt" << false;
        QTest::newRow("not at the end") << file << "foo.txt.bak" << false;
        QTest::newRow("a directory part") << file << "foo.txt/other" << false;
        QTest::newRow("other case") << file << "dir/FOO.TXT" << Utility::fsCasePreserving();
        // A pattern may itself contain a slash; here it matches from the "b" after "a/".
        QTest::newRow("fragment spans components") << QStringLiteral("b/c") << "a/b/c" << true;
        QTest::newRow("fragment with a wildcard") << QStringLiteral("[^/]*\\.pdf") << "docs/report.pdf" << true;
    }

    void filePattern()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, path);
        QFETCH(bool, matches);
        SyncOptions options;
        options.setFilePattern(pattern);
        const QRegularExpression regex = options.fileRegex();
        // An invalid expression never matches, so without this check the rows expecting no match
        // would pass for the wrong reason.
        QVERIFY2(regex.isValid(), qPrintable(regex.errorString()));
        // match() searches anywhere in the path, so the limits at the start of a name and at the
        // end of the path must come from the expression that setFilePattern builds.
        QCOMPARE(regex.match(path).hasMatch(), matches);
    }

    // Unlike a file pattern, a path pattern is kept exactly as given, so it brings its own
    // anchors. Here [^/]* admits "dir/a" but stops at the second slash of "dir/a/b".
    void pathPattern()
    {
        SyncOptions options;
        options.setPathPattern(QStringLiteral("^dir/[^/]*$"));
        QCOMPARE(options.fileRegex().pattern(), QStringLiteral("^dir/[^/]*$"));
        QVERIFY(options.fileRegex().match(QStringLiteral("dir/a")).hasMatch());
        QVERIFY(!options.fileRegex().match(QStringLiteral("dir/a/b")).hasMatch());
        QCOMPARE(options.fileRegex().match(QStringLiteral("DIR/a")).hasMatch(), Utility::fsCasePreserving());
    }

    void unbalancedPatternsAreInvalid()
    {
        SyncOptions options;
        options.setFilePattern(QStringLiteral("foo("));
        QVERIFY(!options.fileRegex().isValid());
        QVERIFY(!options.fileRegex().errorString().isEmpty());
        options.setPathPattern(QStringLiteral("a)b"));
        QVERIFY(!options.fileRegex().isValid());
    }
};

QTEST_GUILESS_MAIN(TestSyncOptions)
#include "testsyncoptions.moc"
