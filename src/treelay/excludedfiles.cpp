/*
 * Decides whether a path is left out of the sync, from built-in rules and from glob patterns
 * grouped by the directory they apply to. Patterns from list files and from callers are gathered
 * in _allExcludes, and prepare() folds those of one directory into the regular expressions kept in
 * _expressions. traversalPatternMatch loads the list of a directory it is asked about and tests
 * the name before the path; fullPatternMatch tests the relative path at once against what is
 * loaded. Both search from the nearest directory up to _localPath. A change to _allExcludes takes
 * effect only after prepare().
 */
#include "treelay/excludedfiles.h"

#include "common/asserts.h"
#include "common/utility.h"
#include "common/version.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace {

const QString syncExcludeFileName = QStringLiteral("sync-exclude.lst");
const QString dirExcludeFileName = QStringLiteral(".sync-exclude.lst");

// Capture group numbers in the compiled expressions. Converted patterns never
// contain capturing groups of their own, so the named groups of the templates
// are numbered in the order they appear.
constexpr int excludeGroup = 1;
// resultOf reads both groups by number, so each template in prepare(basePath) must open exclude
// first and excluderemove second.
constexpr int excludeRemoveGroup = 2;

// An expression that never matches, standing in for an empty group.
const QString neverMatches = QStringLiteral("a^");

