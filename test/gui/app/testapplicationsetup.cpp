// Start-up steps of the application object that depend on where and how the
// program runs: the user-interface language it picks from translation files
// the test compiles itself, and the launch-at-login entry it writes after
// the setup wizard only when it runs from its installed directory.
// Each case runs the application object in a child process of this binary,
// with its own environment.

#include "app/application.h"
#include "common/utility.h"
#include "fixtures/sessionenvironment.h"

#include <QtTest>

#include <cstdio>
#include <cstring>

using namespace FHC;

namespace {

// Both a switch and a path: when main() finds this variable set, the process writes its record to
// the file named here and runs no test.
const char launchMarkVariable[] = "QUAYSTONE_TEST_LAUNCH_MARK";
// runProbe() puts this first on the child's command line. main() accepts it only with at least two
// more arguments behind it, so probe() can read argv[2] and argv[3] without checking.
const char probeOption[] = "--probe";

// Started from an autostart entry: records which program ran and the arguments it got, one a line.
int recordLaunch(int argc, char **argv)
{
    // The byte array returned by qgetenv() lives until the end of this full expression, which is
    // long enough for fopen() to read its pointer.
    FILE *mark = std::fopen(qgetenv(launchMarkVariable).constData(), "w");
    if (!mark)
        return 1;
    // The kernel's link names the program that really runs, whereas argv[0] is whatever the
    // launcher chose to pass.
    std::fprintf(mark, "%s\n", QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).constData());
    // Starts after argv[0]. An argument passed by the entry adds a line between the path and
    // "ran", and the exact comparison in launchAtLogin() then fails.
    for (int i = 1; i < argc; ++i)
        std::fprintf(mark, "%s\n", argv[i]);
    std::fprintf(mark, "ran\n");
    // The text is still buffered until here, so a write error may show up only in the result of
    // fclose(), which therefore decides the exit code.
    return std::fclose(mark) == 0 ? 0 : 1;
}

// The application object as the program builds it, with the configuration of
// argument 3; argument 2 names what to report on standard output.
int probe(int argc, char **argv)
{
    // Held as a byte array so that the comparisons below look at the text and not at pointers.
    const QByteArray kind = argv[2];
    // Declared before the application object and so destroyed after it: Qt's application classes
    // keep referring to argc and argv for as long as they live.
    ProgramTest::BackgroundArguments arguments(QString::fromUtf8(argv[3]));
    // Replaces the start-up sleep with a function that returns at once. It has to be set before
    // the constructor below to be in force during start-up.
    Application::setStartupSleep([](int) {});
    Application app(arguments.count, arguments.values);

    if (kind == "translations") {
        std::printf("ui_lang=%s\n", app.property("ui_lang").toString().toUtf8().constData());
        // A lookup without a matching translation returns the source text, so "Quit Quaystone"
        // means that no client file was loaded. The name replaces %1 only after the lookup,
        // because the key is the text with its placeholder.
        std::printf("client=%s\n", QCoreApplication::translate("FHC::Application", "Quit %1").arg(QStringLiteral("Quaystone")).toUtf8().constData());
        std::printf("framework=%s\n", QCoreApplication::translate("QPlatformTheme", "Cancel").toUtf8().constData());
        std::printf("keychain=%s\n", QCoreApplication::translate("QKeychain", "Unknown error").toUtf8().constData());
        return 0;
    }
    // The five are program, option, kind, configuration directory and installed directory. Without
    // the last one the call falls through to the exit code at the end.
    if (kind == "autostart" && argc == 5) {
        // Must come before the wizard slot, whose decision to register depends on this directory.
        Application::setInstalledBinDir(QString::fromUtf8(argv[4]));
        app.slotfarHavenWizardDone(1);
        std::printf("registered=%d\n", Utility::hasLaunchOnStartup(QStringLiteral("Quaystone")) ? 1 : 0);
        return 0;
    }
    return 3;
}

