// Unified search against the test server, read from its request log: the
// providers, one search per provider, blocks in order, paging, errors and
// what a click opens; and the entry mapping as tables.

#include "fixtures/trayfixture.h"
#include "tray/unifiedsearchresult.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace FHC;
using namespace TrayTest;
using Model = UnifiedSearchResultsListModel;

namespace {

const QString alice = QStringLiteral("alice");

} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so a case starts with a
// newly built model and the providers, failures and gates it sets up itself. The tests program the
// server's search service, drive the model through its public calls, then compare two sides: the
// rows and signals of the model, and the requests the server logged. Many checks follow a call
// directly, without the event loop running in between, and so also pin down what the model does
// before it returns.
class TestUnifiedSearch : public QObject, public TrayTest::Fixture
{
    Q_OBJECT

    std::unique_ptr<Model> _model;

    // The trailing $ keeps this pattern and the one below apart: a search path ends in /search,
    // the list request in /providers. The .+ also lets an id with a slash through.
    QList<TestServer::RecordedRequest> searches() const { return _server->requests("GET", QStringLiteral("/search/providers/.+/search$")); }
    QList<TestServer::RecordedRequest> providerLists() const { return _server->requests("GET", QStringLiteral("/search/providers$")); }

    // Reads one role from top to bottom. Fetch-more rows are included, so a count over the result
    // covers them too.
    QStringList column(int role) const
    {
        QStringList out;
        for (int row = 0; row < _model->rowCount(); ++row)
            out.append(_model->data(_model->index(row), role).toString());
        return out;
    }

    /// Types a term and waits for every search it starts to be answered.
    bool search(const QString &term)
    {
        // The spy has to exist before the term is set, or a change signalled from within
        // setSearchTerm() would be missed.
        QSignalSpy progress(_model.get(), &Model::isSearchInProgressChanged);
        _model->setSearchTerm(term);
        QDeadlineTimer deadline(10000);
        // Not being in progress is also the state before a search begins, so the loop needs two
        // changes as well: one up, one down. A term that starts no search runs into the ten-second
        // deadline and yields false.
        while (!deadline.hasExpired() && !(progress.size() >= 2 && !_model->isSearchInProgress()))
            QTest::qWait(5);
        return !_model->isSearchInProgress() && progress.size() >= 2;
    }

private slots:
    void initTestCase() { QVERIFY(initSocketSuite()); }
    void init()
    {
        QVERIFY(startTray());
        // Static, so it is set on the class before the model is made. 50 ms is short enough to
        // wait for in each test, yet two setSearchTerm() calls in a row still fall within one
        // delay.
        Model::setSearchStartDelay(std::chrono::milliseconds(50));
        _model = std::make_unique<Model>(_alice.data());
    }
    void cleanup()
    {
        // The model was built on a raw pointer to the account state, so it goes before the fixture
        // is stopped.
        _model.reset();
        stopAll();
    }