QStringRef lastComponent(const QString &path)
{
    return path.midRef(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The parent directory of an absolute path, ending in "/": cut after the last
// "/" that stands before the final character. Empty when there is none.
int parentCut(const QString &path)
{
    if (path.size() < 2)
        return -1;
    // For "/s/docs/" the search starts at index 6, in front of the final slash, and finds index 2;
    // the caller then keeps "/s/".
    return path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
}

// Calls visit(basePath) for each directory above localPath + relativePath,
// nearest first, down to localPath itself. Stops when visit returns false.
template <typename Visitor>
void walkBasePaths(const QString &localPath, const QString &relativePath, Visitor visit)
{
    QString text = localPath + relativePath;
    // With "/s/" and "docs/a.txt" the visits are "/s/docs/" and "/s/"; then the text is as short
    // as localPath and the loop ends. An empty relative path gets no visit.
    while (text.size() > localPath.size()) {
        const int cut = parentCut(text);
        if (cut < 0)
            return;
        text.truncate(cut + 1);
        if (!visit(text))
            return;
    }
}

QString escapedChar(const QString &text, int &pos)
{
    // A surrogate pair is one character.
    const int length = (text.at(pos).isHighSurrogate() && pos + 1 < text.size()) ? 2 : 1;
    const QString escaped = QRegularExpression::escape(text.mid(pos, length));
    pos += length;
    return escaped;
}

// The class expression for the text between "[" and "]". Every member is
// escaped, so nothing inside the brackets can act as expression syntax; only
// a "-" between members keeps its meaning as a range, and a leading "!" (or
// "^") negates. An empty set makes the pattern invalid.
QString convertBracket(const QString &content, bool *ok)
{
    // The content "!a-c." is traced as follows: "!" becomes "^", "a-c" stays a range and the dot
    // is escaped, which gives "[^a-c\.]".
    QString result = QStringLiteral("[");
    int pos = 0;
    if (content.startsWith(QLatin1Char('!')) || content.startsWith(QLatin1Char('^'))) {
        result += QLatin1Char('^');
        ++pos;
    }
    // "[]" and "[!]" end here. The expression returned cannot match, which matters to a caller
    // that ignores ok.
    if (pos == content.size()) {
        *ok = false;
        return QStringLiteral("(?!)");
    }
    while (pos < content.size()) {
        const QChar c = content.at(pos);
        if (c == QLatin1Char('-')) {
            result += c;
            ++pos;
        } else if (c == QLatin1Char('\\') && pos + 1 < content.size()) {
            ++pos;
            result += escapedChar(content, pos);
        } else {
            result += escapedChar(content, pos);
        }
    }
    result += QLatin1Char(']');
    return result;
}

// The position of the "]" that closes a bracket expression opened at @p open,
// or -1. A backslash before "]" does not close it.
int closingBracket(const QString &pattern, int open)
{
    int pos = open + 1;
    while (pos < pattern.size()) {
        const QChar c = pattern.at(pos);
        // In "[a\]b]" the "]" at index 3 is stepped over and the one at index 5 closes.
        if (c == QLatin1Char('\\') && pos + 1 < pattern.size() && pattern.at(pos + 1) == QLatin1Char(']')) {
            pos += 2;
        } else if (c == QLatin1Char(']')) {
            return pos;
        } else {
            ++pos;
        }
    }
    return -1;
}

// Translates a glob in one pass. Literal text is gathered as a run from runStart to pos and
// escaped as a whole once a special character or the end is reached. "*.tmp" gives "[^/]*\.tmp",
// or ".*\.tmp" when wildcards may match a slash. The result carries no anchors. ok is only ever
// set to false, so a false passed in stays.
QString convertGlob(const QString &pattern, bool wildcardsMatchSlash, bool *ok)
{
    QString regex;
    int runStart = 0;
    int pos = 0;
    const auto flushRun = [&](int end) {
        if (end > runStart)
            regex += QRegularExpression::escape(pattern.midRef(runStart, end - runStart));
    };
    // Writes out the run before the special text first, which keeps the order, then starts the
    // next run behind the replaced characters.
    const auto special = [&](int end, const QString &text, int next) {
        flushRun(end);
        regex += text;
        pos = next;
        runStart = next;
    };

    while (pos < pattern.size()) {
        const QChar c = pattern.at(pos);
        if (c == QLatin1Char('*')) {
            special(pos, wildcardsMatchSlash ? QStringLiteral(".*") : QStringLiteral("[^/]*"), pos + 1);
        } else if (c == QLatin1Char('?')) {
            special(pos, wildcardsMatchSlash ? QStringLiteral(".") : QStringLiteral("[^/]"), pos + 1);
        } else if (c == QLatin1Char('[')) {
            const int close = closingBracket(pattern, pos);
            if (close < 0) {
                special(pos, QStringLiteral("\\["), pos + 1);
            } else {
                special(pos, convertBracket(pattern.mid(pos + 1, close - pos - 1), ok), close + 1);
            }
        } else if (c == QLatin1Char('\\')) {
            if (pos + 1 == pattern.size()) {
                special(pos, QStringLiteral("\\\\"), pos + 1);
            } else {
                // Only escapes of glob characters and of the backslash lose their backslash: "\*"
                // matches a star, while "\x" matches a backslash and an "x".
                const QChar next = pattern.at(pos + 1);
                if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('[')
                    || next == QLatin1Char('\\')) {
                    special(pos, QRegularExpression::escape(QString(next)), pos + 2);
                } else {
                    // Both characters match literally.
                    pos += 2;
                }
            }
        } else {
            ++pos;
        }
    }
    flushRun(pattern.size());
    return regex;
}

// The joined text is correct only inside a group, since "|" binds weaker than its surroundings;
// the templates in prepare(basePath) provide that group.
void appendAlternative(QString &group, const QString &regex)
{
    if (!group.isEmpty())
        group += QLatin1Char('|');
    group += regex;
}

} // namespace

