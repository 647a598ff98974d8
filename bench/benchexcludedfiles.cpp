// Classifies generated paths against the system exclude list and prints the
// time taken. Usage: benchexcludedfiles [exclude-list] [path-count]
#include "treelay/excludedfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

// A tree-shaped set of relative file paths: mostly ordinary names, with a
// share of the editor, download and metadata names the list is made for.
QStringList generatePaths(int count)
{
    const QStringList dirs = { "Documents", "Photos", "src", "projects", "2024", "Archive", "notes", "build",
        "Music", "shared", "client-files", "drafts" };
    const QStringList stems = { "report", "IMG_4711", "main", "budget", "letter", "index", "README", "data",
        "summary", "track07", "invoice-0042", "draft" };
    const QStringList suffixes = { ".txt", ".pdf", ".jpg", ".cpp", ".docx", ".odt", ".xlsx", ".md", ".mp3",
        ".png", "~", ".part", ".crdownload", ".tmp", ".swp" };
    const QStringList specials = { ".DS_Store", "Thumbs.db", "~$budget.xlsx", ".~lock.letter.odt#", "#draft#",
        ".nfs0000001", "._IMG_4711.jpg" };

    QStringList paths;
    paths.reserve(count);
    // The fixed seed makes the same count give the same paths on each run of a build, so times can
    // be compared between runs.
    quint32 seed = 12345;
    // A linear congruential step that wraps at 32 bits. The low bits of such a generator repeat
    // after few steps, so they are shifted out before the modulo. The result lies in 0 to bound -
    // 1, and bound must not be 0. Each call moves the shared seed on, so adding or dropping a call
    // changes all later paths.
    const auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(bound));
    };
    for (int i = 0; i < count; ++i) {
        QString path;
        // One to six directories, so even the shortest path has a parent and the name follows a
        // slash.
        const int depth = 1 + next(6);
        for (int d = 0; d < depth; ++d)
            path += dirs.at(next(dirs.size())) + QLatin1Char('/');
        // About one path in 20 takes a special name. The others can still end in a suffix such as
        // "~" or ".part", as in "report42.part".
        if (next(20) == 0) {
            path += specials.at(next(specials.size()));
        } else {
            path += stems.at(next(stems.size())) + QString::number(next(100))
                + suffixes.at(next(suffixes.size()));
        }
        paths.append(path);
    }
    return paths;
}

// Classify is a template parameter, so each lambda is called directly and no std::function call is
// added to the time per path.
template <typename Classify>
void run(const char *label, const QStringList &paths, Classify classify)
{
    int excluded = 0;
    for (const QString &path : paths) // warm-up, also JIT compiles
        excluded += classify(path) != TREELAY_NOT_EXCLUDED;
    // Starts the count again, or the paths excluded in the warm-up would be counted twice.
    excluded = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QString &path : paths)
        excluded += classify(path) != TREELAY_NOT_EXCLUDED;
    const qint64 ns = timer.nsecsElapsed();
    // 100,000 paths in 50 ms print as 0.50 us/path. The division relies on main() refusing a count
    // of 0.
    std::printf("%-28s %7d paths  %8.1f ms  %6.2f us/path  %6d excluded\n", label, int(paths.size()), ns / 1e6,
        ns / 1e3 / paths.size(), excluded);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString list = args.size() > 1 ? args.at(1) : QStringLiteral(QUAYSTONE_SYSTEM_EXCLUDE_LIST);
    const int count = args.size() > 2 ? args.at(2).toInt() : 100000;
    // toInt() gives 0 for text that is no number, so a mistyped count ends here too.
    if (!QFileInfo(list).isReadable() || count <= 0) {
        std::fprintf(stderr, "usage: %s [exclude-list] [path-count]\n", argv[0]);
        return 2;
    }

    // A root that does not exist: files are matched from memory alone.
    ExcludedFiles excludes(QStringLiteral("/nonexistent/quaystone-bench/"));
    // Only registers the file; the patterns are read by the reload below, so this has to come
    // first.
    excludes.addExcludeFilePath(list);
    if (!excludes.reloadExcludeFiles())
        return 1;

    // Both matchers get the same list, which makes their two rows comparable.
    const QStringList paths = generatePaths(count);
    std::printf("exclude list: %s\n", qPrintable(list));
    run("traversalPatternMatch, file", paths,
        [&](const QString &path) { return excludes.traversalPatternMatch(path, ItemTypeFile); });
    run("fullPatternMatch, file", paths,
        [&](const QString &path) { return excludes.fullPatternMatch(path, ItemTypeFile); });
    return 0;
}
