// The test server's share and direct-editing APIs as a client sees them:
// a path's shares with or without reshares, links created with name and
// password or refused when a password is demanded, and the editors listed
// at the URL the capabilities name, with the open request's answer.

#include "server/serverfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

using namespace FHC::TestServer;

// Qt Test runs init() and cleanup() around each test function, so the counts asserted below hold
// for one test's own server. The helpers take off the transport: ocs() sends a request and unwraps
// the envelope, code() and data() read its two parts, and sharesOf() combines them.
class TestOcsServices : public QObject, public ServerFixture
{
    Q_OBJECT

    QJsonObject ocs(const QByteArray &verb, const QString &path, const QUrlQuery &query = {}, const QByteArray &form = {}, int *status = nullptr)
    {
        // The path is given without a leading slash, since the prefix already ends in one.
        QUrl url = at(QStringLiteral("/ocs/v2.php/") + path);
        QUrlQuery q = query;
        // The body is parsed as JSON below, so each call has to ask for that format. A body that
        // is not JSON ends up as an empty object, for which code() gives 0.
        q.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        url.setQuery(q);
        const TestReply reply = _client->send(verb, url, form,
            { { "OCS-APIREQUEST", "true" }, { "Content-Type", "application/x-www-form-urlencoded" } });
        if (status)
            *status = reply.status;
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("ocs")).toObject();
    }

    // This is the status inside the envelope, not the HTTP one; tests that care about both pass a
    // status pointer to ocs().
    static int code(const QJsonObject &ocs) { return ocs.value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt(); }
    static QJsonValue data(const QJsonObject &ocs) { return ocs.value(QStringLiteral("data")); }

    // A refusal or data that is not an array comes back as an empty array, so check the size
    // before indexing.
    QJsonArray sharesOf(const QString &path, bool reshares)
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("path"), path);
        if (reshares)
            query.addQueryItem(QStringLiteral("reshares"), QStringLiteral("true"));
        return data(ocs("GET", QStringLiteral("apps/files_sharing/api/v1/shares"), query)).toArray();
    }

