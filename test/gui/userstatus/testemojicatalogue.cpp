// The compiled-in emoji catalogue: list sizes and order, the entries the
// picker relies on, uniqueness across lists, the flag rule, and texts kept
// exactly as stored (no variation selectors or joiners added).

#include "userstatus/emoji.h"
#include "userstatus/emojicategoriesmodel.h"
#include "userstatus/emojimodel.h"

#include <QFile>
#include <QSet>
#include <QtTest>

using namespace FHC;

namespace {

// Turns code points into the UTF-16 text a QString holds. Anything above 0xFFFF becomes a
// surrogate pair, so { 0x1F600 } gives a string of size 2 and { 0x2615 } one of size 1. The rows
// below can name exact code points this way without an emoji in the source.
QString codePoints(std::initializer_list<uint> points)
{
    // An initializer_list has no data(), and fromUcs4() needs the length because the list does not
    // end in a zero.
    const std::vector<uint> list(points);
    return QString::fromUcs4(list.data(), static_cast<int>(list.size()));
}

// Positions count from 1, so position 1 reads index 0 and a list's size is also the position of
// its last entry. Zero, or anything past the size, is out of range for at(). A variant that cannot
// convert to Emoji comes back as a default-made value, not as an error.
Emoji emojiAt(const QVariantList &list, int oneBased)
{
    return list.at(oneBased - 1).value<Emoji>();
}

// Maps the names used in the data rows to the lists themselves. The table holds addresses and is
// built once, on the first call. For an unknown name value() returns a null pointer, which is
// dereferenced at once, so a new row has to use one of these eight keys.
const QVariantList &listNamed(const QString &name)
{
    static const QHash<QString, const QVariantList *> lists {
        { QStringLiteral("people"), &EmojiModel::people },
        { QStringLiteral("nature"), &EmojiModel::nature },
        { QStringLiteral("food"), &EmojiModel::food },
        { QStringLiteral("activity"), &EmojiModel::activity },
        { QStringLiteral("travel"), &EmojiModel::travel },
        { QStringLiteral("objects"), &EmojiModel::objects },
        { QStringLiteral("symbols"), &EmojiModel::symbols },
        { QStringLiteral("flags"), &EmojiModel::flags },
    };
    return *lists.value(name);
}

// Pointers rather than copies, because flagsFollowTheirRule() recognises the flag list by its
// address.
QList<const QVariantList *> allLists()
{
    return { &EmojiModel::people, &EmojiModel::nature, &EmojiModel::food, &EmojiModel::activity,
        &EmojiModel::travel, &EmojiModel::objects, &EmojiModel::symbols, &EmojiModel::flags };
}

} // namespace

