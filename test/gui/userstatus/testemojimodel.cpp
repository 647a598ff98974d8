// The emoji value's stream format, the picker model's categories and usage
// history (in settings of the test's own), and the category list model.

#include "userstatus/emoji.h"
#include "userstatus/emojicategoriesmodel.h"
#include "userstatus/emojimodel.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace FHC;

namespace {

// Gives the bytes of the Emoji operator alone, without the type name that a QVariant would put in
// front. Writer and readBack() both use the default stream version, so the two match.
QByteArray streamed(const Emoji &emoji)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << emoji;
    return bytes;
}

// Starts from a default Emoji, so the fields hold what the operator read or set.
Emoji readBack(const QByteArray &bytes)
{
    Emoji emoji;
    QDataStream in(bytes);
    in >> emoji;
    return emoji;
}

// Wraps an Emoji the way the catalogue lists hold theirs, which is also the form emojiUsed()
// takes.
QVariant variantOf(const QString &unicode, const QString &shortname)
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// Reduces a list to its texts, so that order and content can be compared in one step. An entry
// that is no Emoji adds a null string and still counts.
QStringList texts(const QVariantList &list)
{
    QStringList out;
    for (const QVariant &entry : list)
        out.append(entry.value<Emoji>().unicode);
    return out;
}

const QString grinning = QStringLiteral("\U0001F600");
const QString joy = QStringLiteral("\U0001F602");
const QString rocket = QStringLiteral("\U0001F680");

} // namespace

// Each test starts from empty settings and builds its own models. The history lives in the
// settings under "Editor/emojis", so tests prepare it with storeHistory() before creating a model,
// and read it back through a model or straight from the settings.
class TestEmojiModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _settingsDir;

    // Writes the key that the model reads its history from. The list may hold any variants, which
    // lets a test store an entry that is no Emoji.
    static void storeHistory(const QVariantList &list)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("Editor/emojis"), list);
    }