// Resolves C-style escapes in place. Pairs not listed, such as "\*" or a doubled backslash, keep
// their backslash because convertGlob interprets them later.
void treelay_exclude_expand_escapes(QByteArray &input)
{
    QByteArray output;
    output.reserve(input.size());
    const char *data = input.constData();
    const int size = input.size();
    for (int i = 0; i < size; ++i) {
        if (data[i] != '\\') {
            output.append(data[i]);
            continue;
        }
        // For a backslash in the last position this is the terminating zero.
        const char next = data[i + 1];
        char replacement = 0;
        switch (next) {
        case '\'': replacement = '\''; break;
        case '"': replacement = '"'; break;
        case '?': replacement = '?'; break;
        case '#': replacement = '#'; break;
        case 'a': replacement = '\a'; break;
        case 'b': replacement = '\b'; break;
        case 'f': replacement = '\f'; break;
        case 'n': replacement = '\n'; break;
        case 'r': replacement = '\r'; break;
        case 't': replacement = '\t'; break;
        case 'v': replacement = '\v'; break;
        default: break;
        }
        if (replacement) {
            output.append(replacement);
        } else {
            // For a backslash at the very end this also appends a zero byte;
            // loadExcludeFilePatterns reads the result as a C string and stops in front of it.
            output.append('\\');
            output.append(next);
        }
        // Skips the second character of the pair, so after a doubled backslash an "n" is not taken
        // for a newline.
        ++i;
    }
    input = output;
}

// Device names count alone or in front of a dot, in either case of letters: "nul.txt" and
// "COM1.log" match, "null" and "COM0" do not.
bool treelay_is_windows_reserved_word(const QStringRef &name)
{
    const int length = name.size();
    if (length == 2 && name.at(1) == QLatin1Char(':')) {
        const ushort first = name.at(0).unicode();
        if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))
            return true;
    }

    if (length == 3 || (length > 3 && name.at(3) == QLatin1Char('.'))) {
        const QStringRef head = name.left(3);
        for (const char *word : { "CON", "PRN", "AUX", "NUL" }) {
            if (head.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }

    if (length == 4 || (length > 4 && name.at(4) == QLatin1Char('.'))) {
        const QStringRef head = name.left(4);
        const QChar digit = head.at(3);
        if (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')
            && (head.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
                || head.left(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)) {
            return true;
        }
    }

    return name.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
    , _clientVersion(QUAYSTONE_VERSION_MAJOR, QUAYSTONE_VERSION_MINOR, QUAYSTONE_VERSION_PATCH)
{
}

ExcludedFiles::~ExcludedFiles() = default;

// Only registers the path; its patterns take effect with the next reloadExcludeFiles(). The base
// path sets the reach: "/s/docs/.sync-exclude.lst" governs "/s/docs/". Adding a path again under
// the same base changes nothing.
void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const QStringRef fileName = lastComponent(path);
    BasePathString basePath;
    if (fileName.compare(syncExcludeFileName, Qt::CaseInsensitive) == 0) {
        // The user's or the system's list governs the whole tree.
        basePath = _localPath;
    } else {
        const int cut = parentCut(path);
        if (cut >= 0)
            basePath = path.left(cut + 1);
    }
    QStringList &files = _excludeFiles[basePath];
    if (!files.contains(path))
        files.append(path);
}

// Builds all patterns anew from the registered files and the manual ones. A file that cannot be
// opened makes the result false, yet the others are still loaded.
bool ExcludedFiles::reloadExcludeFiles()
{
    _allExcludes.clear();
    _expressions.clear();

    bool success = true;
    for (auto it = _excludeFiles.cbegin(); it != _excludeFiles.cend(); ++it) {
        for (const QString &path : it.value()) {
            QFile file(path);
            if (file.exists() && file.open(QIODevice::ReadOnly)) {
                loadExcludeFilePatterns(it.key(), file);
            } else {
                qWarning() << "System exclude list file could not be opened:" << path;
                success = false;
            }
        }
    }

    // Manual patterns have their own store because _allExcludes was emptied above. They follow the
    // file patterns of the same base path, which is then prepared again with both.
    for (auto it = _manualExcludes.cbegin(); it != _manualExcludes.cend(); ++it) {
        QVector<ActivePattern> &active = _allExcludes[it.key()];
        for (const QString &pattern : it.value())
            active.append({ pattern, QString() });
        prepare(it.key());
    }
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QVector<ActivePattern> patterns;
    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        // A directive that does not hold for this client discards the line after it. The directive
        // itself starts with "#" and is dropped below like a comment.
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line))
            file.readLine();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Done after the comment test, so that "\#name" can stand for a pattern beginning with
        // "#".
        treelay_exclude_expand_escapes(line);
        patterns.append({ QString::fromUtf8(line.constData()), file.fileName() });
    }

    // A base path whose files gave no pattern gets no entry and no expressions.
    if (patterns.isEmpty())
        return;
    _allExcludes[basePath].append(patterns);
    prepare(basePath);
}

