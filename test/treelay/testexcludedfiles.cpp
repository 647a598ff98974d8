/*
 * Checks how exclude patterns are read, compiled and matched against paths. Patterns come from
 * list files, which are registered first and take effect with reloadExcludeFiles(), or from code
 * through addManualExclude(). They are kept per base path, the directory whose subtree they
 * govern, and several tests look into these tables directly. Two kinds of matching are compared
 * throughout: the full match judges a path on its own, parents included, while the traversal match
 * relies on a walk from the top that has already judged the parents and that picks up a
 * directory's own list when it visits the directory.
 */
#include "treelay/excludedfiles.h"
#include "common/utility.h"
#include "common/version.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Collects warnings while it lives.
class WarningLog
{
public:
    // A message handler is a plain function without an object, so the list it fills is static and
    // shared. Each new log empties it, even while an older log is still alive.
    WarningLog()
    {
        messages().clear();
        _previous = qInstallMessageHandler(&WarningLog::handle);
    }
    // Logs may nest, but must be destroyed in reverse order of creation. Otherwise the inner one
    // would put back the handler of an outer log that is already gone.
    ~WarningLog() { qInstallMessageHandler(_previous); }

    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

    bool contains(const QString &text) const
    {
        for (const QString &message : messages()) {
            if (message.contains(text))
                return true;
        }
        return false;
    }

private:
    // Messages of other types are neither stored nor passed on to the previous handler, so an
    // empty list proves the absence of warnings and nothing more.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            messages().append(message);
    }

    QtMessageHandler _previous = nullptr;
};

// Creates missing parent directories first. The checks leave just this helper when they fail: the
// test is marked as failed, but its next line still runs.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

} // namespace

class TestExcludedFiles : public QObject
{
    Q_OBJECT

    static QStringList activePatterns(const ExcludedFiles &excludes, const QString &basePath)
    {
        QStringList patterns;
        // An unknown base path gives an empty list instead of an error, so the argument must be
        // spelled exactly like the key, with the slash at its end.
        for (const auto &entry : excludes._allExcludes.value(basePath))
            patterns.append(entry.pattern);
        return patterns;
    }

    // The patterns that a file with this content gives.
    static QStringList loadedPatterns(const QByteArray &content, ExcludedFiles::Version version = { 3, 4, 2 })
    {
        // The list lies directly in the folder that ExcludedFiles is given, so its patterns are
        // found under that one base path. QTemporaryDir::path() has no slash at its end, hence the
        // appended one.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync-exclude.lst"));
        writeFile(path, content);
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        // Must come before the reload: version directives are decided while the file is read, so a
        // version set later would not change the patterns already loaded.
        excludes.setClientVersion(version);
        excludes.addExcludeFilePath(path);
        excludes.reloadExcludeFiles();
        return activePatterns(excludes, dir.path() + QLatin1Char('/'));
    }

private slots:
    // A list named sync-exclude.lst governs the whole local folder wherever the file lies. Other
    // names, the hidden .sync-exclude.lst among them, govern the directory that holds the file.
    void basePathOfListFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("basePath");