    void providersAndBlocks()
    {
        TestServer::SearchService &s = _server->search();
        // Six providers, but four searches are expected below: the parlance-message-current one
        // and the one without a name are not asked. The odd id contains a slash and a question
        // mark, which would split the request path if sent unencoded.
        s.setProviders(alice, { provider(QStringLiteral("files"), QStringLiteral("Files"), 5), provider(QStringLiteral("mail"), QStringLiteral("Mail"), 5),
                                  provider(QStringLiteral("a/b?c"), QStringLiteral("Odd"), 1), provider(QStringLiteral("zeta"), QStringLiteral("Zeta")),
                                  provider(QStringLiteral("parlance-message-current"), QStringLiteral("Chat")), provider(QStringLiteral("noname"), QString()) });
        s.setEntries(alice, QStringLiteral("files"), entries(QStringLiteral("file"), 2));
        s.setEntries(alice, QStringLiteral("mail"), entries(QStringLiteral("mail"), 1));
        s.setEntries(alice, QStringLiteral("a/b?c"), entries(QStringLiteral("odd"), 1));
        s.setEntries(alice, QStringLiteral("zeta"), entries(QStringLiteral("zeta"), 1));

        // Two keystrokes within the delay: one search, for the last term.
        _model->setSearchTerm(QStringLiteral("o"));
        // The term has a space, an ampersand and a percent sign, each of which would garble the
        // query if it were not encoded.
        QVERIFY(search(QStringLiteral("o & 100%")));
        QCOMPARE(providerLists().size(), 1);
        const auto sent = searches();
        QCOMPARE(sent.size(), 4);
        QStringList ids;
        for (const auto &request : sent) {
            // The id is the second-to-last path segment. The raw path is split before decoding, so
            // a%2Fb%3Fc stays one segment and then decodes to a/b?c; decoding first would cut it
            // at its slash.
            ids.append(QString::fromUtf8(QByteArray::fromPercentEncoding(request.rawPath.split('/').value(request.rawPath.split('/').size() - 2))));
            QCOMPARE(request.query.queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded), QStringLiteral("o & 100%"));
            // A cursor belongs to further pages only; the first request of a term must not carry
            // one.
            QVERIFY(!request.query.hasQueryItem(QStringLiteral("cursor")));
        }
        // Sent in order, but parallel connections may deliver them in any order.
        ids.sort();
        QCOMPARE(ids, (QStringList { QStringLiteral("a/b?c"), QStringLiteral("files"), QStringLiteral("mail"), QStringLiteral("zeta") }));
        // The odd id travelled as one encoded segment.
        QVERIFY(std::any_of(sent.cbegin(), sent.cend(), [](const auto &request) { return request.rawPath.contains("/providers/a%2Fb%3Fc/search"); }));

        // Blocks by order, then name; no order ranks 0.
        QCOMPARE(column(Model::ProviderIdRole), (QStringList { QStringLiteral("zeta"), QStringLiteral("a/b?c"), QStringLiteral("files"), QStringLiteral("files"), QStringLiteral("mail") }));
        // Two file rows and one each for mail, the odd provider and zeta make five. All are plain
        // results, so no block has a fetch-more row.
        QCOMPARE(column(Model::TypeAsStringRole).count(QStringLiteral("Default")), 5);

        // A later term searches at once, without the provider list.
        QVERIFY(search(QStringLiteral("file")));
        // Still the one list request of the first search: the model kept the providers it got
        // then.
        QCOMPARE(providerLists().size(), 1);
        // The rows of the previous term are replaced, not added to: nothing of mail, zeta or the
        // odd provider is left.
        QCOMPARE(column(Model::TitleRole), (QStringList { QStringLiteral("file 1"), QStringLiteral("file 2") }));