// Expects the directive, an operator and a three-part version, separated by single spaces. For
// "#!version < 2.0.0" and client 3.1.0 the answer is false. A malformed directive or an unknown
// operator keeps the next line.
bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version"))
        return true;
    const QList<QByteArray> parts = directive.split(' ');
    if (parts.size() != 3)
        return true;
    const QList<QByteArray> numbers = parts.at(2).split('.');
    if (numbers.size() != 3)
        return true;

    // Text that is no number counts as 0.
    const Version version(numbers.at(0).toInt(), numbers.at(1).toInt(), numbers.at(2).toInt());
    const QByteArray &op = parts.at(1);
    if (op == "<=")
        return _clientVersion <= version;
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

// Stored twice: in _manualExcludes to survive a reload, in _allExcludes to work at once. The base
// path needs its final "/" because lookups use directory texts that end in one.
void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    FHC_ASSERT(basePath.endsWith(QLatin1Char('/')));
    _manualExcludes[basePath].append(expr);
    _allExcludes[basePath].append({ expr, QString() });
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludes.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    // The setting is part of the compiled text, so all expressions have to be built again.
    prepare();
}

// Influences the version directives read from now on; patterns already loaded stay until
// reloadExcludeFiles().
void ExcludedFiles::setClientVersion(Version version)
{
    _clientVersion = version;
}

QString ExcludedFiles::convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash)
{
    bool ok = true;
    return convertGlob(exclude, wildcardsMatchSlash, &ok);
}

// Gives a glob for the last name of a path pattern, which tells whether the path test is worth
// running. When wildcards match slashes, text before an inner wildcard may belong to a parent
// directory: "a/b*c.d" also matches "a/bx/yc.d", so the trigger is "*c.d" and not "b*c.d".
QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QString name = exclude.mid(exclude.lastIndexOf(QLatin1Char('/')) + 1);
    if (!wildcardsMatchSlash)
        return name;

    const auto isWildcard = [&name](int i) {
        return name.at(i) == QLatin1Char('*') || name.at(i) == QLatin1Char('?');
    };
    // Steps back over wildcards at the end, then over the literal text before them: "x*bar*" stops
    // at the first star and gives "*bar*". Without an earlier wildcard i reaches -1 and the whole
    // name is used.
    int i = name.size() - 1;
    while (i >= 0 && isWildcard(i))
        --i;
    while (i >= 0 && !isWildcard(i))
        --i;
    if (i < 0)
        return name;
    return QLatin1Char('*') + name.mid(i + 1);
}

QRegularExpression::PatternOptions ExcludedFiles::patternOptions() const
{
    return FHC::Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption
                                            : QRegularExpression::NoPatternOption;
}

// The cache maps an expression's text to its error text, empty for a valid one. Each reload
// prepares the same patterns again, and without the cache each would be compiled again just for
// this check.
bool ExcludedFiles::isValidPatternExpression(const QString &regex, const ActivePattern &source)
{
    auto cached = _validityCache.constFind(regex);
    if (cached == _validityCache.cend()) {
        const QRegularExpression expression(regex, patternOptions());
        cached = _validityCache.insert(regex, expression.isValid() ? QString() : expression.errorString());
    }
    if (cached.value().isEmpty())
        return true;
    reportInvalidPattern(source, cached.value());
    return false;
}

