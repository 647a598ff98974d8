// The mnemonic word list: the standard list itself and the random draws.

#include "e2e/wordlist.h"

#include <QCryptographicHash>
#include <QSet>
#include <QtTest>

using namespace FHC;

// Checks the word list against a digest and a few fixed positions, then the random draws and the
// joining of words. As draws differ from run to run, the tests look at what must hold for every
// outcome: the count, no repeats, and membership in the list.
class TestWordList : public QObject
{
    Q_OBJECT

private slots:
    // The digest of the published BIP-39 English file (one word per line).
    void isTheStandardList()
    {
        const QStringList &words = WordList::words();
        QCOMPARE(words.size(), 2048);
        QCOMPARE(words.at(0), QStringLiteral("abandon"));
        QCOMPARE(words.at(1023), QStringLiteral("lend"));
        QCOMPARE(words.at(1024), QStringLiteral("length"));
        QCOMPARE(words.at(2047), QStringLiteral("zoo"));
        // The last word gets a newline too; without it the digest would differ. Hashing the joined
        // text covers spelling and order of all the words.
        const QByteArray file = (words.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1();
        QCOMPARE(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex(),
            QByteArray("2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda"));
    }

    void draws_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("mnemonic") << 12;
        QTest::newRow("password") << 10;
        // Drawing as many words as the list holds succeeds only if each comes up exactly once.
        QTest::newRow("all") << 2048;
    }

    void draws()
    {
        QFETCH(int, count);
        const QStringList drawn = WordList::getRandomWords(count);
        QCOMPARE(drawn.size(), count);
        // A set drops duplicates, so an equal size proves the words distinct.
        const QSet<QString> distinct(drawn.cbegin(), drawn.cend());
        QCOMPARE(distinct.size(), count);
        const QSet<QString> all(WordList::words().cbegin(), WordList::words().cend());
        QVERIFY(all.contains(distinct));
    }

    void outOfRange()
    {
        QVERIFY(WordList::getRandomWords(-1).isEmpty());
        // One more than the 2048 words, so distinct words would run out.
        QVERIFY(WordList::getRandomWords(2049).isEmpty());
        QCOMPARE(WordList::getRandomNumber(0), -1);
        // The bound itself is excluded, which leaves 0 as the only result for 1.
        for (int i = 0; i < 50; ++i)
            QCOMPARE(WordList::getRandomNumber(1), 0);
    }

    void unified()
    {
        QCOMPARE(WordList::getUnifiedString({}), QString());
        QCOMPARE(WordList::getUnifiedString({ QStringLiteral("abandon"), QStringLiteral("zoo") }), QStringLiteral("abandonzoo"));
        QCOMPARE(WordList::getUnifiedString({ QStringLiteral("Ab"), QStringLiteral("C") }), QStringLiteral("AbC"));
    }
};

QTEST_GUILESS_MAIN(TestWordList)
#include "testwordlist.moc"