        // Clearing: no rows, nothing sent.
        const int before = _server->requests().size();
        // Takes effect before the call returns, so the checks below need no waiting.
        _model->setSearchTerm(QString());
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(!_model->isSearchInProgress());
        QCOMPARE(_server->requests().size(), before);
    }

    void pagingAndErrors()
    {
        TestServer::SearchService &s = _server->search();
        // The orders 1, 2 and 3 put the working provider first, and both failing ones after it.
        s.setProviders(alice, { provider(QStringLiteral("files"), QStringLiteral("Files"), 1), provider(QStringLiteral("broken"), QStringLiteral("Broken"), 2),
                                  provider(QStringLiteral("worse"), QStringLiteral("Worse"), 3) });
        s.setEntries(alice, QStringLiteral("files"), entries(QStringLiteral("f"), 17));
        // 17 entries at 10 a page: the first page is full and leaves 7 for the second.
        s.setPageSize(QStringLiteral("files"), 10);
        // Failures are set per provider, so one search succeeds while two fail with different HTTP
        // statuses.
        s.setFailure(QStringLiteral("broken"), 500);
        s.setFailure(QStringLiteral("worse"), 503);
        QVERIFY(search(QStringLiteral("f")));
        // Two failed providers, two line breaks in the collected text; the second failure does not
        // overwrite the first.
        QCOMPARE(_model->errorString().count(QLatin1Char('\n')), 2);
        QVERIFY(_model->errorString().contains(QStringLiteral("Search has failed for 'f'.")));
        // Ten entries plus the fetch-more row. The failed providers add no rows, and their errors
        // do not cost the results of the third.
        QCOMPARE(_model->rowCount(), 11);
        QCOMPARE(_model->data(_model->index(10), Model::TypeAsStringRole).toString(), QStringLiteral("FetchMoreTrigger"));

        // The next page goes in before the trigger, which then goes: fewer entries than a page.
        QSignalSpy inProgress(_model.get(), &Model::currentFetchMoreInProgressProviderIdChanged);
        // The gate holds the answer back on the server, so the state during the fetch can be
        // checked without racing the reply.
        const int gate = _server->addGate("GET", QStringLiteral("/search/providers/files/search$"));
        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        QCOMPARE(_model->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(_model->isSearchInProgress());
        // Waits until the request has reached the server; only then is the second click sure to
        // fall into a running fetch.
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        // A second click meanwhile does nothing.
        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        _server->releaseGate(gate);
        QTRY_VERIFY(_model->currentFetchMoreInProgressProviderId().isEmpty());
        // Set to files by the first click and cleared at the end. A second fetch would have added
        // changes here and a fifth request below.
        QCOMPARE(inProgress.size(), 2);
        // The cursor from the first page, after its ten entries, is sent back with the request for
        // the next.
        QCOMPARE(searches().last().query.queryItemValue(QStringLiteral("cursor")), QStringLiteral("10"));
        // Three first pages, one per provider, and one further page.
        QCOMPARE(searches().size(), 4);
        // 10 + 7 entries, with the trigger row gone.
        QCOMPARE(_model->rowCount(), 17);
        QCOMPARE(column(Model::TypeAsStringRole).count(QStringLiteral("FetchMoreTrigger")), 0);
        QCOMPARE(_model->data(_model->index(16), Model::TitleRole).toString(), QStringLiteral("f 17"));

        // A new term drops the errors.
        _model->setSearchTerm(QStringLiteral("g"));
        // The errors are gone as soon as the term is set, before the new search has been answered.
        QVERIFY(_model->errorString().isEmpty());
    }

    void aFurtherPageWithoutCursorStopsPaging()
    {
        TestServer::SearchService &s = _server->search();
        s.setProviders(alice, { provider(QStringLiteral("files"), QStringLiteral("Files")) });
        // 30 entries make three pages of 10, so the second page is full and paging would normally
        // go on after it.
        s.setEntries(alice, QStringLiteral("files"), entries(QStringLiteral("f"), 30));
        s.setPageSize(QStringLiteral("files"), 10);
        QVERIFY(search(QStringLiteral("f")));
        QCOMPARE(_model->rowCount(), 11);
        // The server's further page carries no cursor: no page is inserted twice.
        s.setCursorOverride(QStringLiteral("files"), QJsonValue());
        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        // The click raises the in-progress state before it returns, as pagingAndErrors() checks,
        // so this cannot pass before the page has been handled.
        QTRY_VERIFY(!_model->isSearchInProgress());
        // Both pages, 10 + 10, and no trigger: although the second page is full, there is no
        // cursor to ask for a third with.
        QCOMPARE(_model->rowCount(), 20);
        QCOMPARE(column(Model::TypeAsStringRole).count(QStringLiteral("FetchMoreTrigger")), 0);
        const int sent = searches().size();
        // With the trigger row gone, a click for the provider must not send a request.
        _model->fetchMoreTriggerClicked(QStringLiteral("files"));
        QCOMPARE(searches().size(), sent);
        const QStringList titles = column(Model::TitleRole);
        // A set drops duplicates, so 20 different titles among 20 rows prove that the first page
        // was not inserted again.
        QCOMPARE(QSet<QString>(titles.begin(), titles.end()).size(), 20);
    }

    void providerListFailureIsAskedAgain()
    {
        _server->search().setProvidersFailure(500);
        _server->search().setProviders(alice, { provider(QStringLiteral("files"), QStringLiteral("Files")) });
        _model->setSearchTerm(QStringLiteral("x"));
        QTRY_VERIFY(_model->errorString().contains(QStringLiteral("Failed to fetch search providers for 'x'.")));
        // Zero switches the failure off, so the next request for the list succeeds.
        _server->search().setProvidersFailure(0);
        QVERIFY(search(QStringLiteral("xy")));
        // The failed request and the repeated one: a failure is not kept as an empty list of
        // providers.
        QCOMPARE(providerLists().size(), 2);
        // Only xy was searched for; x ended at the failed list, before any provider was asked.
        QCOMPARE(searches().size(), 1);
    }

    // The try-it server offers no provider: the search ends there, and a
    // failed list says why; either way the next term asks again.
    void theProviderListEndsTheSearch_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("error");
        QTest::newRow("no provider") << 0 << QString();
        QTest::newRow("the list fails") << 500 << QStringLiteral("Failed to fetch search providers for 'x'.");
    }
    void theProviderListEndsTheSearch()
    {
        QFETCH(int, failure);
        QFETCH(QString, error);
        // With failure 0 the list request succeeds, but no provider has been set, so the list is
        // empty.
        _server->search().setProvidersFailure(failure);
        QSignalSpy errors(_model.get(), &Model::errorStringChanged);
        // search() needs progress to go up and down again, so even a search without providers must
        // report its end, or a view would wait forever.
        QVERIFY(search(QStringLiteral("x")));
        QCOMPARE(providerLists().size(), 1);
        QVERIFY(searches().isEmpty());
        QCOMPARE(_model->rowCount(), 0);
        if (error.isEmpty()) {
            QVERIFY(_model->errorString().isEmpty());
        } else {
            QVERIFY(_model->errorString().contains(error));
            // Set before the search ends, so the view has the error when it looks.
            QCOMPARE(errors.size(), 1);
        }
        // An empty list is not kept either: the second term asks for it again, hence two list
        // requests.
        QVERIFY(search(QStringLiteral("xy")));
        QCOMPARE(providerLists().size(), 2);
    }

    void aNewTermCutsOffTheProviderList()
    {
        _server->search().setProviders(alice, { provider(QStringLiteral("files"), QStringLiteral("Files")) });
        const int gate = _server->addGate("GET", QStringLiteral("/search/providers$"));
        _model->setSearchTerm(QStringLiteral("x"));
        // The start delay has to pass and the request to arrive before the term is cleared;
        // otherwise there would be no list under way to cut off.
        QTRY_COMPARE(_server->heldRequests(gate), 1);
        QVERIFY(_model->isSearchInProgress());
        QSignalSpy progress(_model.get(), &Model::isSearchInProgressChanged);
        _model->setSearchTerm(QString());
        QVERIFY(!_model->isSearchInProgress());
        // The spy was made while the search was running, so it counts the fall alone.
        QCOMPARE(progress.size(), 1);
        // The late list starts no search, for no term.
        QSignalSpy replies(_alice->account()->networkAccessManager(), &QNetworkAccessManager::finished);
        // The spy is already listening, so wait() catches the end of the held reply. Without that
        // wait, the empty search log below would prove nothing, as the list might not have arrived
        // yet.
        _server->releaseGate(gate);
        QVERIFY(replies.wait());
        QVERIFY(searches().isEmpty());
        QVERIFY(!_model->isSearchInProgress());
    }

    void resultClicks_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened"); // "local:<dir>", a URL, or empty for nothing

        // The folder that holds the file is opened, not the file itself.
        QTest::newRow("file in a sync folder") << "files" << "https://h/f?dir=/Docs&scrollto=a.txt" << "local:Docs";
        QTest::newRow("root of the folder") << "files" << "https://h/f?dir=/&scrollto=a.txt" << "local:";
        // When the directory cannot be opened locally, the original URL goes to the browser
        // unchanged; the next four rows end the same way for other reasons.
        QTest::newRow("no such directory") << "files" << "https://h/f?dir=/Missing&scrollto=a.txt" << "https://h/f?dir=/Missing&scrollto=a.txt";
        QTest::newRow("a file, not a directory") << "files" << "https://h/f?dir=/Docs/a.txt&scrollto=b" << "https://h/f?dir=/Docs/a.txt&scrollto=b";
        QTest::newRow("dot-dot") << "files" << "https://h/f?dir=/Docs/../..&scrollto=a.txt" << "https://h/f?dir=/Docs/../..&scrollto=a.txt";
        QTest::newRow("empty component") << "files" << "https://h/f?dir=/Docs//&scrollto=a.txt" << "https://h/f?dir=/Docs//&scrollto=a.txt";
        QTest::newRow("dot-dot in scrollto") << "files" << "https://h/f?dir=/Docs&scrollto=../a.txt" << "https://h/f?dir=/Docs&scrollto=../a.txt";
        // Docs exists in the sync folder, but dir and scrollto only count as a path for the files
        // provider.
        QTest::newRow("not a file provider") << "mail" << "https://h/m?dir=/Docs&scrollto=a.txt" << "https://h/m?dir=/Docs&scrollto=a.txt";
        QTest::newRow("no http(s)") << "mail" << "file:///etc/passwd" << "";
        // The path matches no local directory, and without a scheme the URL cannot go to the
        // browser, so nothing opens.
        QTest::newRow("no scheme, no folder") << "files" << "/f?dir=/Missing&scrollto=a" << "";
    }
    void resultClicks()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, url);
        QFETCH(QString, opened);
        Folder *folder = addFolder(_alice, QStringLiteral("s"));
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("Docs")));
        // Makes Docs/a.txt a real file, so the row that names it as dir is turned down for being a
        // file and not for being missing.
        QVERIFY(FolderTest::writeFile(folder->path() + QStringLiteral("Docs/a.txt"), "a"));
        OpenedUrls urls;
        _model->resultClicked(providerId, QUrl(url));
        QList<QUrl> expected;
        // mid(6) cuts off the "local:" marker: "local:Docs" gives Docs, and "local:" alone gives
        // the sync folder itself.
        if (opened.startsWith(QLatin1String("local:")))
            expected.append(QUrl::fromLocalFile(folder->path() + opened.mid(6)));
        else if (!opened.isEmpty())
            expected.append(QUrl(opened));
        QCOMPARE(urls.urls.size(), expected.size());
        // Both sides are cleaned because the sync folder's path ends in a slash, which the opened
        // URL may lack.
        if (!expected.isEmpty())
            QCOMPARE(QDir::cleanPath(urls.urls.first().toString()), QDir::cleanPath(expected.first().toString()));
    }

    // A hit names a server path; one that leaves the sync folder, on the
    // server or through a link on the disk, opens nothing local.
    void resultsLeavingTheFolderOpenNothingLocal_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("scrollTo");
        QTest::addColumn<QString>("local"); // in the folder; null: the browser opens

        QTest::newRow("inside") << "/Remote/Docs" << "a.txt" << "Docs";
        // Empty but not null, so the sync folder itself is expected to open; a null string would
        // mean the browser.
        QTest::newRow("the folder itself") << "/Remote" << "Docs" << "";
        QTest::newRow("the folder's parent") << "/Remote/.." << "outside" << QString();
        QTest::newRow("beside the folder") << "/Remote/../outside" << "x.txt" << QString();
        QTest::newRow("absolute, doubled slash") << "//Remote/../../outside" << "x.txt" << QString();
        QTest::newRow("back out through scrollto") << "/Remote" << "../outside/x.txt" << QString();
        // Docs exists in the local folder, but on the server that one is /Remote/Docs; /Docs lies
        // outside the synced part.
        QTest::newRow("not under the remote path") << "/Docs" << "a.txt" << QString();
        // Paths must be compared by component. Cutting the characters /Remote off /RemoteDocs
        // would leave Docs, which does exist in the folder.
        QTest::newRow("a sibling with the folder's name as prefix") << "/RemoteDocs" << "a.txt" << QString();
        // The path has no dot-dot and looks as if it were inside; only resolving the link shows
        // that it leads out.
        QTest::newRow("a link out of the folder") << "/Remote/link" << "x.txt" << QString();
    }

    void resultsLeavingTheFolderOpenNothingLocal()
    {
        QFETCH(QString, dir);
        QFETCH(QString, scrollTo);
        QFETCH(QString, local);
        Folder *folder = addFolder(_alice, QStringLiteral("r"), QStringLiteral("/Remote"));
        QVERIFY(folder);
        QVERIFY(FolderTest::writeFile(folder->path() + QStringLiteral("Docs/a.txt"), "a"));
        const QString outside = QDir::cleanPath(folder->path() + QStringLiteral("../outside"));
        // The targets outside really exist, so a row cannot pass merely because there was nothing
        // to open.
        QVERIFY(FolderTest::writeFile(outside + QStringLiteral("/x.txt"), "x"));
        QVERIFY(FolderTest::writeFile(QDir::cleanPath(folder->path() + QStringLiteral("../RemoteDocs/a.txt")), "a"));
        // QFile::link() does not overwrite, so a link left by an earlier row would make it fail.
        QFile::remove(folder->path() + QStringLiteral("link"));
        QVERIFY(QFile::link(outside, folder->path() + QStringLiteral("link")));

        QUrl url(QStringLiteral("https://h/f"));
        QUrlQuery query;
        // Encoded by hand, since QUrlQuery takes its items as already percent-encoded.
        query.addQueryItem(QStringLiteral("dir"), QString::fromLatin1(QUrl::toPercentEncoding(dir)));
        query.addQueryItem(QStringLiteral("scrollto"), QString::fromLatin1(QUrl::toPercentEncoding(scrollTo)));
        url.setQuery(query);
        OpenedUrls urls;
        _model->resultClicked(QStringLiteral("files"), url);
        // Every row opens exactly one thing, either the local folder or the URL in the browser.
        QCOMPARE(urls.urls.size(), 1);
        const QUrl expected = local.isNull() ? url : QUrl::fromLocalFile(QDir::cleanPath(folder->path() + local));
        QCOMPARE(QDir::cleanPath(urls.urls.first().toString()), QDir::cleanPath(expected.toString()));
    }

    void entryMapping_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("icons");

        // Has a port and a subpath on purpose: a path such as /t.png resolves against the host,
        // which keeps :8443 and drops /sub/.
        const QString account = QStringLiteral("https://cloud.example:8443/sub/");
        QTest::newRow("icon name with a black file") << "" << "icon-folder" << account << ":/client/theme/black/folder.svg";
        QTest::newRow("icon name with a plain file") << "" << "icon-search" << account << ":/client/theme/search.svg";
        // No image is called somemail-x, but the name contains mail, which is enough for the email
        // image.
        QTest::newRow("icon name, keyword mail") << "" << "icon-somemail-x" << account << ":/client/theme/black/email.svg";
        QTest::newRow("icon name, no keyword") << "" << "icon-nothing" << account << ":/client/theme/change.svg";
        QTest::newRow("other text") << "" << "weird" << account << ":/client/theme/change.svg";
        QTest::newRow("icon URL") << "" << "https://x.example/i.png" << account << "https://x.example/i.png";
        QTest::newRow("thumbnail path with query") << "/core/preview?fileId=1&x=32" << "" << account << "https://cloud.example:8443/core/preview?fileId=1&x=32";
        // An empty query is dropped from a thumbnail, while the icon in the next row keeps its
        // bare question mark.
        QTest::newRow("thumbnail bare question mark") << "/core/preview?" << "" << account << "https://cloud.example:8443/core/preview";
        QTest::newRow("icon bare question mark") << "" << "/core/icon?" << account << "https://cloud.example:8443/core/icon?";
        // Thumbnail first, then the icon, joined by a semicolon.
        QTest::newRow("both") << "/t.png" << "icon-folder" << account << "https://cloud.example:8443/t.png;:/client/theme/black/folder.svg";
        QTest::newRow("neither") << "" << "" << account << "";
        // Without an account URL the icon name is passed on unmapped, and the semicolon stays
        // although the thumbnail before it is empty. With neither given, the next row expects no
        // semicolon.
        QTest::newRow("no account") << "" << "icon-folder" << "" << ";icon-folder";
        QTest::newRow("no account, neither") << "" << "" << "" << "";
    }
    void entryMapping()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, account);
        QFETCH(QString, icons);
        const QVariantMap entry { { QStringLiteral("title"), QStringLiteral("T") }, { QStringLiteral("subline"), QStringLiteral("S") },
            { QStringLiteral("resourceUrl"), QStringLiteral("https://h/r") }, { QStringLiteral("thumbnailUrl"), thumbnail },
            { QStringLiteral("icon"), icon }, { QStringLiteral("rounded"), true } };
        // Static and given all it needs, so the mapping is checked without a search. The 3 is the
        // provider's order, which each row carries for sorting the blocks.
        const UnifiedSearchResult row = UnifiedSearchResult::fromEntry(entry, QStringLiteral("p"), QStringLiteral("P"), 3, QUrl(account));
        QCOMPARE(row._icons, icons);
        QCOMPARE(row._title, QStringLiteral("T"));
        QCOMPARE(row._subline, QStringLiteral("S"));
        QCOMPARE(row._resourceUrl, QUrl(QStringLiteral("https://h/r")));
        QVERIFY(row._isRounded);
        QCOMPARE(row._order, 3);
        QCOMPARE(row._type, UnifiedSearchResult::Default);
    }

    void placeholdersAndTypes_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("files") << "files" << "qrc:///client/theme/black/edit.svg";
        // Keywords are found regardless of case.
        QTest::newRow("chat, mixed case") << "ParLance-x" << "qrc:///client/theme/black/wizard-parlance.svg";
        // The id contains both message and file; the chat image wins, so the order in which
        // keywords are tried matters.
        QTest::newRow("message before file") << "message-file" << "qrc:///client/theme/black/wizard-parlance.svg";
        QTest::newRow("comments") << "comments" << "qrc:///client/theme/black/comment.svg";
        QTest::newRow("other") << "deck" << "qrc:///client/theme/change.svg";
    }
    void placeholdersAndTypes()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, placeholder);
        QCOMPARE(UnifiedSearchResult::placeholderFor(providerId), placeholder);
        // Dropping the three letters qrc turns the URL into a :/ resource path that QFile can look
        // up, which proves that the image is built in.
        QVERIFY(QFile::exists(placeholder.mid(3)));
        QCOMPARE(UnifiedSearchResult::typeAsString(0), QStringLiteral("Default"));
        QCOMPARE(UnifiedSearchResult::typeAsString(1), QStringLiteral("FetchMoreTrigger"));
        // A value outside the enum gives an empty string rather than one of the two names.
        QCOMPARE(UnifiedSearchResult::typeAsString(2), QString());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc code has to be included after it.
QTEST_MAIN(TestUnifiedSearch)
#include "testunifiedsearch.moc"