        const QString local = QStringLiteral("/data/folder/");
        QTest::newRow("user list") << "/home/u/.config/app/sync-exclude.lst" << local;
        QTest::newRow("name ignores case") << "/home/u/SYNC-EXCLUDE.LST" << local;
        QTest::newRow("directory list") << "/data/folder/sub/.sync-exclude.lst" << "/data/folder/sub/";
        QTest::newRow("other name keyed at its directory") << "/home/u/.config/app/exclude.lst" << "/home/u/.config/app/";
        // The slash at the end is ignored when the last component is cut off: /a/dir/ counts as
        // /a/dir, which leaves /a/ and not /a/dir/.
        QTest::newRow("trailing slash does not count") << "/a/dir/" << "/a/";
        QTest::newRow("no slash") << "list.lst" << "";
    }

    void basePathOfListFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, basePath);
        ExcludedFiles excludes(QStringLiteral("/data/folder/"));
        excludes.addExcludeFilePath(path);
        // Registering the same file a second time must not store it twice; comparing the whole key
        // list also shows that no other base path was created.
        excludes.addExcludeFilePath(path);
        QCOMPARE(excludes._excludeFiles.keys(), QStringList { basePath });
        QCOMPARE(excludes._excludeFiles.value(basePath), QStringList { path });
    }

    void lineSyntax_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("patterns");

        // White space is trimmed before the line is judged, so the indented note still counts as a
        // comment and the pattern loses its tab and blanks.
        QTest::newRow("comments, blanks, white space") << QByteArray("  # note\n\n\t*.tmp  \n") << QStringList { "*.tmp" };
        QTest::newRow("CRLF") << QByteArray("a\r\nb\r\nc") << QStringList { "a", "b", "c" };
        // The escape is the way to write a pattern that begins with a number sign, which would
        // otherwise make the line a comment.
        QTest::newRow("escaped number sign") << QByteArray("\\#hash\n") << QStringList { "#hash" };
        // The line holds a backslash and the letter n. Escapes are expanded after the content has
        // been split into lines, so the resulting line feed becomes part of the pattern and does
        // not end it.
        QTest::newRow("escaped line feed") << QByteArray("\\n\n") << QStringList { "\n" };
        QTest::newRow("trailing backslash") << QByteArray("end\\\n") << QStringList { "end\\" };
        QTest::newRow("UTF-8") << QByteArray("\xc3\xbc*\n") << QStringList { QString::fromUtf8("\xc3\xbc*") };
        // The explicit length of 4 covers a, the zero byte, b and the line feed. Without it
        // QByteArray would stop at the zero byte and the row would test nothing but "a".
        QTest::newRow("zero byte ends the pattern") << QByteArray("a\0b\n", 4) << QStringList { "a" };
        // loadedPatterns() uses version 3.4.2 by default. It is not below 3.0.0, so foo is
        // dropped; bar stays, because a directive governs just the one line after it.
        QTest::newRow("directive drops next line") << QByteArray("#!version < 3.0.0\nfoo\nbar\n") << QStringList { "bar" };
        QTest::newRow("directive keeps next line") << QByteArray("#!version >= 3.0.0\nfoo\n") << QStringList { "foo" };
        // The first directive fails and drops the second one unread. If the second were evaluated,
        // 3.4.2 < 1.0.0 would fail too and foo would be missing.
        QTest::newRow("dropped line is not examined")
            << QByteArray("#!version < 3.0.0\n#!version < 1.0.0\nfoo\n") << QStringList { "foo" };
        // A directive without a following line has nothing to drop and must not harm the patterns
        // before it.
        QTest::newRow("directive on the last line") << QByteArray("x\n#!version < 3.0.0") << QStringList { "x" };
    }

    void lineSyntax()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, patterns);
        QCOMPARE(loadedPatterns(content), patterns);
    }

    void clientVersionDecidesDirectives()
    {
        const QByteArray content("#!version < 3.0.0\nfoo\nbar\n");
        // With 2.9.9 the condition < 3.0.0 holds, so the line that lineSyntax sees dropped for
        // 3.4.2 is kept here.
        QCOMPARE(loadedPatterns(content, { 2, 9, 9 }), (QStringList { "foo", "bar" }));

        // Unless set, it is the build's own version.
        const QByteArray build = QByteArray::number(QUAYSTONE_VERSION_MAJOR) + '.' + QByteArray::number(QUAYSTONE_VERSION_MINOR) + '.'
            + QByteArray::number(QUAYSTONE_VERSION_PATCH);
        ExcludedFiles excludes;
        // This check alone would prove little, since a directive that cannot be understood keeps
        // the next line as well. The refused "greater than" below shows that the version was
        // really compared.
        QVERIFY(excludes.versionDirectiveKeepNextLine("#!version == " + build));
        QVERIFY(!excludes.versionDirectiveKeepNextLine("#!version > " + build));
    }

    // A keep value of true means that the line after the directive stays. Malformed directives
    // keep it too, so the rows for them use conditions that would be false for 3.4.2 if they were
    // understood.
    void versionDirective_data()
    {
        QTest::addColumn<QByteArray>("directive");
        QTest::addColumn<bool>("keep");

        QTest::newRow("lower, no") << QByteArray("#!version < 3.0.0") << false;
        QTest::newRow("higher or equal") << QByteArray("#!version >= 3.0.0") << true;
        QTest::newRow("equal") << QByteArray("#!version == 3.4.2") << true;
        QTest::newRow("not equal") << QByteArray("#!version == 3.4.3") << false;
        QTest::newRow("higher by patch") << QByteArray("#!version > 3.4.1") << true;
        QTest::newRow("not higher") << QByteArray("#!version > 3.4.2") << false;
        QTest::newRow("lower or equal") << QByteArray("#!version <= 3.4.2") << true;
        // 3.4.2 is lower because 4 < 5, although its patch number 2 is higher than 0.
        QTest::newRow("minor decides before patch") << QByteArray("#!version < 3.5.0") << true;
        // Read as a condition, 3.4.2 <= 3.0.0 would be false and drop the line. It is kept, so the
        // second space stops the text from being taken as a directive.
        QTest::newRow("two spaces keep") << QByteArray("#!version  <= 3.0.0") << true;
        // The missing part is not filled up with 0: 3.4.2 == 3.4.0 would be false and drop the
        // line.
        QTest::newRow("two-part version keeps") << QByteArray("#!version == 3.4") << true;
        QTest::newRow("unknown operator keeps") << QByteArray("#!version ~ 9.9.9") << true;
        // Parts that are not numbers do not make the directive malformed. The comparison becomes
        // 3.4.2 < 0.0.0, which is false, so the line is dropped.
        QTest::newRow("no number counts as 0") << QByteArray("#!version < x.y.z") << false;
        QTest::newRow("no directive") << QByteArray("# < 1.0.0") << true;
    }

    void versionDirective()
    {
        QFETCH(QByteArray, directive);
        QFETCH(bool, keep);
        ExcludedFiles excludes;
        excludes.setClientVersion({ 3, 4, 2 });
        QCOMPARE(excludes.versionDirectiveKeepNextLine(directive), keep);
    }

    void expandEscapes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expanded");

        QTest::newRow("quotes, question mark, number sign") << QByteArray("\\'\\\"\\?\\#") << QByteArray("'\"?#");
        QTest::newRow("control characters") << QByteArray("\\a\\b\\f\\n\\r\\t\\v") << QByteArray("\a\b\f\n\r\t\v");
        // These escapes must survive for the later translation into a regular expression, which
        // needs the backslash to tell a literal star or bracket from a wildcard.
        QTest::newRow("others stay for the glob") << QByteArray("\\\\\\*\\[x\\y") << QByteArray("\\\\\\*\\[x\\y");
        // The last backslash takes the string's terminating zero as its partner, so 2 bytes become
        // 3; the explicit length keeps that zero in the expected value. In a loaded list the zero
        // ends the pattern, which is why "trailing backslash" in lineSyntax gives end and one
        // backslash.
        QTest::newRow("backslash at the end") << QByteArray("a\\") << QByteArray("a\\\0", 3);
        QTest::newRow("plain") << QByteArray("plain") << QByteArray("plain");
    }

    void expandEscapes()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expanded);
        // Works in place: the argument itself holds the result afterwards.
        treelay_exclude_expand_escapes(input);
        QCOMPARE(input, expanded);
    }

    void convertToRegexpSyntax_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("regex");

        // By default a star stands for any run of characters except a slash, so that a pattern
        // stays within one path component. The flag in the third column widens star and question
        // mark to match slashes as well.
        QTest::newRow("star") << "*.tmp" << false << "[^/]*\\.tmp";
        QTest::newRow("star matching slash") << "*.tmp" << true << ".*\\.tmp";
        QTest::newRow("question mark") << "file?.txt" << false << "file[^/]\\.txt";
        QTest::newRow("question mark matching slash") << "file?.txt" << true << "file.\\.txt";
        QTest::newRow("negated set") << "[!a-c]x" << false << "[^a-c]x";
        // A bracket that is not closed stands for itself. Passed on unescaped, it would make the
        // whole expression invalid.
        QTest::newRow("unclosed bracket") << "[abc" << false << "\\[abc";
        QTest::newRow("escaped star") << "\\*" << false << "\\*";
        // The pattern is two backslashes and a star. The first pair is a literal backslash, which
        // leaves the star free to act as a wildcard.
        QTest::newRow("escaped backslash, then star") << "\\\\*" << false << "\\\\[^/]*";
        QTest::newRow("escaped bracket") << "\\[a]" << false << "\\[a\\]";
        QTest::newRow("backslash at the end") << "a\\" << false << "a\\\\";
        // The backslash is doubled so that it is matched as text. A single one would begin a
        // hexadecimal escape in the regular expression.
        QTest::newRow("other escape stays literal") << "\\x" << false << "\\\\x";
        QTest::newRow("regex syntax in brackets") << "[.|)(]" << false << "[\\.\\|\\)\\(]";
        QTest::newRow("escaped closing bracket") << "[a\\]b]" << false << "[a\\]b]";
        // The set ends at the first closing bracket, so the pattern means one character out of
        // "[:alph", followed by a literal "]". Escaping the inner bracket and the colons stops the
        // engine from reading a POSIX class.
        QTest::newRow("class syntax in brackets") << "[[:alpha:]]" << false << "[\\[\\:alpha\\:]\\]";
        // The backslash is removed inside the set. Left in, it would turn the letter d into the
        // class of all digits.
        QTest::newRow("escape class in brackets") << "[\\d]" << false << "[d]";
    }

    void convertToRegexpSyntax()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, regex);
        QCOMPARE(ExcludedFiles::convertToRegexpSyntax(pattern, wildcardsMatchSlash), regex);
    }

    // The trigger is the part of a pattern that can be tested against the last name of a path. A
    // hit alone does not exclude anything: "path pattern, trigger only" in matching has the right
    // name below the wrong parent.
    void extractBnameTrigger_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("wildcardsMatchSlash");
        QTest::addColumn<QString>("trigger");

        QTest::newRow("last component") << "x/foo*bar" << false << "foo*bar";
        // When a star can match slashes, foo*bar also covers foo/x/bar, whose last name is bar.
        // The text before the star may thus belong to a parent and cannot be demanded of the name.
        QTest::newRow("from the last wildcard") << "foo*bar" << true << "*bar";
        // Wildcards at the end are skipped in the search for the last one. Cutting at the final
        // star would leave just "*", a trigger that fits every name.
        QTest::newRow("trailing wildcards kept") << "foo*bar*" << true << "*bar*";
        QTest::newRow("no wildcard before") << "a*" << true << "a*";
        QTest::newRow("only wildcards") << "**" << true << "**";
        // The flag concerns wildcards alone; a slash written in the pattern still separates the
        // components.
        QTest::newRow("plain path") << "a/b" << true << "b";
    }

    void extractBnameTrigger()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, wildcardsMatchSlash);
        QFETCH(QString, trigger);
        QCOMPARE(ExcludedFiles::extractBnameTrigger(pattern, wildcardsMatchSlash), trigger);
    }

    // Both matching operations on one table: the patterns are added by code
    // for the whole tree.
    void matching_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("type");
        // Both columns hold result codes as numbers: 0 is not excluded, 1 a built-in name such as
        // the journal, 2 exclude and remove, 3 excluded by a pattern, 6 a name that is too long
        // and 9 a conflict copy.
        QTest::addColumn<int>("traversal");
        QTest::addColumn<int>("full");

        const int file = ItemTypeFile;
        const int dir = ItemTypeDirectory;
        const QStringList none;
        const QString longName = QString(255, QLatin1Char('x'));

        QTest::newRow("journal") << none << ".sync_0a1b2c.db-wal" << file << 1 << 1;
        QTest::newRow("journal, upper case") << none << ".SYNC_x.db" << file << 1 << 1;
        QTest::newRow("old journal") << none << "._sync_abc.db" << file << 1 << 1;
        QTest::newRow("journal in subdirectory") << none << "a/.treelay_journal.db" << file << 1 << 1;
        QTest::newRow("no .db") << none << ".sync_abc" << file << 0 << 0;
        QTest::newRow("sync log") << none << ".farhavensync.log.1" << file << 1 << 1;
        QTest::newRow("desktop.ini") << none << "Desktop.INI" << file << 1 << 1;
        // The length is that of the last component, without "a/". At 255 characters a name is
        // refused, at 254 it passes.
        QTest::newRow("255 characters") << none << "a/" + longName << file << 6 << 6;
        QTest::newRow("254 characters") << none << longName.left(254) << file << 0 << 0;
        // The name is longer than 255 characters and still gives 1 instead of 6, so the journal
        // rule is applied before the length rule.
        QTest::newRow("long journal name") << none << ".sync_" + longName + ".db" << file << 1 << 1;
        QTest::newRow("conflict copy") << none << "a/f_conflict-1.txt" << file << 9 << 9;
        QTest::newRow("new conflict copy") << none << "f (conflicted copy 2024-01-02 030405).txt" << file << 9 << 9;
        // The conflict tag counts in the last component alone. Even the full match, which applies
        // patterns to parents, does not look for it there.
        QTest::newRow("conflict tag on a parent") << none << "dir_conflict-x/file.txt" << file << 0 << 0;
        // Soft links are subject to the built-in names, but not to patterns: the next row shows
        // *.tmp letting x.tmp pass.
        QTest::newRow("soft link: built-in rules") << QStringList { "*.tmp" } << ".sync_x.db" << int(ItemTypeSoftLink) << 1 << 1;
        QTest::newRow("soft link: no patterns") << QStringList { "*.tmp" } << "x.tmp" << int(ItemTypeSoftLink) << 0 << 0;

        QTest::newRow("name pattern, file") << QStringList { "*.tmp" } << "a/x.tmp" << file << 3 << 3;
        QTest::newRow("name pattern, directory") << QStringList { "*.tmp" } << "a/x.tmp" << dir << 3 << 3;
        QTest::newRow("directory pattern, directory") << QStringList { "*.tmp/" } << "a/x.tmp" << dir << 3 << 3;
        QTest::newRow("directory pattern, file") << QStringList { "*.tmp/" } << "a/x.tmp" << file << 0 << 0;
        // Since something lies below foo, foo must be a directory, and the full match excludes the
        // file through it. The traversal gives 0 because a walk would have stopped at foo and not
        // come to this file.
        QTest::newRow("directory pattern, parent") << QStringList { "foo/" } << "foo/bar.txt" << file << 0 << 3;
        // A leading closing bracket is no part of the pattern. It marks files that may be removed
        // as well, which turns result 3 into 2.
        QTest::newRow("exclude and remove") << QStringList { "]*.bak" } << "x.bak" << file << 2 << 2;
        QTest::newRow("name matches whole component") << QStringList { "b" } << "x/ab" << file << 0 << 0;
        QTest::newRow("name pattern on a parent") << QStringList { "foo" } << "foo/bar.txt" << file << 0 << 3;
        // The star cannot reach across the slash, and neither component, ab or c, fits a*c on its
        // own.
        QTest::newRow("wildcard stops at slash") << QStringList { "a*c" } << "ab/c" << file << 0 << 0;
        QTest::newRow("question mark is one character") << QStringList { "file?.txt" } << "d/file12.txt" << file << 0 << 0;
        QTest::newRow("literal star") << QStringList { "\\*" } << "*" << file << 3 << 3;
        QTest::newRow("literal star, other name") << QStringList { "\\*" } << "x" << file << 0 << 0;
        QTest::newRow("negated set") << QStringList { "[!a-c]x" } << "dx" << file << 3 << 3;
        QTest::newRow("negated set, member") << QStringList { "[!a-c]x" } << "ax" << file << 0 << 0;
        QTest::newRow("dot in brackets is literal") << QStringList { "[.]x" } << "ax" << file << 0 << 0;

        QTest::newRow("path pattern, parent") << QStringList { "a/b" } << "a" << dir << 0 << 0;
        QTest::newRow("path pattern") << QStringList { "a/b" } << "a/b" << file << 3 << 3;
        // The last name fits the trigger b, but the whole path is compared afterwards and c/b is
        // not a/b.
        QTest::newRow("path pattern, trigger only") << QStringList { "a/b" } << "c/b" << file << 0 << 0;
        QTest::newRow("path pattern, below") << QStringList { "a/b" } << "a/b/c" << file << 0 << 3;
        QTest::newRow("path pattern, anchored") << QStringList { "a/*.log" } << "b/a/x.log" << file << 0 << 0;
        QTest::newRow("path pattern, wildcard") << QStringList { "a/*.log" } << "a/x.log" << file << 3 << 3;
        QTest::newRow("path pattern, remove") << QStringList { "]a/b" } << "a/b" << file << 2 << 2;
        QTest::newRow("path pattern, directory only") << QStringList { "a/b/" } << "a/b" << file << 0 << 0;
        QTest::newRow("path pattern, directory only, dir") << QStringList { "a/b/" } << "a/b" << dir << 3 << 3;
        // Paths are matched relative to the folder and so do not begin with a slash, which leaves
        // a pattern like this nothing to fit.
        QTest::newRow("leading slash never matches") << QStringList { "/foo" } << "foo" << file << 0 << 0;
        QTest::newRow("line feed pattern is ignored") << QStringList { "\n", "x" } << "\n" << file << 0 << 0;
        // Both patterns fit xx. Although the removing one was added first, the plain exclusion
        // decides, so a file that any pattern wants kept is not removed.
        QTest::newRow("keep wins over remove") << QStringList { "]x*", "*x" } << "xx" << file << 3 << 3;
    }

    void matching()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QString, path);
        QFETCH(int, type);
        QFETCH(int, traversal);
        QFETCH(int, full);

        // An empty folder, so no directory list on disk can add to the patterns of the row.
        QTemporaryDir dir;
        ExcludedFiles excludes(dir.path() + QLatin1Char('/'));
        for (const QString &pattern : patterns)
            excludes.addManualExclude(pattern);
        QCOMPARE(int(excludes.fullPatternMatch(path, ItemType(type))), full);
        QCOMPARE(int(excludes.traversalPatternMatch(path, ItemType(type))), traversal);
    }

    // The name fits both the conflict rule and *.txt, and the conflict rule answers first. Once it
    // is switched off, the pattern gets its turn, so the result changes instead of becoming "not
    // excluded".
    void conflictFlag()
    {
        ExcludedFiles excludes(QStringLiteral("/s/"));
        excludes.addManualExclude(QStringLiteral("*.txt"));
        const QString conflict = QStringLiteral("f_conflict-1.txt");
        QCOMPARE(excludes.fullPatternMatch(conflict, ItemTypeFile), TREELAY_FILE_EXCLUDE_CONFLICT);
        excludes.setExcludeConflictFiles(false);
        QCOMPARE(excludes.fullPatternMatch(conflict, ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
    }

    void wildcardsMatchSlashRecompiles()
    {
        ExcludedFiles excludes(QStringLiteral("/s/"));
        excludes.addManualExclude(QStringLiteral("a*c"));
        // This match must come before the switch: it makes the expressions for the default setting
        // exist, so that the next one can show they are not reused after the change.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("ab/c"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
        excludes.setWildcardsMatchSlash(true);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("ab/c"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
    }

    // Empty pattern groups must compile to something that never matches: an
    // empty alternative would match empty names and paths ending in "/".
    void noPatternsCompileToNothing()
    {
        ExcludedFiles excludes(QStringLiteral("/s/"));
        excludes.prepare(QStringLiteral("/s/"));
        const auto compiled = excludes._expressions.value(QStringLiteral("/s/"));
        for (const QRegularExpression *expression : { &compiled.bnameTraversalFile, &compiled.bnameTraversalDir,
                 &compiled.fullTraversalFile, &compiled.fullTraversalDir, &compiled.fullFile, &compiled.fullDir }) {
            // Validity is checked first, because an invalid expression has no matches either and
            // would pass the loop below for the wrong reason.
            QVERIFY2(expression->isValid(), qPrintable(expression->pattern()));
            for (const char *subject : { "", "a", "a/", "/", "a/b", "a^" })
                QVERIFY2(!expression->match(QLatin1String(subject)).hasMatch(), qPrintable(expression->pattern()));
        }
    }

    void manualExcludes()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        ExcludedFiles excludes(local);
        // The second argument is the base path. The pattern applies inside a/ and leaves a file of
        // the same name at the top alone.
        excludes.addManualExclude(QStringLiteral("x"), local + QStringLiteral("a/"));
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/x"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("x"), ItemTypeFile), TREELAY_NOT_EXCLUDED);

        // A reload keeps them, clearing removes them.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/x"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        excludes.clearManualExcludes();
        QVERIFY(excludes._allExcludes.isEmpty());
        // An empty table is not enough: this match shows that the compiled expressions went
        // together with the patterns.
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/x"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
    }

    // One list exists, the other does not. The reload reports failure with false, yet the patterns
    // of the readable list must be in force afterwards.
    void missingListFile()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        writeFile(dir.filePath(QStringLiteral("conf/sync-exclude.lst")), "*.tmp\n");
        ExcludedFiles excludes(local);
        excludes.addExcludeFilePath(dir.filePath(QStringLiteral("conf/sync-exclude.lst")));
        excludes.addExcludeFilePath(local + QStringLiteral("gone/.sync-exclude.lst"));

        WarningLog log;
        QVERIFY(!excludes.reloadExcludeFiles());
        QVERIFY(log.contains(QStringLiteral("System exclude list file could not be opened:")));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
    }

    // One bad line costs only itself: the good patterns of the same list
    // keep excluding, and the warning names the pattern and its file.
    void badPatternKeepsTheOthers()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        const QString list = dir.filePath(QStringLiteral("conf/sync-exclude.lst"));
        // Four of the eight lines are bad. Two contain the backward range z-a; the other two have
        // a set that closes at once, and in the converted expression PCRE takes a bracket right
        // after the opening one as a member and then misses the end of the set.
        writeFile(list, "[z-a]\n*.tmp\n[]abc]\nbuild/\na/[z-a]\na/b\n]*.bak\n[]\n");
        ExcludedFiles excludes(local);
        excludes.addExcludeFilePath(list);

        WarningLog log;
        // Added after the log was started, so that its warning is caught whether it comes now or
        // with the reload. It belongs to no file, so the check further down looks for the pattern
        // alone.
        excludes.addManualExclude(QStringLiteral("[9-0]"));
        // Bad patterns do not make the reload fail; the result tells whether the files could be
        // read.
        QVERIFY(excludes.reloadExcludeFiles());
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.tmp"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("build"), ItemTypeDirectory), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/b"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/b"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.bak"), ItemTypeFile), TREELAY_FILE_EXCLUDE_AND_REMOVE);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("x.txt"), ItemTypeFile), TREELAY_NOT_EXCLUDED);

        for (const char *bad : { "[z-a]", "[]abc]", "a/[z-a]", "[]" }) {
            bool named = false;
            for (const QString &message : WarningLog::messages())
                named = named || (message.contains(QLatin1String(bad)) && message.contains(list));
            QVERIFY2(named, bad);
        }
        QVERIFY(log.contains(QStringLiteral("[9-0]")));

        // A further reload does not repeat the warnings.
        WarningLog again;
        // The second log emptied the shared list when it was created, so the following check sees
        // the warnings of this reload and none of the earlier ones.
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(WarningLog::messages().isEmpty());
    }

    // A directory's own list only adds to the lists above it: those files are
    // synced content that anyone sharing the folder can write.
    void directoryListKeepsGlobalPatterns()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        // By its name this list governs the whole local folder, although it lies in conf/. The
        // next one, with the leading dot, governs a/ alone.
        writeFile(dir.filePath(QStringLiteral("conf/sync-exclude.lst")), "x.log\nsecret/\n");
        writeFile(local + QStringLiteral("a/.sync-exclude.lst"), "y\nb/c\n]*.bak\n");
        QDir().mkpath(local + QStringLiteral("a/secret"));

        ExcludedFiles excludes(local);
        excludes.addExcludeFilePath(dir.filePath(QStringLiteral("conf/sync-exclude.lst")));
        QVERIFY(excludes.reloadExcludeFiles());

        // Visiting the directory is what loads its list. The checks below on a/y, a/z.bak and
        // a/b/c depend on this call coming first, just as a real walk enters a directory before
        // its content.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a"), ItemTypeDirectory), TREELAY_NOT_EXCLUDED);
        QCOMPARE(excludes._excludeFiles.value(local + QStringLiteral("a/")),
            QStringList { local + QStringLiteral("a/.sync-exclude.lst") });

        // x.log and secret/ come from the global list and must still apply in a/, where a second
        // set of patterns now exists.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/x.log"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/secret"), ItemTypeDirectory), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/y"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/z.bak"), ItemTypeFile), TREELAY_FILE_EXCLUDE_AND_REMOVE);
        // The pattern b/c is relative to the directory of its list, so it fits a/b/c; further
        // down, b/c at the top is shown to stay free.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/b/c"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/z"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
        // The directory's patterns govern only its own subtree.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("y"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("b/c"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
        // The list itself is not excluded, so it can be synced like the other content of its
        // directory.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/.sync-exclude.lst"), ItemTypeFile), TREELAY_NOT_EXCLUDED);

        QVERIFY(excludes.isExcluded(local + QStringLiteral("a/x.log"), local, false));
        QVERIFY(excludes.isExcluded(local + QStringLiteral("a/y"), local, false));
        // d fits no pattern itself. It is excluded through its parent a/b/c, which the list in a/
        // names as b/c.
        QVERIFY(excludes.isExcluded(local + QStringLiteral("a/b/c/d"), local, false));
        QVERIFY(!excludes.isExcluded(local + QStringLiteral("y"), local, false));
    }

    void directoryListWarnings()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        QDir().mkpath(local + QStringLiteral("plain"));
        // Creates a directory where a list file is expected: the name exists, but there is no text
        // to be read from it.
        QDir().mkpath(local + QStringLiteral("odd/.sync-exclude.lst"));
        ExcludedFiles excludes(local);
        // Needed for the rest of the test: while there are no patterns at all, directories are not
        // searched for lists, as noPatternsNoListLookup shows.
        excludes.addManualExclude(QStringLiteral("*.tmp"));

        WarningLog log;
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("plain"), ItemTypeDirectory), TREELAY_NOT_EXCLUDED);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("missing"), ItemTypeDirectory), TREELAY_NOT_EXCLUDED);
        // Having no list is the normal case for a directory, and so is a directory that does not
        // exist; neither may fill the log.
        QCOMPARE(WarningLog::messages(), QStringList());

        // There, but not a readable list.
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("odd"), ItemTypeDirectory), TREELAY_NOT_EXCLUDED);
        QVERIFY(log.contains(QStringLiteral("System exclude list file could not be read:")));
        // The list that could not be read is not registered, so a later reload has no broken file
        // to fail on.
        QVERIFY(excludes._excludeFiles.isEmpty());
    }

    // The star in a/.sync-exclude.lst would exclude a/x if the list were read. Without any pattern
    // to start with, the directory is visited but its list stays unread.
    void noPatternsNoListLookup()
    {
        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        writeFile(local + QStringLiteral("a/.sync-exclude.lst"), "*\n");
        ExcludedFiles excludes(local);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a"), ItemTypeDirectory), TREELAY_NOT_EXCLUDED);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("a/x"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
        QVERIFY(excludes._excludeFiles.isEmpty());
    }

    // Once loaded, matching works from memory alone.
    void matchingNeedsNoFiles()
    {
        // Held by pointer so that the folder can be deleted in the middle of the test.
        auto dir = std::make_unique<QTemporaryDir>();
        const QString local = dir->path() + QLatin1Char('/');
        writeFile(dir->filePath(QStringLiteral("sync-exclude.lst")), "*.tmp\na/b\n");
        writeFile(local + QStringLiteral("d/.sync-exclude.lst"), "y\n");
        ExcludedFiles excludes(local);
        excludes.addExcludeFilePath(dir->filePath(QStringLiteral("sync-exclude.lst")));
        excludes.reloadExcludeFiles();
        // Loads the list in d/ while it still exists. The reload above covered just the registered
        // file.
        excludes.traversalPatternMatch(QStringLiteral("d"), ItemTypeDirectory);
        dir.reset();

        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("d/y"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("d/x.tmp"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("a/b/c"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("d/z"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
    }

    // The expressions are written for relative paths: the folder's own
    // location must not decide.
    void fullMatchOfAbsolutePath()
    {
        // The folder carries the same name as the pattern. For /data/build/x.txt the local path is
        // taken off first, which leaves x.txt and no match; /data/build/build/x.txt leaves
        // build/x.txt, whose parent fits.
        ExcludedFiles excludes(QStringLiteral("/data/build/"));
        excludes.addManualExclude(QStringLiteral("build"));
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("/data/build/x.txt"), ItemTypeFile), TREELAY_NOT_EXCLUDED);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("/data/build/build/x.txt"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("build/x.txt"), ItemTypeFile), TREELAY_FILE_EXCLUDE_LIST);
    }

    // The rows use the patterns foo, real/ and realfile/, which the test adds. A path outside the
    // base counts as excluded without regard to them.
    void isExcluded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("excludeHidden");
        QTest::addColumn<bool>("excluded");

        // "@" stands for the temporary folder.
        QTest::newRow("outside") << "/t/file" << "@" << false << true;
        QTest::newRow("pattern on a parent") << "@foo/bar.txt" << "@" << false << true;
        QTest::newRow("trailing slash") << "@foo/" << "@" << false << true;
        QTest::newRow("plain") << "@bar.txt" << "@" << false << false;
        QTest::newRow("hidden parent") << "@.hidden/f" << "@" << true << true;
        QTest::newRow("hidden parent allowed") << "@.hidden/f" << "@" << false << false;
        // Hidden names are looked for below the base alone. Here the base is the hidden directory
        // itself, so f is not affected.
        QTest::newRow("hidden above the base") << "@.hidden/f" << "@.hidden/" << true << false;
        QTest::newRow("directory list is not hidden") << "@.sync-exclude.lst" << "@" << true << false;
        // The pattern real/ fits directories, and the path does not tell what it names. The type
        // is taken from the disk, which is why the test creates real as a directory and realfile
        // as a file.
        QTest::newRow("existing directory") << "@real" << "@" << false << true;
        QTest::newRow("file of a directory pattern") << "@realfile" << "@" << false << false;
    }

    void isExcluded()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(bool, excludeHidden);
        QFETCH(bool, excluded);

        QTemporaryDir dir;
        const QString local = dir.path() + QLatin1Char('/');
        QDir().mkpath(local + QStringLiteral("real"));
        writeFile(local + QStringLiteral("realfile"), "x");
        // QFETCH makes local copies, so the placeholder can be replaced here. The folder's name is
        // not known before the test runs and cannot stand in the table.
        path.replace(QLatin1Char('@'), local);
        base.replace(QLatin1Char('@'), local);

        ExcludedFiles excludes(local);
        for (const char *pattern : { "foo", "real/", "realfile/" })
            excludes.addManualExclude(QString::fromLatin1(pattern));
        QCOMPARE(excludes.isExcluded(path, base, excludeHidden), excluded);
    }

    // The list that ships with the program loads cleanly and does its job.
    void systemList_data()
    {
        // The results are the codes of matching: 3 for files that are merely left out, 2 for those
        // that may also be removed, 0 for files that must be synced.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("result");

        QTest::newRow("backup") << "a/notes.txt~" << 3;
        QTest::newRow("vim swap") << "a/.notes.txt.swp" << 3;
        QTest::newRow("emacs auto-save") << "#notes.txt#" << 3;
        QTest::newRow("office lock") << "a/.~lock.letter.odt#" << 3;
        QTest::newRow("office owner file") << "~$budget.xlsx" << 3;
        QTest::newRow("partial download") << "movie.mkv.part" << 3;
        QTest::newRow("own download in progress") << "a/.report.odt.~1b2c3d" << 2;
        QTest::newRow("finder metadata") << "a/.DS_Store" << 2;
        QTest::newRow("finder icon") << "Icon\r" << 2;
        QTest::newRow("ordinary file") << "a/report.pdf" << 0;
        QTest::newRow("dot file") << ".bashrc" << 0;
        QTest::newRow("number sign inside") << "issue#12.txt" << 0;
    }

    void systemList()
    {
        QFETCH(QString, path);
        QFETCH(int, result);

        ExcludedFiles excludes(QStringLiteral("/s/"));
        // Registered under a local folder that does not have to exist: the list is read from its
        // own place, and the paths are matched as text.
        excludes.addExcludeFilePath(QStringLiteral(QUAYSTONE_SYSTEM_EXCLUDE_LIST));
        WarningLog log;
        QVERIFY(excludes.reloadExcludeFiles());
        // Comparing the whole list, not just its size, prints the difference when a shipped
        // pattern causes a warning.
        QCOMPARE(WarningLog::messages(), QStringList());
        QCOMPARE(int(excludes.fullPatternMatch(path, ItemTypeFile)), result);
        QCOMPARE(int(excludes.traversalPatternMatch(path, ItemTypeFile)), result);
    }

    // Case does not matter, and a device name stays reserved with an extension or a final dot:
    // Lpt3.txt and NUL. both count.
    void windowsReservedWord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reserved");

        QTest::newRow("con") << "con" << true;
        QTest::newRow("with extension") << "Lpt3.txt" << true;
        QTest::newRow("drive") << "C:" << true;
        QTest::newRow("clock") << "CLOCK$" << true;
        QTest::newRow("recycle bin") << "$recycle.bin" << true;
        QTest::newRow("nul.") << "NUL." << true;
        QTest::newRow("longer name") << "CONSOLE" << false;
        QTest::newRow("port 0") << "COM0" << false;
        // A drive is exactly one letter and a colon. Further text, as here, or a digit in place of
        // the letter makes it an ordinary name.
        QTest::newRow("drive and more") << "C:x" << false;
        QTest::newRow("digit drive") << "1:" << false;
        QTest::newRow("empty") << "" << false;
    }

    void windowsReservedWord()
    {
        QFETCH(QString, name);
        QFETCH(bool, reserved);
        QCOMPARE(treelay_is_windows_reserved_word(QStringRef(&name)), reserved);
    }

    // The case rule is read once per process: the case-insensitive half runs
    // in a child process.
    void caseFollowsFileSystem()
    {
        ExcludedFiles excludes(QStringLiteral("/s/"));
        excludes.addManualExclude(QStringLiteral("README"));
        const auto expected = FHC::Utility::fsCasePreserving() ? TREELAY_FILE_EXCLUDE_LIST : TREELAY_NOT_EXCLUDED;
        QCOMPARE(excludes.fullPatternMatch(QStringLiteral("readme"), ItemTypeFile), expected);
        QCOMPARE(excludes.traversalPatternMatch(QStringLiteral("readme"), ItemTypeFile), expected);
        // With distinct cases, /S/x lies outside /s/ and therefore counts as excluded. With equal
        // cases it is inside and fits no pattern, hence the negation.
        QCOMPARE(excludes.isExcluded(QStringLiteral("/S/x"), QStringLiteral("/s/"), false),
            !FHC::Utility::fsCasePreserving());

        // The variable marks the child process, which ends the test here. Without this exit each
        // child would start another one.
        if (qEnvironmentVariableIsSet("FARHAVEN_TEST_CASE_PRESERVING"))
            return;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FARHAVEN_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Lets the child write to the output of the parent, so that its failed checks can be read
        // there.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The argument is the name of a test function, which makes Qt Test run that one instead of
        // the whole class.
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("caseFollowsFileSystem") });
        QVERIFY(child.waitForFinished(60000));
        // Checked before the exit code, which means nothing after a crash. Qt Test returns the
        // number of failed tests, so 0 says that the checks above passed in the child too.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestExcludedFiles)
#include "testexcludedfiles.moc"