void ExcludedFiles::reportInvalidPattern(const ActivePattern &source, const QString &reason)
{
    // Reloads happen for every directory with its own list: say it once.
    const QString origin = source.origin.isEmpty() ? QStringLiteral("(added by the program)") : source.origin;
    const QString key = source.pattern + QLatin1Char('\n') + origin;
    if (_reportedInvalidPatterns.contains(key))
        return;
    _reportedInvalidPatterns.insert(key);
    qWarning() << "Skipping invalid exclude pattern" << source.pattern << "of" << origin << ":" << reason;
}

void ExcludedFiles::prepare()
{
    _expressions.clear();
    for (auto it = _allExcludes.cbegin(); it != _allExcludes.cend(); ++it)
        prepare(it.key());
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    QString fullKeep, fullRemove, fullDirKeep, fullDirRemove;
    QString nameKeep, nameRemove, nameDirKeep, nameDirRemove;
    QString trigger, triggerDir;

    // Path patterns below the root are anchored at their directory.
    const QString pathPrefix = basePath.mid(_localPath.size());

    for (const ActivePattern &entry : _allExcludes.value(basePath)) {
        QString exclude = entry.pattern;
        if (exclude.startsWith(QLatin1Char('\n')) || exclude.startsWith(QLatin1Char('\r')))
            continue;
        const bool dirOnly = exclude.endsWith(QLatin1Char('/'));
        if (dirOnly)
            exclude.chop(1);
        const bool remove = exclude.startsWith(QLatin1Char(']'));
        if (remove)
            exclude.remove(0, 1);
        const bool pathPattern = exclude.contains(QLatin1Char('/'));
        if (pathPattern)
            exclude.prepend(pathPrefix);

        // Each pattern is checked on its own, so a bad one costs only itself
        // and not the whole folded expression of its list.
        bool ok = !exclude.isEmpty();
        // Can only lower ok, so a pattern left empty by the cuts above, such as "/" or "]", stays
        // refused.
        const QString regex = convertGlob(exclude, _wildcardsMatchSlash, &ok);
        if (!ok) {
            reportInvalidPattern(entry, QStringLiteral("empty pattern or bracket expression"));
            continue;
        }
        if (!isValidPatternExpression(regex, entry))
            continue;

        if (!pathPattern) {
            appendAlternative(dirOnly ? (remove ? nameDirRemove : nameDirKeep) : (remove ? nameRemove : nameKeep), regex);
            continue;
        }
        bool triggerOk = true;
        const QString triggerRegex = convertGlob(extractBnameTrigger(exclude, _wildcardsMatchSlash), true, &triggerOk);
        if (!triggerOk) {
            reportInvalidPattern(entry, QStringLiteral("empty bracket expression"));
            continue;
        }
        if (!isValidPatternExpression(triggerRegex, entry))
            continue;
        // The expression and its trigger are added together, after both proved valid: without the
        // trigger the traversal would not get as far as the path test.
        appendAlternative(dirOnly ? (remove ? fullDirRemove : fullDirKeep) : (remove ? fullRemove : fullKeep), regex);
        appendAlternative(dirOnly ? triggerDir : trigger, triggerRegex);
    }

    for (QString *group : { &fullKeep, &fullRemove, &fullDirKeep, &fullDirRemove, &nameKeep, &nameRemove,
             &nameDirKeep, &nameDirRemove, &trigger, &triggerDir }) {
        if (group->isEmpty())
            *group = neverMatches;
    }

    // QString::arg with several arguments substitutes in one pass, so a "%"
    // inside a pattern is never replaced again.
    CompiledExpressions compiled;
    // Tested against the name alone. Alternatives are tried from left to right, so exclude wins
    // over excluderemove, and both win over trigger, which merely asks for the path phase.
    compiled.bnameTraversalFile.setPattern(
        QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
            .arg(nameKeep, nameRemove, trigger));
    compiled.bnameTraversalDir.setPattern(
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(nameKeep, nameDirKeep, nameRemove, nameDirRemove, trigger, triggerDir));
    // Anchored at the start of the relative path: "docs/tmp" matches "docs/tmp" and "docs/tmp/x",
    // but not "docs/tmpfile".
    compiled.fullTraversalFile.setPattern(
        QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)").arg(fullKeep, fullRemove));
    compiled.fullTraversalDir.setPattern(
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(fullKeep, fullDirKeep, fullRemove, fullDirRemove));
    // Name patterns may match at any depth, so files below an excluded directory are found as
    // well. A name for directories only must be followed by "/": "build/" covers "src/build/x.o"
    // but not a file named "build".
    compiled.fullFile.setPattern(
        QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                       "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
            .arg(fullKeep, nameKeep, nameDirKeep, fullRemove, nameRemove, nameDirRemove));
    compiled.fullDir.setPattern(
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
            .arg(fullKeep, fullDirKeep, nameKeep, nameDirKeep, fullRemove, fullDirRemove, nameRemove, nameDirRemove));

    const auto options = patternOptions();
    for (QRegularExpression *expression : { &compiled.bnameTraversalFile, &compiled.bnameTraversalDir,
             &compiled.fullTraversalFile, &compiled.fullTraversalDir, &compiled.fullFile, &compiled.fullDir }) {
        expression->setPatternOptions(options);
        expression->optimize();
        FHC_ASSERT_X(expression->isValid(), qPrintable(expression->errorString()));
    }
    _expressions.insert(basePath, compiled);
}