private slots:
    // Has to finish before the first QSettings is made: the default format and the path apply to
    // objects created afterwards. With both set, QSettings() writes an INI file in the temporary
    // directory and leaves the user's own settings alone.
    void initTestCase()
    {
        QVERIFY(_settingsDir.isValid());
        QCoreApplication::setOrganizationDomain(QStringLiteral("io.quaystone"));
        QCoreApplication::setApplicationName(QStringLiteral("Quaystone"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settingsDir.path());
    }
    // Runs before each test function and before each data row, so no row sees the history of the
    // one before.
    void init() { QSettings().clear(); }

    // Before any model exists, a stored entry already reads back: the catalogue
    // registered the stream operators when it was built.
    void storedEntryReadsBeforeAnyModel()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << variantOf(joy, QStringLiteral(":joy:"));
            QCOMPARE(out.status(), QDataStream::Ok);
        }
        // A custom type is written by name, and reading looks that name up again to find the type
        // and its operator.
        QVERIFY(bytes.contains("FHC::Emoji"));
        QVariant read;
        QDataStream in(bytes);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(read.userType(), qMetaTypeId<Emoji>());
        QCOMPARE(read.value<Emoji>().shortname, QStringLiteral(":joy:"));
    }

    // Pins the format as two QStrings in a row, text first and then shortname. Stored histories
    // use it, so a changed order or an added field would make them unreadable.
    void streamBytes()
    {
        QByteArray expected;
        QDataStream out(&expected, QIODevice::WriteOnly);
        out << QString(QStringLiteral("a")) << QString(QStringLiteral(":a:"));
        QCOMPARE(streamed(Emoji(QStringLiteral("a"), QStringLiteral(":a:"))), expected);
        // No isCustom on the wire; a null text stays null, an empty one empty.
        QCOMPARE(streamed(Emoji()).toHex(), QByteArray("ffffffffffffffff"));
        const Emoji empty = readBack(streamed(Emoji(QStringLiteral(""), QStringLiteral(""))));
        QVERIFY(!empty.unicode.isNull() && empty.unicode.isEmpty());
        QVERIFY(readBack(streamed(Emoji())).unicode.isNull());
        // Index 71 is position 72 counted from one, the coffee entry of the catalogue.
        const Emoji entry = EmojiModel::food.at(71).value<Emoji>();
        const Emoji back = readBack(streamed(entry));
        QCOMPARE(back.unicode, entry.unicode);
        QCOMPARE(back.shortname, entry.shortname);
        QVERIFY(!back.isCustom);
    }

    void customImageRule_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("writtenCustom");
        QTest::addColumn<bool>("readCustom");
        QTest::newRow("image, written plain") << "image://emoji/party" << false << true;
        QTest::newRow("bare prefix") << "image://" << false << true;
        QTest::newRow("capital prefix") << "IMAGE://emoji/party" << true << false;
        QTest::newRow("text, written custom") << grinning << true << false;
        QTest::newRow("empty") << "" << true << false;
    }
    void customImageRule()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, writtenCustom);
        QFETCH(bool, readCustom);
        // The constructor gets only the two texts, so the flag is set afterwards.
        Emoji emoji(unicode, QStringLiteral(":x:"));
        emoji.isCustom = writtenCustom;
        QCOMPARE(readBack(streamed(emoji)).isCustom, readCustom);
    }

    // A model starts on the history, so choosing "history" first signals nothing, while "symbols"
    // and then "history" are two changes. Labels are case-sensitive. An unknown one still counts
    // as a change, though the list shown is the history again.
    void categories_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("modelChanges");
        QTest::addColumn<int>("size"); // -1: the history
        QTest::newRow("people") << QStringList { "people" } << 1 << 207;
        QTest::newRow("people twice") << QStringList { "people", "people" } << 1 << 207;
        QTest::newRow("flags") << QStringList { "flags" } << 1 << 257;
        QTest::newRow("history again") << QStringList { "symbols", "history" } << 2 << -1;
        QTest::newRow("unknown") << QStringList { "smileys" } << 1 << -1;
        QTest::newRow("other case") << QStringList { "People" } << 1 << -1;
        QTest::newRow("history unchanged") << QStringList { "history" } << 0 << -1;
    }
    void categories()
    {
        // One known entry tells the history apart from an empty model and from the catalogue
        // lists.
        storeHistory({ variantOf(joy, QStringLiteral(":joy:")) });
        EmojiModel model;
        QSignalSpy changed(&model, &EmojiModel::modelChanged);
        QFETCH(QStringList, labels);
        QFETCH(int, modelChanges);
        QFETCH(int, size);
        for (const QString &label : labels)
            model.setCategory(label);
        QCOMPARE(changed.size(), modelChanges);
        if (size < 0) {
            QCOMPARE(texts(model.model()), QStringList { joy });
        } else {
            QCOMPARE(model.model().size(), size);
            // Each catalogue label is also the name of a property holding that list, so the label
            // itself fetches the expected value.
            QCOMPARE(model.model(), model.property(qPrintable(labels.last())).toList());
        }
    }

    // init() has emptied the settings, so the history is empty, and as it is the starting category
    // the shown list is empty too.
    void freshModelShowsEmptyHistory()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QVERIFY(model.model().isEmpty());
        QCOMPARE(model.property("people").toList().size(), 207);
    }

    // Entries are matched by text. The used one goes to the front, every older copy is removed and
    // the rest keep their order: joy, rocket, grinning becomes rocket, joy, grinning.
    void usingEmoji_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("new") << QStringList { joy } << QStringList { rocket, joy };
        QTest::newRow("moves to the front") << QStringList { joy, rocket, grinning } << QStringList { rocket, joy, grinning };
        QTest::newRow("already first") << QStringList { rocket, joy } << QStringList { rocket, joy };
        QTest::newRow("every duplicate goes") << QStringList { rocket, joy, rocket } << QStringList { rocket, joy };
        QTest::newRow("empty history") << QStringList {} << QStringList { rocket };
    }
    void usingEmoji()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        QVariantList history;
        // The stored name differs from the one used below. The old rocket must still be found by
        // its text, and the new front entry must bring its own name.
        for (const QString &text : stored)
            history.append(variantOf(text, QStringLiteral(":other_name:")));
        storeHistory(history);
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        model.emojiUsed(variantOf(rocket, QStringLiteral(":rocket:")));
        // One signal per use, even when the emoji was already first and the order stays the same.
        QCOMPARE(historyChanged.size(), 1);
        QCOMPARE(texts(model.history()), expected);
        QCOMPARE(model.history().first().value<Emoji>().shortname, QStringLiteral(":rocket:"));
    }

    // The grid shows the new history at once where it shows the history, and
    // every model (and a later run) reads the same list.
    void historyIsSharedAndShown()
    {
        EmojiModel first;
        EmojiModel second;
        second.setCategory(QStringLiteral("people"));
        QSignalSpy firstModel(&first, &EmojiModel::modelChanged);
        QSignalSpy secondModel(&second, &EmojiModel::modelChanged);
        first.emojiUsed(variantOf(joy, QStringLiteral(":joy:")));
        QCOMPARE(firstModel.size(), 1);
        QCOMPARE(secondModel.size(), 0);
        QCOMPARE(texts(first.model()), QStringList { joy });
        QCOMPARE(texts(second.history()), QStringList { joy });

        // The second model shows people and the signal comes only from the model that was used, so
        // neither count moves. The first one still finds the new entry when asked for its history.
        second.emojiUsed(EmojiModel::travel.first());
        QCOMPARE(secondModel.size(), 0);
        QCOMPARE(firstModel.size(), 1);
        QCOMPARE(texts(first.history()), (QStringList { QStringLiteral("\U0001F3CE"), joy }));

        // Names organisation and application itself instead of relying on the default constructor.
        // Only the domain is set, no organisation name, so both lead to the same file.
        QSettings fresh(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationDomain(), QCoreApplication::applicationName());
        const QVariantList kept = fresh.value(QStringLiteral("Editor/emojis")).toList();
        QCOMPARE(texts(kept), (QStringList { QStringLiteral("\U0001F3CE"), joy }));
        QCOMPARE(kept.first().value<Emoji>().shortname, QStringLiteral(":race_car:"));
    }

    // The string cannot convert to Emoji and so counts as having an empty text. Using rocket does
    // not match it: rocket, string, joy. Using a default Emoji does, so the string goes and the
    // new empty entry takes the front, again three in all.
    void entryWithoutEmojiStaysUntilEmptyTextIsUsed()
    {
        storeHistory({ QVariant(QStringLiteral("not an emoji")), variantOf(joy, QStringLiteral(":joy:")) });
        EmojiModel model;
        model.emojiUsed(variantOf(rocket, QStringLiteral(":rocket:")));
        QCOMPARE(model.history().size(), 3);
        model.emojiUsed(QVariant::fromValue(Emoji()));
        QCOMPARE(texts(model.history()), (QStringList { QString(), rocket, joy }));
    }

    void categoryModel()
    {
        EmojiModel emojiModel;
        QAbstractListModel *model = emojiModel.emojiCategoriesModel();
        QCOMPARE(model->rowCount(), 9);
        QCOMPARE(model->data(model->index(0), 0).toString(), QStringLiteral("\u231B\uFE0F"));
        QCOMPARE(model->data(model->index(0), 1).toString(), QStringLiteral("history"));
        QCOMPARE(model->data(model->index(8), 0).toString(), QStringLiteral("\U0001F3C1"));
        QCOMPARE(model->data(model->index(8), 1).toString(), QStringLiteral("flags"));
        // Only roles 0 and 1 carry data; any other role gives an invalid variant.
        QVERIFY(!model->data(model->index(1), 2).isValid());
        QVERIFY(!model->data(model->index(1), Qt::UserRole).isValid());
        // Row 9 is past the end, so index() already returns an invalid index, the same case as the
        // next line.
        QVERIFY(!model->data(model->index(9), 0).isValid());
        QVERIFY(!model->data(QModelIndex(), 0).isValid());
        // QML delegates reach the two values by these names, so renaming one breaks them.
        QCOMPARE(model->roleNames(), (QHash<int, QByteArray> { { 0, "emoji" }, { 1, "label" } }));
    }
};

// Models and settings work without a window, so a QCoreApplication will do.
QTEST_GUILESS_MAIN(TestEmojiModel)
#include "testemojimodel.moc"
