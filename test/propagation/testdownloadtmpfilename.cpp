// The hidden temporary file name of a download.

#include "propagation/downloadtmpfilename.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace FHC;

namespace {

/// A QString's UTF-16 position `units` does not split a surrogate pair.
bool atCharacterBoundary(const QString &text, int units)
{
    return units == 0 || units >= text.size() || !text.at(units - 1).isHighSurrogate();
}

} // namespace

// The rows store no expected cut. Each drawn name is checked from both sides instead: the cut must
// respect the limits, and a cut one character longer must break one of them.
class TestDownloadTmpFileName : public QObject
{
    Q_OBJECT

private slots:
    // The name sits beside the target, hidden, with a fresh number each call;
    // its file name part stays within 255 bytes and is cut between characters.
    void tmpFileName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("directory"); // with its "/", or empty
        QTest::addColumn<QString>("name");

        const QString longAscii(300, QLatin1Char('n'));
        QTest::newRow("bare") << "report.odt" << "" << "report.odt";
        QTest::newRow("nested") << "a/b/report.odt" << "a/b/" << "a/b/report.odt";
        QTest::newRow("leading slash only") << "/x" << "" << "x";
        // Here the 242-unit limit decides: 242 ASCII bytes plus the dot and ".~" make 245, which
        // leaves 10 bytes for the number.
        QTest::newRow("300 ascii") << longAscii << "" << longAscii;
        QTest::newRow("300 two-byte") << "d/" + QString(300, QChar(0xe9)) << "d/" << QString(300, QChar(0xe9));
        // 120 units are well under 242, but they take 360 bytes, so this row is cut by the byte
        // limit alone.
        QTest::newRow("120 three-byte") << QString(120, QChar(0x6587)) << "" << QString(120, QChar(0x6587));
        const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
        // The leading ASCII unit puts each pair at an odd offset, so a cut made blindly at an even
        // unit count would split one.
        QTest::newRow("pairs after one ascii") << "a" + emoji.repeated(150) << "" << "a" + emoji.repeated(150);
    }
    void tmpFileName()
    {
        QFETCH(QString, input);
        QFETCH(QString, directory);
        QFETCH(QString, name);
        // Some rows give the name with its directory and some without; both end up as the bare
        // file name. An empty directory matches too and removes nothing.
        if (name.startsWith(directory))
            name = name.mid(directory.size());

        QSet<QString> drawn;
        for (int i = 0; i < 8; ++i) {
            const QString result = createDownloadTmpFileName(input);
            drawn.insert(result);
            QVERIFY2(result.startsWith(directory + QLatin1Char('.')), qPrintable(result));
            const QString fileName = result.mid(directory.size());
            static const QRegularExpression shape(QStringLiteral("^\\.(.*)\\.~([0-9a-f]+)$"), QRegularExpression::DotMatchesEverythingOption);
            const auto match = shape.match(fileName);
            QVERIFY2(match.hasMatch(), qPrintable(result));
            QVERIFY(!match.captured(2).startsWith(QLatin1Char('0')) || match.captured(2) == QLatin1String("0"));
            const QString cut = match.captured(1);

            QVERIFY(name.startsWith(cut));
            QVERIFY(atCharacterBoundary(name, cut.size()));
            QVERIFY2(fileName.toUtf8().size() <= 255, qPrintable(QString::number(fileName.toUtf8().size())));
            QVERIFY(cut.size() <= 242);
            if (cut.size() < name.size()) {
                // As long as it may be: one more character breaks a limit.
                const int next = name.at(cut.size()).isHighSurrogate() ? 2 : 1;
                // The same number is reused so the lengths compare fairly. With eight digits the
                // frame takes 11 bytes: 81 three-byte characters give 254 bytes and pass, 82 would
                // give 257.
                const QString longer = QStringLiteral(".") + name.left(cut.size() + next) + QStringLiteral(".~") + match.captured(2);
                QVERIFY(cut.size() + next > 242 || longer.toUtf8().size() > 255);
            }
            if (name.size() == 300 && name.at(0).unicode() < 0x80)
                QCOMPARE(cut, name.left(242));
        }
        // Repeats among the eight draws are tolerated; the check fails when all eight names are
        // equal.
        QVERIFY(drawn.size() > 1);
    }
};

QTEST_GUILESS_MAIN(TestDownloadTmpFileName)
#include "testdownloadtmpfilename.moc"