// Blocks until the child ends or a minute has passed. `environment` replaces the child's whole
// environment instead of adding to it, so a caller has to pass a complete one. Callers compare the
// "failure" key with an empty string before they trust any other key.
QMap<QString, QString> runProbe(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(program, QStringList { QString::fromLatin1(probeOption) } + arguments);
    child.waitForFinished(60000);
    return ProgramTest::reportOf(child);
}

// Compiles one message into `dir`/`name`.qm.
bool writeTranslation(const QString &dir, const QString &name, const QString &context, const QString &source, const QString &translation)
{
    const QString ts = dir + QLatin1Char('/') + name + QStringLiteral(".ts");
    QFile file(ts);
    // mkpath() also succeeds for a directory that exists, so several files can be written into the
    // same one, as the Esperanto row does.
    if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly))
        return false;
    // The three values go into one arg() call because they contain placeholders themselves.
    // Chained calls would insert "Quit %1" for the source and then put the translation into its
    // %1. Escaping keeps characters such as < and & from breaking the XML.
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
                              "<context><name>%1</name><message><source>%2</source><translation>%3</translation></message></context>\n"
                              "</TS>\n")
                   .arg(context.toHtmlEscaped(), source.toHtmlEscaped(), translation.toHtmlEscaped())
                   .toUtf8());
    // Closing flushes the text to disk; lrelease is another process and could otherwise read an
    // incomplete file.
    file.close();
    QProcess lrelease;
    lrelease.start(QStringLiteral(QUAYSTONE_LRELEASE), { QStringLiteral("-silent"), ts, QStringLiteral("-qm"), dir + QLatin1Char('/') + name + QStringLiteral(".qm") });
    // The order matters: an exit code means something only after the process has ended, and ended
    // normally. A timeout, a crash and a reported error all give false.
    const bool built = lrelease.waitForFinished(30000) && lrelease.exitStatus() == QProcess::NormalExit && lrelease.exitCode() == 0;
    // Removed whether or not the compilation worked, so only the compiled file can be found in the
    // directory.
    QFile::remove(ts);
    return built;
}

// A copy of this binary below `dir`, so that its program directory is one the test chooses.
QString copyOfThisProgram(const QString &dir)
{
    const QString copy = dir + QStringLiteral("/testApplicationSetup");
    // QFile::copy() does not overwrite, so a second copy into the same directory also returns the
    // empty string. Callers avoid that with a fresh temporary directory for each row.
    if (!QDir().mkpath(dir) || !QFile::copy(QCoreApplication::applicationFilePath(), copy))
        return QString();
    return copy;
}