// Rules that hold whatever the lists say: both match functions ask here first and return a hit
// before looking at a pattern.
TREELAY_EXCLUDE_TYPE ExcludedFiles::builtinRules(const QString &path, bool excludeConflictFiles)
{
    const QStringRef name = lastComponent(path);

    // ".sync_.db", the shortest name the tests below can accept, has 9 characters.
    if (name.size() >= 9 && name.startsWith(QLatin1Char('.'))) {
        // The journal database and its companion files.
        if (name.contains(QLatin1String(".db"))
            && (name.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".treelay_journal.db"), Qt::CaseInsensitive))) {
            return TREELAY_FILE_SILENTLY_EXCLUDED;
        }
        // The folder's sync log.
        if (name.startsWith(QLatin1String(".farhavensync.log"), Qt::CaseInsensitive))
            return TREELAY_FILE_SILENTLY_EXCLUDED;
    }

    if (name.size() > FHC::Utility::maxFileNameUnits)
        return TREELAY_FILE_EXCLUDE_LONG_FILENAME;

    if (name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
        return TREELAY_FILE_SILENTLY_EXCLUDED;

    if (excludeConflictFiles && FHC::Utility::isConflictFile(path))
        return TREELAY_FILE_EXCLUDE_CONFLICT;

    return TREELAY_NOT_EXCLUDED;
}

namespace {

// capturedStart is -1 for a group that took no part and also for a failed match, so callers need
// not test hasMatch() first.
TREELAY_EXCLUDE_TYPE resultOf(const QRegularExpressionMatch &match)
{
    if (match.capturedStart(excludeGroup) >= 0)
        return TREELAY_FILE_EXCLUDE_LIST;
    if (match.capturedStart(excludeRemoveGroup) >= 0)
        return TREELAY_FILE_EXCLUDE_AND_REMOVE;
    return TREELAY_NOT_EXCLUDED;
}

} // namespace

