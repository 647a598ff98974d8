/*
 * Checks what Capabilities reports for given server JSON, for an empty map, under environment
 * overrides, and for the DirectEditor objects added to it. One table maps accessor names to
 * lambdas that turn each result into a plain QVariant, so a data row can name its accessor as text
 * and one test body serves them. Overrides that are read once per process can't be varied within
 * one run, so those rows start this same executable again with an extra environment variable.
 * main() sees that variable and prints accessor values instead of running tests, and the parent
 * compares the printed lines.
 */
#include "network/capabilities.h"
#include "network/directeditor.h"

#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <functional>

using namespace FHC;

namespace {

// Text that doesn't parse, or whose top level is an array, ends up as an empty map rather than an
// error. A typo in a row's JSON therefore shows up as default values, and a row that expects a
// default would still pass.
QVariantMap caps(const char *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json));
    return doc.toVariant().toMap();
}

using Accessor = std::function<QVariant(const Capabilities &)>;

// The map is a function-local static returned by reference, so cbegin() and cend() taken from two
// separate calls belong to the same container. Values are reduced to bool, int or string because
// the tests compare them as QVariant or as text. A new entry is picked up by testEmptyMapDefaults
// without further work, and must satisfy the defaults expected there.
const QMap<QString, Accessor> &accessors()
{
    static const QMap<QString, Accessor> map = {
        { "isValid", [](const Capabilities &c) { return QVariant(c.isValid()); } },
        { "hasActivities", [](const Capabilities &c) { return QVariant(c.hasActivities()); } },
        { "notificationsAvailable", [](const Capabilities &c) { return QVariant(c.notificationsAvailable()); } },
        { "clientSideEncryptionAvailable", [](const Capabilities &c) { return QVariant(c.clientSideEncryptionAvailable()); } },
        { "supportedChecksumTypes", [](const Capabilities &c) {
             // Joining keeps the list order, so a row can check the order as well as the content:
             // ["MD5","SHA1"] becomes "MD5,SHA1". An empty list becomes an empty string.
             QStringList l;
             for (const auto &t : c.supportedChecksumTypes())
                 l << QString::fromUtf8(t);
             return QVariant(l.join(',')); } },
        { "preferredUploadChecksumType", [](const Capabilities &c) { return QVariant(QString::fromUtf8(c.preferredUploadChecksumType())); } },
        { "uploadChecksumType", [](const Capabilities &c) { return QVariant(QString::fromUtf8(c.uploadChecksumType())); } },
        { "chunkingNg", [](const Capabilities &c) { return QVariant(c.chunkingNg()); } },
        { "bulkUpload", [](const Capabilities &c) { return QVariant(c.bulkUpload()); } },
        { "chunkingParallelUploadDisabled", [](const Capabilities &c) { return QVariant(c.chunkingParallelUploadDisabled()); } },
        { "httpErrorCodesThatResetFailingChunkedUploads", [](const Capabilities &c) {
             // The codes are written in decimal and joined in the order returned, so [500,404]
             // reads "500,404".
             QStringList l;
             for (int code : c.httpErrorCodesThatResetFailingChunkedUploads())
                 l << QString::number(code);
             return QVariant(l.join(',')); } },
        { "invalidFilenameRegex", [](const Capabilities &c) { return QVariant(c.invalidFilenameRegex()); } },
        { "userStatus", [](const Capabilities &c) { return QVariant(c.userStatus()); } },
        { "userStatusSupportsEmoji", [](const Capabilities &c) { return QVariant(c.userStatusSupportsEmoji()); } },
        { "availablePushNotifications", [](const Capabilities &c) { return QVariant(int(c.availablePushNotifications())); } },
        { "pushNotificationsWebSocketUrl", [](const Capabilities &c) { return QVariant(c.pushNotificationsWebSocketUrl().toString()); } },
        { "privateLinkPropertyAvailable", [](const Capabilities &c) { return QVariant(c.privateLinkPropertyAvailable()); } },
        { "blacklistedFiles", [](const Capabilities &c) { return QVariant(c.blacklistedFiles().join(',')); } },
        { "uploadConflictFiles", [](const Capabilities &c) { return QVariant(c.uploadConflictFiles()); } },
        { "shareAPI", [](const Capabilities &c) { return QVariant(c.shareAPI()); } },
        { "shareEmailPasswordEnabled", [](const Capabilities &c) { return QVariant(c.shareEmailPasswordEnabled()); } },
        { "shareEmailPasswordEnforced", [](const Capabilities &c) { return QVariant(c.shareEmailPasswordEnforced()); } },
        { "sharePublicLink", [](const Capabilities &c) { return QVariant(c.sharePublicLink()); } },
        { "sharePublicLinkAllowUpload", [](const Capabilities &c) { return QVariant(c.sharePublicLinkAllowUpload()); } },
        { "sharePublicLinkSupportsUploadOnly", [](const Capabilities &c) { return QVariant(c.sharePublicLinkSupportsUploadOnly()); } },
        { "sharePublicLinkAskOptionalPassword", [](const Capabilities &c) { return QVariant(c.sharePublicLinkAskOptionalPassword()); } },
        { "sharePublicLinkEnforcePassword", [](const Capabilities &c) { return QVariant(c.sharePublicLinkEnforcePassword()); } },
        { "sharePublicLinkEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.sharePublicLinkEnforceExpireDate()); } },
        { "sharePublicLinkExpireDateDays", [](const Capabilities &c) { return QVariant(c.sharePublicLinkExpireDateDays()); } },
        { "shareInternalEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.shareInternalEnforceExpireDate()); } },
        { "shareInternalExpireDateDays", [](const Capabilities &c) { return QVariant(c.shareInternalExpireDateDays()); } },
        { "shareRemoteEnforceExpireDate", [](const Capabilities &c) { return QVariant(c.shareRemoteEnforceExpireDate()); } },
        { "shareRemoteExpireDateDays", [](const Capabilities &c) { return QVariant(c.shareRemoteExpireDateDays()); } },
        { "sharePublicLinkMultiple", [](const Capabilities &c) { return QVariant(c.sharePublicLinkMultiple()); } },
        { "shareResharing", [](const Capabilities &c) { return QVariant(c.shareResharing()); } },
        { "shareDefaultPermissions", [](const Capabilities &c) { return QVariant(c.shareDefaultPermissions()); } },
    };
    return map;
}

// Child mode: print the accessors named on the command line for the given
// document, so the once-per-process environment overrides run fresh.
const char childEnv[] = "QUAYSTONE_CAPS_CHILD";

// The JSON comes in through the environment variable, which leaves the arguments free for accessor
// names. Each argument gives one output line, in order and from the same object, so naming an
// accessor twice calls it twice. Booleans print as "true" or "false".
int runChild(int argc, char **argv)
{
    // The temporary QByteArray from qgetenv() lives until the end of the full expression, and
    // caps() copies the text, so the raw pointer stays valid for as long as it is used.
    const Capabilities c(caps(qgetenv(childEnv).constData()));
    // The stream buffers its output and flushes when it is destroyed on return, before the process
    // exits and the parent reads the lines.
    QTextStream out(stdout);
    for (int i = 1; i < argc; ++i)
        out << accessors().value(QString::fromLatin1(argv[i]))(c).toString() << '\n';
    return 0;
}

} // namespace

// The slots share no fields, as each builds its own Capabilities. What they do share is the
// process environment, which can change the checksum, chunking and conflict results.
class TestCapabilities : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the other slots, and a failed check here keeps them from
    // running. The checksum variable is looked up on each call and can simply be removed. The
    // other two are read once per process, and a value inherited from the shell would override the
    // server JSON in the chunking and conflict rows.
    void initTestCase()
    {
        qunsetenv("FARHAVEN_CONTENT_CHECKSUM_TYPE");
        QVERIFY(!qEnvironmentVariableIsSet("FARHAVEN_CHUNKING_NG"));
        QVERIFY(!qEnvironmentVariableIsSet("FARHAVEN_UPLOAD_CONFLICT_FILES"));
    }

    // Walks the whole accessor table with no server data. Expected values come first from the few
    // names that have a special default, then from the type of the returned value: false, 0 or an
    // empty string.
    void testEmptyMapDefaults()
    {
        const Capabilities c{ QVariantMap() };
        for (auto it = accessors().cbegin(); it != accessors().cend(); ++it) {
            const QVariant v = it.value()(c);
            QVariant expected;
            // Sharing counts as enabled when the server says nothing about it, unlike the other
            // boolean accessors, which default to false.
            if (it.key() == "shareAPI" || it.key() == "sharePublicLink")
                expected = true;
            else if (it.key() == "preferredUploadChecksumType" || it.key() == "uploadChecksumType")
                expected = QStringLiteral("SHA1");
            else if (v.type() == QVariant::Bool)
                expected = false;
            else if (v.type() == QVariant::Int)
                expected = 0;
            else
                expected = QString();
            // QCOMPARE leaves the function at the first mismatch, so entries later in key order
            // are not looked at until that one passes.
            QCOMPARE(v, expected);
        }
        // The table compares the URL only as text; this also requires the empty URL to be invalid,
        // so callers can test it with isValid().
        QVERIFY(!c.pushNotificationsWebSocketUrl().isValid());
    }

    void testAccessors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QVariant>("expected");

        // Taking the expected value as QVariant lets rows pass a bool, a number or a string
        // literal. Streaming into a row needs the declared column type, hence the explicit
        // QByteArray and QString conversions.
        auto row = [](const char *name, const char *json, const char *accessor, QVariant expected) {
            QTest::newRow(name) << QByteArray(json) << QString::fromLatin1(accessor) << expected;
        };

        // The group itself is empty, but its key makes the map non-empty, and that is enough for
        // isValid().
        row("any entry is valid", R"({"core":{}})", "isValid", true);
        // Presence of the key decides, not its value: false still counts as having activities.
        row("activity present", R"({"activity":false})", "hasActivities", true);
        // Here the group alone is not enough. The "ocs-endpoints" key has to be in it, though the
        // next row shows that its list may be empty.
        row("notifications without endpoints", R"({"notifications":{}})", "notificationsAvailable", false);
        row("notifications with endpoints", R"({"notifications":{"ocs-endpoints":[]}})", "notificationsAvailable", true);

        // Text-compared versions: "1.0" or later as bytes, never numerically.
        row("chunking 1.0", R"({"dav":{"chunking":"1.0"}})", "chunkingNg", true);
        row("chunking 1.5", R"({"dav":{"chunking":"1.5"}})", "chunkingNg", true);
        row("chunking 2.0", R"({"dav":{"chunking":"2.0"}})", "chunkingNg", true);
        // "10" passes because its second byte '0' (0x30) sorts after the '.' (0x2E) of "1.0".
        row("chunking 10", R"({"dav":{"chunking":"10"}})", "chunkingNg", true);
        // "1" is a proper prefix of "1.0" and so sorts before it, although the two are equal as
        // numbers.
        row("chunking 1", R"({"dav":{"chunking":"1"}})", "chunkingNg", false);
        row("chunking 0.9", R"({"dav":{"chunking":"0.9"}})", "chunkingNg", false);
        row("chunking empty", R"({"dav":{"chunking":""}})", "chunkingNg", false);
        row("chunking absent", R"({"dav":{}})", "chunkingNg", false);
        row("bulkupload 1.0", R"({"dav":{"bulkupload":"1.0"}})", "bulkUpload", true);
        row("bulkupload 0.9", R"({"dav":{"bulkupload":"0.9"}})", "bulkUpload", false);
        // A group of the wrong type counts as absent: a string has no "chunking" member to look
        // up.
        row("dav not an object", R"({"dav":"1.0"})", "chunkingNg", false);
        row("parallel chunks off", R"({"dav":{"chunkingParallelUploadDisabled":true}})", "chunkingParallelUploadDisabled", true);
        row("reset codes", R"({"dav":{"httpErrorCodesThatResetFailingChunkedUploads":[500,404]}})",
            "httpErrorCodesThatResetFailingChunkedUploads", "500,404");
        row("invalid name regex", R"({"dav":{"invalidFilenameRegex":"[:?]"}})", "invalidFilenameRegex", "[:?]");

        row("checksums in server order", R"({"checksums":{"supportedTypes":["MD5","SHA1"]}})", "supportedChecksumTypes", "MD5,SHA1");
        row("preferred checksum", R"({"checksums":{"preferredUploadType":"SHA256"}})", "uploadChecksumType", "SHA256");
        // An empty preference is treated like a missing one. The order is the preferred type, then
        // the first supported type, then SHA1 when the server names neither, as the next row
        // shows.
        row("empty preferred falls back to first supported",
            R"({"checksums":{"preferredUploadType":"","supportedTypes":["MD5","SHA1"]}})", "uploadChecksumType", "MD5");
        row("no checksums group", R"({"core":{}})", "uploadChecksumType", "SHA1");

        // Encryption needs the enabled flag and a fitting version. These rows accept major 1 with
        // minor 1 or 2, with or without a third part, and refuse 0.9 and 2.1 as well as the 1.0
        // that is assumed when no version is given.
        row("e2e 1.1", R"({"end-to-end-encryption":{"enabled":true,"api-version":"1.1"}})", "clientSideEncryptionAvailable", true);
        row("e2e 1.2.5", R"({"end-to-end-encryption":{"enabled":true,"api-version":"1.2.5"}})", "clientSideEncryptionAvailable", true);
        row("e2e default 1.0", R"({"end-to-end-encryption":{"enabled":true}})", "clientSideEncryptionAvailable", false);
        row("e2e 2.1", R"({"end-to-end-encryption":{"enabled":true,"api-version":"2.1"}})", "clientSideEncryptionAvailable", false);
        row("e2e 0.9", R"({"end-to-end-encryption":{"enabled":true,"api-version":"0.9"}})", "clientSideEncryptionAvailable", false);
        row("e2e disabled", R"({"end-to-end-encryption":{"enabled":false,"api-version":"1.1"}})", "clientSideEncryptionAvailable", false);

        row("user status absent group", R"({"core":{}})", "userStatus", false);
        row("user status enabled", R"({"user_status":{"enabled":true}})", "userStatus", true);
        // The emoji flag alone has no effect; user status must be enabled too.
        row("emoji needs user status", R"({"user_status":{"enabled":false,"supports_emoji":true}})", "userStatusSupportsEmoji", false);
        row("emoji", R"({"user_status":{"enabled":true,"supports_emoji":true}})", "userStatusSupportsEmoji", true);

        // The result is a set of bit flags converted to int. Files and notifications together give
        // 5, and adding activities gives 7, so activities contributes 2; the unknown name "other"
        // adds nothing.
        row("push files and notifications", R"({"notify_push":{"type":["files","notifications"]}})", "availablePushNotifications", 5);
        row("push all", R"({"notify_push":{"type":["files","activities","notifications","other"]}})", "availablePushNotifications", 7);
        row("push case-sensitive", R"({"notify_push":{"type":["Files"]}})", "availablePushNotifications", 0);
        row("push without type", R"({"notify_push":{}})", "availablePushNotifications", 0);
        row("push socket url", R"({"notify_push":{"endpoints":{"websocket":"wss://h/push/ws"}}})", "pushNotificationsWebSocketUrl",
            "wss://h/push/ws");

        row("private links", R"({"files":{"privateLinks":true}})", "privateLinkPropertyAvailable", true);
        row("blacklisted files", R"({"files":{"blacklisted_files":[".htaccess","x"]}})", "blacklistedFiles", ".htaccess,x");
        row("conflict uploads", R"({"uploadConflictFiles":true})", "uploadConflictFiles", true);

        row("sharing without api_enabled", R"({"files_sharing":{}})", "shareAPI", true);
        row("sharing api off", R"({"files_sharing":{"api_enabled":false}})", "shareAPI", false);
        // The public link depends on the sharing API: with "api_enabled" false, an enabled
        // "public" group can't turn it on. A missing "public" group counts as enabled, as the next
        // row shows.
        row("public link needs the api", R"({"files_sharing":{"api_enabled":false,"public":{"enabled":true}}})", "sharePublicLink", false);
        row("public link without public group", R"({"files_sharing":{"api_enabled":true}})", "sharePublicLink", true);
        row("public link disabled", R"({"files_sharing":{"public":{"enabled":false}}})", "sharePublicLink", false);
        row("public link enabled", R"({"files_sharing":{"public":{"enabled":true}}})", "sharePublicLink", true);
        row("mail password enforced", R"({"files_sharing":{"sharebymail":{"password":{"enforced":true}}}})", "shareEmailPasswordEnforced", true);
        row("ask optional password", R"({"files_sharing":{"public":{"password":{"askForOptionalPassword":true}}}})",
            "sharePublicLinkAskOptionalPassword", true);
        row("public expiry days", R"({"files_sharing":{"public":{"expire_date":{"days":7}}}})", "sharePublicLinkExpireDateDays", 7);
        // Internal and remote expiry live inside "public".
        row("internal expiry inside public", R"({"files_sharing":{"public":{"expire_date_internal":{"days":3}}}})",
            "shareInternalExpireDateDays", 3);
        row("internal expiry beside public is ignored", R"({"files_sharing":{"expire_date_internal":{"days":3}}})",
            "shareInternalExpireDateDays", 0);
        row("remote expiry enforced", R"({"files_sharing":{"public":{"expire_date_remote":{"enforced":true}}}})",
            "shareRemoteEnforceExpireDate", true);
        // An explicit 0 must come through as 0, and the next row checks that a non-zero value is
        // not altered either.
        row("default permissions 0", R"({"files_sharing":{"default_permissions":0}})", "shareDefaultPermissions", 0);
        row("default permissions 31", R"({"files_sharing":{"default_permissions":31}})", "shareDefaultPermissions", 31);
        row("resharing", R"({"files_sharing":{"resharing":true}})", "shareResharing", true);
    }

    // Both sides are compared as text, so the bool true matches "true" and the flags value 5
    // matches "5", while false and 0 stay distinct.
    void testAccessors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, accessor);
        QFETCH(QVariant, expected);
        // For an unknown name value() returns an empty std::function, and calling that throws.
        // This check turns a misspelt accessor in a row into an ordinary failure.
        QVERIFY(accessors().contains(accessor));
        const Capabilities c(caps(json.constData()));
        QCOMPARE(accessors().value(accessor)(c).toString(), expected.toString());
    }

    // The second column is the word expected in the warning, the part of the version that couldn't
    // be read. "1" has no minor part and "1.x" a non-numeric one; "x.1" and the empty string
    // already fail at the major part.
    void testEncryptionVersionWarnings_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no minor") << QByteArray("1") << "minor";
        QTest::newRow("bad minor") << QByteArray("1.x") << "minor";
        QTest::newRow("bad major") << QByteArray("x.1") << "major";
        QTest::newRow("empty") << QByteArray("") << "major";
    }

    void testEncryptionVersionWarnings()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, warning);
        // The version is spliced in between the quotes, so "1.x" gives "api-version":"1.x". It
        // must hold no quotes or backslashes, or the JSON would no longer parse.
        const Capabilities c(caps(R"({"end-to-end-encryption":{"enabled":true,"api-version":")" + version + R"("}})"));
        // Both messages have to be registered before the accessor runs, since that call logs them.
        // QtTest also fails the test if a registered message does not arrive, so this checks that
        // the warning is really given.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("E2EE API version:"));
        // The parentheses are escaped because they are literal characters in the message, not a
        // regex group.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("Didn't understand version scheme \\(%1\\), E2EE disabled").arg(warning)));
        QVERIFY(!c.clientSideEncryptionAvailable());
    }

    void testChecksumTypeFromEnvironment()
    {
        // The object is built before the variable is set, so the checks below show that the
        // environment is read at each call and not stored at construction.
        const Capabilities c(caps(R"({"checksums":{"preferredUploadType":"SHA256","supportedTypes":["MD5"]}})"));
        qputenv("FARHAVEN_CONTENT_CHECKSUM_TYPE", "Adler32");
        QCOMPARE(c.uploadChecksumType(), QByteArray("Adler32"));
        // Set but empty: the server's preference is not consulted.
        qputenv("FARHAVEN_CONTENT_CHECKSUM_TYPE", "");
        QCOMPARE(c.preferredUploadChecksumType(), QByteArray());
        // The empty override makes the preferred type empty, so the fallback picks MD5 from the
        // supported list and SHA256 is skipped.
        QCOMPARE(c.uploadChecksumType(), QByteArray("MD5"));
        // Once the variable is gone the server's SHA256 applies again on the same object. Removing
        // it also keeps it from reaching later tests and the child processes.
        qunsetenv("FARHAVEN_CONTENT_CHECKSUM_TYPE");
        QCOMPARE(c.uploadChecksumType(), QByteArray("SHA256"));
    }

    // Read once per process, so each case runs in a child.
    void testOnceReadOverrides_data()
    {
        // Each row sets one variable and gives the JSON it competes with, chosen so that in most
        // rows the server alone would give the opposite answer.
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QString>("expected");

        QTest::newRow("chunking 0 beats 1.0") << QByteArray("FARHAVEN_CHUNKING_NG") << QByteArray("0")
                                              << QByteArray(R"({"dav":{"chunking":"1.0"}})") << "chunkingNg" << "false";
        QTest::newRow("chunking 1 without dav") << QByteArray("FARHAVEN_CHUNKING_NG") << QByteArray("1")
                                                << QByteArray(R"({"core":{}})") << "chunkingNg" << "true";
        // For chunking only "0" and "1" are shown to override; another text such as "yes" leaves
        // the decision to the server.
        QTest::newRow("chunking other defers") << QByteArray("FARHAVEN_CHUNKING_NG") << QByteArray("yes")
                                               << QByteArray(R"({"dav":{"chunking":"1.0"}})") << "chunkingNg" << "true";
        QTest::newRow("conflicts 0 beats server") << QByteArray("FARHAVEN_UPLOAD_CONFLICT_FILES") << QByteArray("0")
                                                  << QByteArray(R"({"uploadConflictFiles":true})") << "uploadConflictFiles" << "false";
        QTest::newRow("conflicts 1") << QByteArray("FARHAVEN_UPLOAD_CONFLICT_FILES") << QByteArray("1")
                                     << QByteArray(R"({"core":{}})") << "uploadConflictFiles" << "true";
        // The hexadecimal prefix is understood: 0x10 is 16, and a non-zero number means on.
        QTest::newRow("conflicts 0x10") << QByteArray("FARHAVEN_UPLOAD_CONFLICT_FILES") << QByteArray("0x10")
                                        << QByteArray(R"({"core":{}})") << "uploadConflictFiles" << "true";
        // Unlike the chunking variable, this one wins with any non-empty text tried here. "yes" is
        // not a number and counts as off, even against a server value of true.
        QTest::newRow("conflicts yes") << QByteArray("FARHAVEN_UPLOAD_CONFLICT_FILES") << QByteArray("yes")
                                       << QByteArray(R"({"uploadConflictFiles":true})") << "uploadConflictFiles" << "false";
        QTest::newRow("conflicts empty defers") << QByteArray("FARHAVEN_UPLOAD_CONFLICT_FILES") << QByteArray("")
                                                << QByteArray(R"({"uploadConflictFiles":true})") << "uploadConflictFiles" << "true";
    }

    void testOnceReadOverrides()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, json);
        QFETCH(QString, accessor);
        QFETCH(QString, expected);

        QProcess child;
        // Starting from the parent's environment keeps settings the child may need to start, such
        // as library paths. The two inserts then add the switch into child mode, which also
        // carries the JSON, and the override under test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childEnv), QString::fromUtf8(json));
        env.insert(QString::fromLatin1(variable), QString::fromUtf8(value));
        child.setProcessEnvironment(env);
        // The value is read once: a second call in the same process must agree.
        child.start(QCoreApplication::applicationFilePath(), { accessor, accessor });
        // This is also false if the child could not be started, not only when the 20 seconds run
        // out.
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitCode(), 0);
        // Skipping empty parts drops the piece after the last newline. An accessor that printed an
        // empty string would vanish as well, so the rows stick to results that read "true" or
        // "false".
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, QStringList({ expected, expected }));
    }

    void testDirectEditorLookup()
    {
        QMimeDatabase db;
        const QMimeType markdown = db.mimeTypeForName(QStringLiteral("text/markdown"));
        const QMimeType plain = db.mimeTypeForName(QStringLiteral("text/plain"));
        const QMimeType odt = db.mimeTypeForName(QStringLiteral("application/vnd.oasis.opendocument.text"));
        // The types come from the MIME database, which can depend on the system. An unknown type
        // would be invalid and make the lookups below meaningless.
        QVERIFY(markdown.isValid() && plain.isValid() && odt.isValid());

        Capabilities c{ QVariantMap() };
        QCOMPARE(c.getDirectEditorForMimetype(plain), nullptr);
        // A null editor is ignored rather than stored, so the count stays 0.
        c.addDirectEditor(nullptr);
        QCOMPARE(c.directEditorCount(), 0);

        // Neither editor is deleted here, because addDirectEditor() hands them over to the
        // capabilities object.
        auto text = new DirectEditor(QStringLiteral("text"), QStringLiteral("Text"));
        text->addMimetype("text/markdown");
        text->addOptionalMimetype("text/plain");
        auto other = new DirectEditor(QStringLiteral("other"), QStringLiteral("Other"));
        other->addMimetype("text/markdown");
        other->addMimetype("TEXT/PLAIN");
        // The lookup has to match the type's main name; an editor registered under this alias is
        // not found for the odt type below.
        other->addMimetype("application/x-vnd.oasis.opendocument.text"); // an alias only
        // The order of these two calls matters, as both editors list text/markdown and the first
        // one added is returned.
        c.addDirectEditor(text);
        c.addDirectEditor(other);

        QCOMPARE(c.getDirectEditorForMimetype(markdown), text); // first added wins
        QCOMPARE(c.getDirectEditorForMimetype(plain), nullptr); // optional only, and case differs
        QCOMPARE(c.getDirectEditorForOptionalMimetype(plain), text);
        QCOMPARE(c.getDirectEditorForMimetype(odt), nullptr);
        // The optional type is kept apart and does not show up in the main list.
        QCOMPARE(text->mimeTypes(), QList<QByteArray>({ "text/markdown" }));
    }

    // The editors belong to the capabilities value and its copies: dropped with the last one.
    void testDirectEditorsFreedWithLastCopy()
    {
        // QPointer turns null when the QObject is destroyed, so the test can watch the editor's
        // lifetime without owning it.
        QPointer<DirectEditor> editor = new DirectEditor(QStringLiteral("e"), QStringLiteral("E"));
        auto c = std::make_unique<Capabilities>(QVariantMap());
        c->addDirectEditor(editor);
        auto copy = std::make_unique<Capabilities>(*c);
        c.reset();
        // No event loop runs inside this slot, so a deletion requested with deleteLater() would
        // stay pending. Delivering it here makes the next check meaningful: the editor is alive
        // because the copy holds it, not because its deletion is still queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(editor);
        QCOMPARE(copy->directEditorCount(), 1);

        // A refresh replaces the value whole: the new one starts empty.
        *copy = Capabilities(caps(R"({"core":{}})"));
        QCOMPARE(copy->directEditorCount(), 0);
        // The assignment dropped the last holder. Deferred deletions are delivered again so that
        // the editor is gone whether it was deleted directly or through deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!editor);
    }
};

// Written out instead of using a QtTest main macro because child mode must be detected first. In a
// child the arguments are accessor names, which qExec() would take for test functions to run.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(childEnv)) {
        QCoreApplication app(argc, argv);
        return runChild(argc, argv);
    }
    // The application object must exist before the tests, since they use applicationFilePath() to
    // find the executable to start as a child.
    QCoreApplication app(argc, argv);
    TestCapabilities test;
    return QTest::qExec(&test, argc, argv);
}

#include "testcapabilities.moc"