// Writes accounts numbered from 0 below `conf`. The settings reach the disk at the latest when the
// object is destroyed on return, so a probe started afterwards reads them complete.
void writeAccounts(const QString &conf, int count)
{
    QSettings settings(conf + QStringLiteral("/quaystone.cfg"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Accounts/version"), 2);
    for (int i = 0; i < count; ++i) {
        settings.beginGroup(QStringLiteral("Accounts/%1").arg(i));
        settings.setValue(QStringLiteral("version"), 1);
        settings.setValue(QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/user%1").arg(i));
        settings.setValue(QStringLiteral("authType"), QStringLiteral("webflow"));
        settings.setValue(QStringLiteral("webflow_user"), QStringLiteral("user%1").arg(i));
        settings.setValue(QStringLiteral("dav_user"), QStringLiteral("user%1").arg(i));
        // Without this the next beginGroup() would nest, giving "Accounts/0/Accounts/1" instead of
        // "Accounts/1".
        settings.endGroup();
    }
}

// Returns the first match in the whole text, whatever section it stands in, with the value's
// escapes left as they are. A missing key and an empty value both give an empty string.
QString desktopEntryValue(const QByteArray &content, const QByteArray &key)
{
    for (const QByteArray &line : content.split('\n')) {
        // The "=" belongs to the comparison, so a longer key that merely begins with `key` does
        // not match. For "Exec=x" the value starts at 4 + 1 = 5.
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return QString();
}

} // namespace

// The test process holds only a QCoreApplication; each application object lives and dies in a
// child. Languages and directories are thus read afresh for every row, and translators installed
// in one row cannot reach the next.
class TestApplicationSetup : public QObject
{
    Q_OBJECT

private slots:
    // Languages in the order the system prefers them; files as "name=translation"
    // for the client's message, "qtbase_" and "qtkeychain_" ones for theirs.
    void translations_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("buildTree");
        QTest::addColumn<QString>("uiLang");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("framework");

        // There is no client_de_CH, so the text comes from client_de, yet the reported language
        // stays "de_CH". French has a file too but comes second.
        QTest::newRow("regional language falls back to its base")
            << "de_CH:fr" << QStringList { "client_de=%1 beenden", "client_fr=Quitter %1" } << false << "de_CH" << "Quaystone beenden" << "Cancel";
        // Neither de_CH nor de has a file here, so both text and reported language move on to
        // French.
        QTest::newRow("next language when the first has no file")
            << "de_CH:fr" << QStringList { "client_fr=Quitter %1" } << false << "fr" << "Quitter Quaystone" << "Cancel";
        QTest::newRow("no file for any language") << "de:fr" << QStringList() << false << "C" << "Quit Quaystone" << "Cancel";
        // The German file is present to show that English does not fall through to the next
        // language: the source texts already are English.
        QTest::newRow("English needs no file")
            << "en_GB:de" << QStringList { "client_de=%1 beenden" } << false << "en_GB" << "Quit Quaystone" << "Cancel";
        // The only row with all three files. Its keychain text has no column; translations()
        // derives it from the framework text "Nuligi".
        QTest::newRow("framework and keychain next to the client's")
            << "eo" << QStringList { "client_eo=Ĉesigi %1", "qtbase_eo=Nuligi", "qtkeychain_eo=Nekonata eraro" } << false << "eo" << "Ĉesigi Quaystone"
            << "Nuligi";
        QTest::newRow("build tree") << "fr" << QStringList { "client_fr=Quitter %1" } << true << "fr" << "Quitter Quaystone" << "Cancel";
    }
    void translations()
    {
        QFETCH(QString, languages);
        QFETCH(QStringList, files);
        QFETCH(bool, buildTree);
        QFETCH(QString, uiLang);
        QFETCH(QString, client);
        QFETCH(QString, framework);

        QTemporaryDir root;
        auto env = ProgramTest::sessionEnvironment(root.path(), { "XDG_DATA_DIRS" });
        env.insert(QStringLiteral("LANGUAGE"), languages);
        // For "de_CH:fr" the section before the first colon gives "de_CH.UTF-8", so the locale
        // agrees with the head of the language list.
        env.insert(QStringLiteral("LC_ALL"), languages.section(QLatin1Char(':'), 0, 0) + QStringLiteral(".UTF-8"));

        QString program = QCoreApplication::applicationFilePath();
        QString directory = env.value(QStringLiteral("XDG_DATA_DIRS")) + QStringLiteral("/quaystone/i18n");
        if (buildTree) {
            // The build-tree files are found from the program's own directory, so the program has
            // to run from a matching place: build/bin beside build/src/gui/i18n.
            program = copyOfThisProgram(root.path() + QStringLiteral("/build/bin"));
            QVERIFY(!program.isEmpty());
            directory = root.path() + QStringLiteral("/build/src/gui/i18n");
        }
        for (const QString &file : files) {
            const QString name = file.section(QLatin1Char('='), 0, 0);
            // Takes everything after the first "=", so a translation may contain that character
            // itself.
            const QString translation = file.section(QLatin1Char('='), 1);
            // The prefix selects context and source text, and any name without the first two
            // prefixes counts as a keychain file. These pairs must stay equal to the lookups in
            // probe(), or the child reports the untranslated source.
            const QString context = name.startsWith(QLatin1String("client_")) ? "FHC::Application" : name.startsWith(QLatin1String("qtbase_")) ? "QPlatformTheme" : "QKeychain";
            const QString source = name.startsWith(QLatin1String("client_")) ? "Quit %1" : name.startsWith(QLatin1String("qtbase_")) ? "Cancel" : "Unknown error";
            QVERIFY(writeTranslation(directory, name, context, source, translation));
        }

        const auto values = runProbe(program, { QStringLiteral("translations"), root.path() + QStringLiteral("/conf") }, env);
        // Compared first, so that a child that failed shows its own message instead of a puzzling
        // missing value.
        QCOMPARE(values.value(QStringLiteral("failure")), QString());
        QCOMPARE(values.value(QStringLiteral("ui_lang")), uiLang);
        QCOMPARE(values.value(QStringLiteral("client")), client);
        QCOMPARE(values.value(QStringLiteral("framework")), framework);
        QCOMPARE(values.value(QStringLiteral("keychain")), framework == QLatin1String("Nuligi") ? QStringLiteral("Nekonata eraro") : QStringLiteral("Unknown error"));
    }

    void substLang_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("file");
        QTest::newRow("Simplified Chinese") << "zh_Hans" << "zh_CN";
        QTest::newRow("Traditional Chinese") << "zh_Hant" << "zh_TW";
        // The match is exact in letter case, and the next row shows that it covers the whole name:
        // anything else comes back unchanged.
        QTest::newRow("other letter case") << "zh_hans" << "zh_hans";
        QTest::newRow("with a country") << "zh_Hans_HK" << "zh_Hans_HK";
        QTest::newRow("other language") << "de_CH" << "de_CH";
    }
    void substLang()
    {
        QFETCH(QString, language);
        QFETCH(QString, file);
        QCOMPARE(FHC::substLang(language), file);
    }

    // The "C" locale of a plain session names no language with a translation.
    void cLocaleHasNoTranslation()
    {
        QTemporaryDir root;
        auto env = ProgramTest::sessionEnvironment(root.path(), { "XDG_DATA_DIRS" });
        // LANGUAGE would name languages of its own beside the "C" locale, so it has to be absent
        // and not merely different.
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        // A usable German file is in place, so the untranslated text below results from the locale
        // and not from an empty directory.
        QVERIFY(writeTranslation(env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/quaystone/i18n"), QStringLiteral("client_de"),
            QStringLiteral("FHC::Application"), QStringLiteral("Quit %1"), QStringLiteral("%1 beenden")));
        const auto values = runProbe(QCoreApplication::applicationFilePath(), { QStringLiteral("translations"), root.path() + QStringLiteral("/conf") }, env);
        QCOMPARE(values.value(QStringLiteral("failure")), QString());
        QCOMPARE(values.value(QStringLiteral("ui_lang")), QStringLiteral("C"));
        QCOMPARE(values.value(QStringLiteral("client")), QStringLiteral("Quit Quaystone"));
    }

    // After the setup wizard: an entry only for the one account of a program
    // in its installed directory. That directory's name is hostile to a shell
    // (no percent sign: GLib cannot start a program whose path has one, however quoted).
    void launchAtLogin_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("accounts");
        // Only this row expects an entry. Each of the others changes one of the two conditions, so
        // a failure points at the condition that is ignored.
        QTest::newRow("installed, one account") << true << 1;
        QTest::newRow("elsewhere, one account") << false << 1;
        QTest::newRow("installed, two accounts") << true << 2;
    }
    void launchAtLogin()
    {
        QFETCH(bool, installed);
        QFETCH(int, accounts);

        QTemporaryDir root;
        const auto env = ProgramTest::sessionEnvironment(root.path(), { "XDG_DATA_DIRS" });
        // Spaces, both kinds of quotes, a backslash and two forms of command substitution. If a
        // shell expanded the name, "touch pwned" would leave a file behind, which the last check
        // looks for.
        const QString binDir = root.path() + QStringLiteral("/my \"bin\" $(touch pwned) `id` 'x' \\ dir");
        const QString program = copyOfThisProgram(binDir);
        QVERIFY(!program.isEmpty());
        const QString conf = root.path() + QStringLiteral("/conf");
        writeAccounts(conf, accounts);

        const QString installedDir = installed ? binDir : root.path() + QStringLiteral("/elsewhere");
        // Creates the "elsewhere" directory, so that the row without an entry differs by place and
        // not by a missing directory. For `binDir` there is nothing left to do.
        QDir().mkpath(installedDir);
        // A sanitizer runtime's symbolizer takes module paths in double quotes and
        // waits forever on this one: the probe runs unsymbolized, and so without
        // the leak check, whose suppressions need function names. Other builds ignore it.
        auto probeEnv = env;
        // Appended after a colon, so options already set stay in force; an unset variable becomes
        // ":symbolize=0".
        for (const QString &variable : { QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS") })
            probeEnv.insert(variable, probeEnv.value(variable) + QStringLiteral(":symbolize=0"));
        probeEnv.insert(QStringLiteral("ASAN_OPTIONS"), probeEnv.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        const auto values = runProbe(program, { QStringLiteral("autostart"), conf, installedDir }, probeEnv);
        QCOMPARE(values.value(QStringLiteral("failure")), QString());

        const bool expected = installed && accounts == 1;
        QCOMPARE(values.value(QStringLiteral("registered")), expected ? QStringLiteral("1") : QStringLiteral("0"));
        const QString entry = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/autostart/Quaystone.desktop");
        // Looks at the file itself, so the result does not rest only on what the program says
        // about its own registration.
        QCOMPARE(QFileInfo::exists(entry), expected);
        if (!expected)
            return;

        // A desktop-entry launcher starts exactly that program, with no argument and no shell.
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(!desktopEntryValue(content, "Exec").isEmpty());
        // The skip comes after the checks on registration and on the Exec line, so those still
        // count on a machine without this tool.
        if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
            QSKIP("gio is not installed: no desktop-entry launcher to start the entry with");
        const QString mark = root.path() + QStringLiteral("/launched");
        QProcess launcher;
        auto launchEnv = env;
        // The entry starts the copy of this binary without arguments. Without this variable main()
        // would run the whole test again instead of recording the launch.
        launchEnv.insert(QString::fromLatin1(launchMarkVariable), mark);
        launcher.setProcessEnvironment(launchEnv);
        // A relative "touch pwned" run from the launcher's directory would write here, where the
        // final check looks.
        launcher.setWorkingDirectory(root.path());
        launcher.start(QStringLiteral("gio"), { QStringLiteral("launch"), entry });
        QVERIFY(launcher.waitForFinished(30000));
        QVERIFY2(launcher.exitCode() == 0, launcher.readAllStandardError().constData());
        // The launcher may return before the program has written anything. fopen() creates the
        // file empty and the buffered text follows later, so existence alone would let the read
        // below come too early.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark) && QFileInfo(mark).size() > 0, 10000);
        QFile marked(mark);
        QVERIFY(marked.open(QIODevice::ReadOnly));
        // Both sides are canonical, so a temporary directory reached through a symbolic link still
        // compares equal. Nothing between path and "ran" means no arguments.
        QCOMPARE(marked.readAll(), QFile::encodeName(QFileInfo(program).canonicalFilePath()) + "\nran\n");
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/pwned")));
    }
};

// One binary plays three parts, and the order of the checks matters. The autostart launch carries
// no argument, so its variable is tested first; the probe must branch off before a
// QCoreApplication exists, because it builds its own application object and Qt allows one per
// process.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(launchMarkVariable))
        return recordLaunch(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], probeOption) == 0)
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestApplicationSetup test;
    return QTest::qExec(&test, argc, argv);
}

#include "testapplicationsetup.moc"