// Checks the static lists and the category table without creating either model. Two data-driven
// tests pin sizes and single positions, the others walk whole lists. Positions are fixed numbers,
// so inserting or removing one entry shifts everything behind it in that list and breaks the rows
// and icon positions found there.
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private slots:
    // The sizes add up to the total that wholeCatalogue() expects: 207 + 160 + 85 + 139 + 118 +
    // 180 + 275 + 257 = 1421. A changed list size has to be followed in both places.
    void listSizesAndEnds_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("lastText");
        QTest::addColumn<QString>("lastName");
        QTest::newRow("people") << "people" << 207 << codePoints({ 0x1F600 }) << ":grinning:" << codePoints({ 0x1F4BC }) << ":briefcase:";
        QTest::newRow("nature") << "nature" << 160 << codePoints({ 0x1F648 }) << ":see_no_evil:" << codePoints({ 0x1F38D }) << ":bamboo:";
        QTest::newRow("food") << "food" << 85 << codePoints({ 0x1F347 }) << ":grapes:" << codePoints({ 0x1F944 }) << ":spoon:";
        QTest::newRow("activity") << "activity" << 139 << codePoints({ 0x1F47E }) << ":space_invader:" << codePoints({ 0x1F3F9 }) << ":bow_and_arrow:";
        QTest::newRow("travel") << "travel" << 118 << codePoints({ 0x1F3CE }) << ":race_car:" << codePoints({ 0x1F3C1 }) << ":checkered_flag:";
        // The last text is two code points side by side, with no joiner between the flag and the
        // rainbow.
        QTest::newRow("objects") << "objects" << 180 << codePoints({ 0x2620 }) << ":skull_crossbones:" << codePoints({ 0x1F3F3, 0x1F308 }) << ":rainbow_flag:";
        QTest::newRow("symbols") << "symbols" << 275 << codePoints({ 0x1F441, 0x1F5E8 }) << ":eye_in_speech_bubble:" << codePoints({ 0x1F535 }) << ":blue_circle:";
        QTest::newRow("flags") << "flags" << 257 << codePoints({ 0x1F1E6, 0x1F1E8 }) << ":flag_ac:" << codePoints({ 0x1F1FF, 0x1F1FC }) << ":flag_zw:";
    }
    void listSizesAndEnds()
    {
        QFETCH(QString, list);
        QFETCH(int, size);
        QFETCH(QString, firstText);
        QFETCH(QString, firstName);
        QFETCH(QString, lastText);
        QFETCH(QString, lastName);
        const QVariantList &entries = listNamed(list);
        // A wrong size ends the row here, so reading at position "size" below stays in range.
        QCOMPARE(entries.size(), size);
        QCOMPARE(emojiAt(entries, 1).unicode, firstText);
        QCOMPARE(emojiAt(entries, 1).shortname, firstName);
        QCOMPARE(emojiAt(entries, size).unicode, lastText);
        QCOMPARE(emojiAt(entries, size).shortname, lastName);
    }

    // Single entries that show the catalogue's texts were taken as stored.
    void namedEntries_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortname");
        QTest::newRow("bare relaxed") << "people" << 18 << codePoints({ 0x263A }) << ":relaxed:";
        // Three characters, the lower limit wholeCatalogue() sets for a name.
        QTest::newRow("v, the shortest name") << "people" << 149 << codePoints({ 0x270C }) << ":v:";
        QTest::newRow("bare helmet") << "people" << 203 << codePoints({ 0x26D1 }) << ":helmet_with_cross:";
        QTest::newRow("bare sunny") << "nature" << 129 << codePoints({ 0x2600 }) << ":sunny:";
        QTest::newRow("bare chipmunk") << "nature" << 45 << codePoints({ 0x1F43F }) << ":chipmunk:";
        QTest::newRow("coffee, one code unit") << "food" << 72 << codePoints({ 0x2615 }) << ":coffee:";
        // This name and the next differ only by an underscore, yet they are separate entries with
        // different texts.
        QTest::newRow("icecream") << "food" << 58 << codePoints({ 0x1F366 }) << ":icecream:";
        QTest::newRow("ice_cream") << "food" << 60 << codePoints({ 0x1F368 }) << ":ice_cream:";
        QTest::newRow("horse racing") << "activity" << 4 << codePoints({ 0x1F3C7 }) << ":horse_racing:";
        // The skin tone follows its base directly: two code points, four UTF-16 units. In the next
        // row the base fits in one unit, so that text has three.
        QTest::newRow("toned, no joiner") << "activity" << 5 << codePoints({ 0x1F3C7, 0x1F3FB }) << ":horse_racing_tone1:";
        QTest::newRow("text-style base toned") << "activity" << 32 << codePoints({ 0x26F9, 0x1F3FB }) << ":basketball_player_tone1:";
        QTest::newRow("bare skier") << "activity" << 10 << codePoints({ 0x26F7 }) << ":skier:";
        QTest::newRow("bare airplane") << "travel" << 102 << codePoints({ 0x2708 }) << ":airplane:";
        QTest::newRow("helicopter") << "travel" << 107 << codePoints({ 0x1F681 }) << ":helicopter:";
        QTest::newRow("hourglass") << "objects" << 21 << codePoints({ 0x231B }) << ":hourglass:";
        // Here ":flags:" is the name of a single entry, unrelated to the list called "flags".
        QTest::newRow("flags in objects") << "objects" << 34 << codePoints({ 0x1F38F }) << ":flags:";
        QTest::newRow("white flag") << "objects" << 179 << codePoints({ 0x1F3F3 }) << ":flag_white:";
        QTest::newRow("speech left") << "symbols" << 22 << codePoints({ 0x1F5E8 }) << ":speech_left:";
        // A keycap is the plain character followed by 0x20E3, with no 0xFE0F in between. Ten is
        // the exception below, a single code point.
        QTest::newRow("keycap hash") << "symbols" << 201 << codePoints({ 0x23, 0x20E3 }) << ":hash:";
        QTest::newRow("keycap nine") << "symbols" << 212 << codePoints({ 0x39, 0x20E3 }) << ":nine:";
        QTest::newRow("keycap ten") << "symbols" << 213 << codePoints({ 0x1F51F }) << ":keycap_ten:";
        QTest::newRow("copyright") << "symbols" << 198 << codePoints({ 0xA9 }) << ":copyright:";
        QTest::newRow("symbols icon") << "symbols" << 218 << codePoints({ 0x1F523 }) << ":symbols:";
        // Names in this list ascend, so a ":flag_un:" would stand before ":flag_us:" and push it
        // from 240 to 241.
        QTest::newRow("no flag_un") << "flags" << 240 << codePoints({ 0x1F1FA, 0x1F1F8 }) << ":flag_us:";
    }
    void namedEntries()
    {
        QFETCH(QString, list);
        QFETCH(int, position);
        QFETCH(QString, text);
        QFETCH(QString, shortname);
        const Emoji emoji = emojiAt(listNamed(list), position);
        QCOMPARE(emoji.unicode, text);
        QCOMPARE(emoji.shortname, shortname);
        QVERIFY(!emoji.isCustom);
    }

    // Walks the eight lists in one pass, checks each entry by itself and collects texts and names
    // in two sets for the uniqueness check at the end.
    void wholeCatalogue()
    {
        const int type = qMetaTypeId<Emoji>();
        // The qualified name matters beyond this test: QVariant streams a custom type under its
        // registered name, so stored entries depend on it.
        QCOMPARE(QByteArray(QMetaType::typeName(type)), QByteArray("FHC::Emoji"));
        QSet<QString> texts;
        QSet<QString> names;
        int count = 0;
        for (const QVariantList *list : allLists()) {
            for (const QVariant &entry : *list) {
                ++count;
                // Comes before the value is taken, since an entry of another type would otherwise
                // turn into a default Emoji without notice.
                QCOMPARE(entry.userType(), type);
                const Emoji emoji = entry.value<Emoji>();
                QVERIFY2(!emoji.isCustom, qPrintable(emoji.shortname));
                // 0xFE0F and, below, 0x200D each fit in one UTF-16 unit, so searching for a single
                // QChar finds them.
                QVERIFY2(!emoji.unicode.contains(QChar(0xFE0F)), qPrintable(emoji.shortname));
                QVERIFY2(!emoji.unicode.contains(QChar(0x200D)), qPrintable(emoji.shortname));
                // The length is needed besides the two colons: a lone ":" both starts and ends
                // with one, and "::" has no name inside.
                QVERIFY2(emoji.shortname.size() >= 3 && emoji.shortname.startsWith(QLatin1Char(':')) && emoji.shortname.endsWith(QLatin1Char(':')), qPrintable(emoji.shortname));
                texts.insert(emoji.unicode);
                names.insert(emoji.shortname);
            }
        }
        QCOMPARE(count, 1421);
        // A set drops repeats, so one text stored twice, even in two different lists, would leave
        // 1420 here.
        QCOMPARE(texts.size(), 1421);
        QCOMPARE(names.size(), 1421);
    }

    // Rebuilds each flag's text from the two letters in its name, then makes sure that the other
    // seven lists hold no regional indicator at all.
    void flagsFollowTheirRule()
    {
        QString previous;
        for (const QVariant &entry : EmojiModel::flags) {
            const Emoji emoji = entry.value<Emoji>();
            // ":flag_" is six characters, followed by two letters and a colon, nine in all. With
            // the length checked first, indexes 6 and 7 below are in range.
            QVERIFY2(emoji.shortname.size() == 9 && emoji.shortname.startsWith(QLatin1String(":flag_")), qPrintable(emoji.shortname));
            // Strictly greater means sorted and free of repeats. The first entry passes because
            // the null string it meets sorts before any non-empty name.
            QVERIFY2(emoji.shortname > previous, qPrintable(emoji.shortname));
            previous = emoji.shortname;
            const char16_t first = emoji.shortname.at(6).unicode();
            const char16_t second = emoji.shortname.at(7).unicode();
            // Letters count from a = 0x1F1E6. For ":flag_us:", u is 20 further and s is 18
            // further, which gives 0x1F1FA and 0x1F1F8.
            QCOMPARE(emoji.unicode, codePoints({ 0x1F1E6u + (first - u'a'), 0x1F1E6u + (second - u'a') }));
            // Two indicators of four UTF-8 bytes each.
            QCOMPARE(emoji.unicode.toUtf8().size(), 8);
        }
        // Regional-indicator pairs are flags only.
        for (const QVariantList *list : allLists()) {
            if (list == &EmojiModel::flags)
                continue;
            for (const QVariant &entry : *list) {
                // Goes by code points because in UTF-16 an indicator is a surrogate pair, and
                // neither half lies in the range tested.
                for (const uint point : entry.value<Emoji>().unicode.toUcs4())
                    QVERIFY2(point < 0x1F1E6 || point > 0x1F1FF, qPrintable(entry.value<Emoji>().shortname));
            }
        }
    }

    // Index 0 is the history, which has no list in the catalogue; 1 to 8 follow the order of
    // allLists(). Both the order and the icons are pinned.
    void categoryTable()
    {
        const auto &categories = EmojiCategoriesModel::categories;
        QCOMPARE(categories.size(), size_t(9));
        const QStringList labels { "history", "people", "nature", "food", "activity", "travel", "objects", "symbols", "flags" };
        for (size_t i = 0; i < categories.size(); ++i)
            QCOMPARE(categories[i].label, labels.at(int(i)));
        // This icon carries a variation selector, which no catalogue text has, so it is compared
        // with code points and not with an entry.
        QCOMPARE(categories[0].emoji, codePoints({ 0x231B, 0xFE0F }));
        QCOMPARE(categories[8].emoji, codePoints({ 0x1F3C1 }));
        // Where each category's icon stands in the catalogue.
        QCOMPARE(emojiAt(EmojiModel::people, 26).unicode, categories[1].emoji);
        QCOMPARE(emojiAt(EmojiModel::nature, 101).unicode, categories[2].emoji);
        QCOMPARE(emojiAt(EmojiModel::food, 49).unicode, categories[3].emoji);
        // The activity icon comes from the travel list: position 107 is the helicopter of
        // namedEntries_data().
        QCOMPARE(emojiAt(EmojiModel::travel, 107).unicode, categories[4].emoji);
        QCOMPARE(emojiAt(EmojiModel::travel, 58).unicode, categories[5].emoji);
        QCOMPARE(emojiAt(EmojiModel::objects, 76).unicode, categories[6].emoji);
        QCOMPARE(emojiAt(EmojiModel::symbols, 218).unicode, categories[7].emoji);
        QCOMPARE(emojiAt(EmojiModel::travel, 118).unicode, categories[8].emoji);
    }

    // Escapes only: no editor or tool can normalise the stored texts.
    void sourceIsAscii()
    {
        // The path is a macro that the build has to define as a string literal.
        QFile source(QStringLiteral(QUAYSTONE_CATALOGUE_SOURCE));
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        // An empty or cut-off file would pass the loop below without proving anything.
        QVERIFY(bytes.size() > 1000);
        // The cast matters where char is signed: there the byte 0xF0 reads as -16 and would count
        // as below 0x80.
        for (int i = 0; i < bytes.size(); ++i)
            QVERIFY2(static_cast<unsigned char>(bytes.at(i)) < 0x80, qPrintable(QStringLiteral("byte %1").arg(i)));
    }
};

// The lists are plain values, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestEmojiCatalogue)
#include "testemojicatalogue.moc"