private slots:
    void init() { QVERIFY(startServerWithAlice()); }
    void cleanup() { stopServer(); }

    void sharesOfAPath()
    {
        _server->createFile(alice, QStringLiteral("/Docs/a.txt"), "a");
        _server->shares().addShare({ {}, alice, alice, QStringLiteral("/Docs/a.txt"), 3, 1, {}, QStringLiteral("mine"), {}, {} });
        // The file lies in alice's tree but bob gives this share, which makes it a reshare: the
        // plain listing leaves it out and reshares=true brings it in.
        _server->shares().addShare({ {}, alice, QStringLiteral("bob"), QStringLiteral("/Docs/a.txt"), 0, 31, QStringLiteral("carol"), {}, {}, {} });

        QCOMPARE(sharesOf(QStringLiteral("/Docs/a.txt"), false).size(), 1);
        const QJsonArray all = sharesOf(QStringLiteral("/Docs/a.txt"), true);
        QCOMPARE(all.size(), 2);
        // Indexing relies on the listing keeping the order in which the shares were added, link
        // first.
        const QJsonObject link = all.at(0).toObject();
        QCOMPARE(link.value(QStringLiteral("share_type")).toInt(), 3);
        QCOMPARE(link.value(QStringLiteral("name")).toString(), QStringLiteral("mine"));
        // Null stands for a link without a password; linkCreation() expects a string here once one
        // is set.
        QVERIFY(link.value(QStringLiteral("share_with")).isNull());
        // The token is not known beforehand, so the expected URL is built from the one in the same
        // reply.
        QCOMPARE(link.value(QStringLiteral("url")).toString(), at(QStringLiteral("/index.php/s/") + link.value(QStringLiteral("token")).toString()).toString());
        const QJsonObject reshare = all.at(1).toObject();
        QCOMPARE(reshare.value(QStringLiteral("uid_owner")).toString(), QStringLiteral("bob"));
        QCOMPARE(reshare.value(QStringLiteral("share_with")).toString(), QStringLiteral("carol"));

        int status = 0;
        QUrlQuery missing;
        missing.addQueryItem(QStringLiteral("path"), QStringLiteral("/nothing"));
        QCOMPARE(code(ocs("GET", QStringLiteral("apps/files_sharing/api/v1/shares"), missing, {}, &status)), 404);
        QCOMPARE(status, 404);
    }

    void linkCreation()
    {
        _server->createFile(alice, QStringLiteral("/Docs/a.txt"), "a");
        const QString shares = QStringLiteral("apps/files_sharing/api/v1/shares");
        // The password holds an encoded ampersand: the form has to be split at "&" before it is
        // decoded, or "s%26cret" would arrive as "s" instead of "s&cret".
        const QJsonObject created = ocs("POST", shares, {}, "path=%2FDocs%2Fa.txt&shareType=3&name=Context%20menu%20share&password=s%26cret");
        QCOMPARE(code(created), 200);
        QCOMPARE(data(created).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Context menu share"));
        QVERIFY(data(created).toObject().value(QStringLiteral("share_with")).isString()); // protected
        QCOMPARE(_server->shares().shares(alice).last().password, QStringLiteral("s&cret"));

        _server->shares().setLinkPasswordRequired(true);
        int status = 0;
        const QJsonObject refused = ocs("POST", shares, {}, "path=%2FDocs%2Fa.txt&shareType=3&name=x", &status);
        QCOMPARE(code(refused), 403);
        QCOMPARE(status, 403);
        QCOMPARE(refused.value(QStringLiteral("meta")).toObject().value(QStringLiteral("message")).toString(), QStringLiteral("Password required"));
        // Still the one link from above: the refused request must leave nothing behind.
        QCOMPARE(_server->shares().shares(alice).size(), 1);
    }

    void directEditing()
    {
        QVERIFY(!_server->capabilities().value(QStringLiteral("files")).toObject().contains(QStringLiteral("directEditing")));
        const QJsonObject editors { { QStringLiteral("text"), QJsonObject { { "id", "text" }, { "name", "Text" }, { "mimetypes", QJsonArray { "text/markdown" } } } } };
        _server->directEditing().setEditors(editors);
        const QJsonObject capability = _server->capabilities().value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
        QVERIFY(!capability.value(QStringLiteral("etag")).toString().isEmpty());
        // The advertised URL is requested as it stands, without the format parameter ocs() would
        // add, and must still answer in JSON.
        const TestReply listed = _client->send("GET", QUrl(capability.value(QStringLiteral("url")).toString()), {}, { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(listed.status, 200);
        QCOMPARE(QJsonDocument::fromJson(listed.body).object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("editors")).toObject(), editors);

        _server->createFile(alice, QStringLiteral("/Docs/notes.md"), "# notes");
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("path"), QStringLiteral("/Docs/notes.md"));
        query.addQueryItem(QStringLiteral("editorId"), QStringLiteral("text"));
        // The arguments travel in the query here, not in a form body as in linkCreation().
        const QJsonObject opened = ocs("POST", QStringLiteral("apps/files/api/v1/directEditing/open"), query);
        QCOMPARE(code(opened), 200);
        QVERIFY(data(opened).toObject().value(QStringLiteral("url")).toString().startsWith(at(QStringLiteral("/index.php/apps/text/edit/")).toString()));
        _server->directEditing().setOpenUrl(QStringLiteral("https://editor.invalid/x"));
        QCOMPARE(data(ocs("POST", QStringLiteral("apps/files/api/v1/directEditing/open"), query)).toObject().value(QStringLiteral("url")).toString(), QStringLiteral("https://editor.invalid/x"));
        // addQueryItem() appends, so without the removal the query would carry both "text" and
        // "nope".
        query.removeQueryItem(QStringLiteral("editorId"));
        query.addQueryItem(QStringLiteral("editorId"), QStringLiteral("nope"));
        QCOMPARE(code(ocs("POST", QStringLiteral("apps/files/api/v1/directEditing/open"), query)), 400);
        // The refused request for "nope" is recorded too: two successful opens and one refusal
        // make three.
        QCOMPARE(_server->directEditing().openRequests().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestOcsServices)
#include "testocsservices.moc"
