#pragma once

#include "common/treelayenums.h"
#include "common/treelayexport.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <tuple>

class QFile;

/**
 * Why a path takes no part in synchronisation.
 *
 * The matcher returns only NOT_EXCLUDED, SILENTLY_EXCLUDED, EXCLUDE_AND_REMOVE,
 * EXCLUDE_LIST, EXCLUDE_LONG_FILENAME and EXCLUDE_CONFLICT; discovery assigns
 * the others itself.
 */
enum TREELAY_EXCLUDE_TYPE {
    TREELAY_NOT_EXCLUDED = 0,
    TREELAY_FILE_SILENTLY_EXCLUDED = 1,
    TREELAY_FILE_EXCLUDE_AND_REMOVE = 2,
    TREELAY_FILE_EXCLUDE_LIST = 3,
    TREELAY_FILE_EXCLUDE_INVALID_CHAR = 4,
    TREELAY_FILE_EXCLUDE_TRAILING_SPACE = 5,
    TREELAY_FILE_EXCLUDE_LONG_FILENAME = 6,
    TREELAY_FILE_EXCLUDE_HIDDEN = 7,
    TREELAY_FILE_EXCLUDE_STAT_FAILED = 8,
    TREELAY_FILE_EXCLUDE_CONFLICT = 9,
    TREELAY_FILE_EXCLUDE_CANNOT_ENCODE = 10,
    TREELAY_FILE_EXCLUDE_SERVER_BLACKLISTED = 11,
};

/** Expands the backslash escapes of one exclude-list line in place. */
TREELAY_EXPORT void treelay_exclude_expand_escapes(QByteArray &input);

/** Whether a name is one Windows reserves for devices and system folders. */
TREELAY_EXPORT bool treelay_is_windows_reserved_word(const QStringRef &name);

/**
 * Decides which paths of one local tree are excluded from synchronisation.
 *
 * Patterns come from exclude-list files and from code. Each source governs the
 * subtree of a base path: the global lists ("sync-exclude.lst") the whole tree,
 * a directory's own ".sync-exclude.lst" the subtree of that directory. The
 * patterns of a base path are folded into six regular expressions, so matching
 * a path costs a few expression evaluations and never touches the disk.
 *
 * A directory's own list can only add exclusions: the lists of the directories
 * above it stay in force, since such files are synced content that anybody who
 * shares the folder may write.
 */
class TREELAY_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    /** An absolute directory path ending in "/". */
    using BasePathString = QString;
    using Version = std::tuple<int, int, int>;

    explicit ExcludedFiles(const QString &localPath = QStringLiteral("/"));
    ~ExcludedFiles() override;

    /** Registers an exclude-list file; it is read at the next reload. */
    void addExcludeFilePath(const QString &path);

    /** Whether the line after a "#!version" directive is to be read. */
    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    /** Adds a pattern for the whole tree. */
    void addManualExclude(const QString &expr);
    /** Adds a pattern for the subtree of @p basePath (absolute, ending in "/"). */
    void addManualExclude(const QString &expr, const QString &basePath);
    /** Removes every pattern added by code and reloads. */
    void clearManualExcludes();

    void setExcludeConflictFiles(bool onoff);
    /** Whether "*" and "?" also match "/"; recompiles every expression. */
    void setWildcardsMatchSlash(bool onoff);
    /** The version that "#!version" directives compare against; used at the next read. */
    void setClientVersion(Version version);

    /**
     * The exclusion test of discovery. @p path is relative to the local path,
     * without leading or trailing "/". For a directory it first registers and
     * loads the directory's own ".sync-exclude.lst".
     */
    TREELAY_EXCLUDE_TYPE traversalPatternMatch(const QString &path, ItemType filetype);

    /** Tests every component of @p path, which is relative to the local path. */
    TREELAY_EXCLUDE_TYPE fullPatternMatch(const QString &path, ItemType filetype) const;

    /**
     * Whether the absolute @p filePath is excluded below the sync folder
     * @p basePath (ending in "/"). Paths outside the folder are excluded.
     */
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    /** Rebuilds the expressions of one base path from its active patterns. */
    void prepare(const BasePathString &basePath);
    /** Rebuilds the expressions of every base path. */
    void prepare();

    /** The regular-expression text of one glob pattern. */
    static QString convertToRegexpSyntax(QString exclude, bool wildcardsMatchSlash);
    /** The glob a path component must match to make a path pattern worth testing. */
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

public slots:
    /** Re-reads every registered file; false if any of them failed to open. */
    bool reloadExcludeFiles();
    /** Reads the patterns of an open file into the active list of @p basePath. */
    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    friend class TestExcludedFiles;

    // A pattern in force and where it came from, for the warning about a bad one.
    struct ActivePattern
    {
        QString pattern;
        QString origin;
    };

    // The six expressions of one base path.
    struct CompiledExpressions
    {
        QRegularExpression bnameTraversalFile;
        QRegularExpression bnameTraversalDir;
        QRegularExpression fullTraversalFile;
        QRegularExpression fullTraversalDir;
        QRegularExpression fullFile;
        QRegularExpression fullDir;
    };

    static TREELAY_EXCLUDE_TYPE builtinRules(const QString &path, bool excludeConflictFiles);
    bool isValidPatternExpression(const QString &regex, const ActivePattern &source);
    void reportInvalidPattern(const ActivePattern &source, const QString &reason);
    QRegularExpression::PatternOptions patternOptions() const;

    QString _localPath;
    QMap<BasePathString, QStringList> _excludeFiles;
    QMap<BasePathString, QStringList> _manualExcludes;
    QMap<BasePathString, QVector<ActivePattern>> _allExcludes;
    QMap<BasePathString, CompiledExpressions> _expressions;
    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = false;
    Version _clientVersion;

    // Compile errors of converted patterns (empty when valid), so reloads
    // do not compile every pattern twice.
    QHash<QString, QString> _validityCache;
    QSet<QString> _reportedInvalidPatterns;
};