// A directory has to be passed before its contents, since that call loads the directory's own
// list. The list applies to what lies below: for "docs" the walk starts at the root, for
// "docs/a.txt" at "docs/".
TREELAY_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ItemType filetype)
{
    const TREELAY_EXCLUDE_TYPE builtin = builtinRules(path, _excludeConflictFiles);
    if (builtin != TREELAY_NOT_EXCLUDED)
        return builtin;
    if (_allExcludes.isEmpty())
        return TREELAY_NOT_EXCLUDED;

    if (filetype == ItemTypeDirectory) {
        const QString excludeFile = _localPath + path + QLatin1Char('/') + dirExcludeFileName;
        const QFileInfo info(excludeFile);
        if (info.isFile() && info.isReadable()) {
            // The reload replaces _expressions, so it has to come before the matching below.
            addExcludeFilePath(excludeFile);
            reloadExcludeFiles();
        } else if (info.exists()) {
            qWarning() << "System exclude list file could not be read:" << excludeFile;
        }
    } else if (filetype != ItemTypeFile) {
        return TREELAY_NOT_EXCLUDED;
    }
    const bool isDir = filetype == ItemTypeDirectory;

    // Name phase: every directory above the entry, nearest first. A list
    // further down only adds to the lists above it, so "no match" at one base
    // path goes on to the next.
    const QStringRef name = lastComponent(path);
    TREELAY_EXCLUDE_TYPE result = TREELAY_NOT_EXCLUDED;
    bool triggered = false;
    walkBasePaths(_localPath, path, [&](const QString &basePath) {
        const auto it = _expressions.constFind(basePath);
        if (it == _expressions.cend())
            return true;
        const QRegularExpressionMatch match = (isDir ? it->bnameTraversalDir : it->bnameTraversalFile).match(name);
        if (!match.hasMatch())
            return true;
        result = resultOf(match);
        // Neither group: only a path pattern's trigger matched.
        triggered = triggered || result == TREELAY_NOT_EXCLUDED;
        return result == TREELAY_NOT_EXCLUDED;
    });
    // Without a trigger at some base path no path pattern ends in this name, and the path test is
    // skipped.
    if (result != TREELAY_NOT_EXCLUDED || !triggered)
        return result;

    // Path phase: some path pattern ends in this name; test the whole path.
    walkBasePaths(_localPath, path, [&](const QString &basePath) {
        const auto it = _expressions.constFind(basePath);
        if (it == _expressions.cend())
            return true;
        result = resultOf((isDir ? it->fullTraversalDir : it->fullTraversalFile).match(path));
        return result == TREELAY_NOT_EXCLUDED;
    });
    return result;
}

// Uses the lists loaded so far and loads none itself. The parents need no call of their own:
// "build/x/y.o" is caught by a name pattern for "build".
TREELAY_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, ItemType filetype) const
{
    const TREELAY_EXCLUDE_TYPE builtin = builtinRules(path, _excludeConflictFiles);
    if (builtin != TREELAY_NOT_EXCLUDED)
        return builtin;
    if (_allExcludes.isEmpty() || (filetype != ItemTypeDirectory && filetype != ItemTypeFile))
        return TREELAY_NOT_EXCLUDED;
    const bool isDir = filetype == ItemTypeDirectory;

    // The expressions are written for paths relative to the root: an absolute
    // path would let name patterns match the folder's own parent directories.
    const QString relative = path.startsWith(_localPath) ? path.mid(_localPath.size()) : path;

    TREELAY_EXCLUDE_TYPE result = TREELAY_NOT_EXCLUDED;
    walkBasePaths(_localPath, relative, [&](const QString &basePath) {
        const auto it = _expressions.constFind(basePath);
        if (it == _expressions.cend())
            return true;
        result = resultOf((isDir ? it->fullDir : it->fullFile).match(relative));
        return result == TREELAY_NOT_EXCLUDED;
    });
    return result;
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const auto caseSensitivity = FHC::Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, caseSensitivity))
        return true; // outside the folder

    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);

    if (excludeHidden) {
        // This platform knows no hidden attribute: hidden means a leading dot.
        // The directory's own exclude list is synced like any other file.
        const auto components = relative.splitRef(QLatin1Char('/'));
        // Each component counts, so "a/.cache/b" is hidden because of its parent.
        for (const QStringRef &component : components) {
            if (component.startsWith(QLatin1Char('.')) && component != dirExcludeFileName)
                return true;
        }
    }

    // Asks the disk; a path that does not exist is treated as a file, so patterns for directories
    // only do not apply to its last name.
    const ItemType type = QFileInfo(filePath).isDir() ? ItemTypeDirectory : ItemTypeFile;
    return fullPatternMatch(relative, type) != TREELAY_NOT_EXCLUDED;
}
