/*
 * Builds the account and the engine that a scenario syncs with. account() asks the server for its
 * capabilities and status and fills them in before handing the account out; journalPath() and
 * engine() then work from that account. The journal is passed in as a plain pointer and stays the
 * caller's, who has to keep it alive as long as the engine.
 */
#include "scenarios/enginesetup.h"

#include "fixtures/netjobfixture.h"
#include "network/jobs/checkserverjob.h"
#include "network/jobs/jsonapijob.h"
#include "treelay/excludedfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace Scenarios {

using namespace FHC;

AccountPtr EngineSetUp::account(const QUrl &url, const QString &user, const QString &password, QString *error)
{
    auto account = Account::create();
    account->setUrl(url);
    account->setDavUser(user);
    account->setCredentials(new NetJobTest::TestCredentials(user, password));

    auto *capabilitiesJob = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/capabilities"));
    // The spy is attached before the job starts, so an early answer is not missed.
    QSignalSpy capabilities(capabilitiesJob, &JsonApiJob::jsonReceived);
    capabilitiesJob->start();
    auto *statusJob = new CheckServerJob(account);
    QSignalSpy status(statusJob, &CheckServerJob::instanceFound);
    statusJob->start();
    // Both jobs are already under way here, so the second wait only covers what is left of its
    // answer.
    if (!NetJobTest::waitFor(capabilities) || !NetJobTest::waitFor(status)) {
        *error = QStringLiteral("the server's capabilities or status did not come");
        return {};
    }
    // A missing key or an answer that is no JSON yields an empty object at each step, so a bad
    // reply ends up at the check below instead of failing here.
    const QJsonObject data = capabilities.first().first().toJsonDocument().object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    // The client program's connection check fails here too: a fresh account
    // never syncs on default capabilities.
    if (!data.value(QStringLiteral("capabilities")).isObject()) {
        *error = QStringLiteral("the server's capabilities could not be read");
        return {};
    }
    account->setCapabilities(data.value(QStringLiteral("capabilities")).toObject().toVariantMap());
    account->setServerVersion(status.first().at(1).toJsonObject().value(QStringLiteral("version")).toString());
    return account;
}

QString EngineSetUp::journalPath(const QString &localRoot, const AccountPtr &account)
{
    // The remote folder is "/" here and in engine(); the two have to stay the same for the name to
    // fit the engine's folder.
    return localRoot + SyncJournalDb::makeDbName(localRoot, account->url(), QStringLiteral("/"), account->davUser());
}

std::unique_ptr<SyncEngine> EngineSetUp::engine(const AccountPtr &account, const QString &localRoot, SyncJournalDb *journal,
    std::function<bool()> diskFull)
{
    auto engine = std::make_unique<SyncEngine>(account, localRoot, QStringLiteral("/"), journal);
    SyncOptions options;
    options._parallelNetworkJobs = 1; // a fixed order of requests, so that a seed replays
    engine->setSyncOptions(options);
    // The default list, as a folder sets it up.
    engine->excludedFiles().addExcludeFilePath(QStringLiteral(QUAYSTONE_SOURCE_DIR "/sync-exclude.lst"));
    engine->excludedFiles().reloadExcludeFiles();
    // The callback is asked at each probe, so its answer may change during a run. The first probe
    // reports 1024 bytes or 1 TiB, which lie on either side of the 50 MiB the second one gives.
    engine->setDiskSpaceProbes([diskFull](const QString &) -> qint64 { return diskFull() ? 1024 : qint64(1) << 40; },
        []() -> qint64 { return 50 * 1024 * 1024; });
    // The operation log removed everything on purpose: the user agrees.
    QObject::connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, engine.get(),
        [](SyncFileItem::Direction, std::function<void(bool)> answer) { answer(false); });
    return engine;
}

} // namespace Scenarios
