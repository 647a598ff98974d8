/*
 * Drives a sync engine against a test server in rounds drawn from a seed. run() calls setUp()
 * once, then playRound() applies operations, adds faults, does a first run here or in a child
 * process, clears the faults and repeats plain runs until one has nothing to do; checkRound() then
 * hands the state to the oracle. Operations, faults and kills take their indices from one counter,
 * _nextIndex, so that the config can drop single ones. Failures gather in _result, and the first
 * round that adds one is the last.
 */
#include "scenarios/scenariorunner.h"

#include "scenarios/childrun.h"
#include "scenarios/enginesetup.h"
#include "scenarios/scenariooracle.h"

#include "config/filesystem.h"
#include "engine/syncfileitem.h"
#include "fixtures/testfiles.h"
#include "network/abstractnetworkjob.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

namespace Scenarios {

using namespace FHC;
using FHC::TestServer::Fault;

namespace {

const QString user = QStringLiteral("alice");
const QString password = QStringLiteral("pw");
// Must stay longer than shortTimeoutSeconds: at 2500 ms against 1 s the client gives up before the
// delayed answer comes.
constexpr int slowAnswerMs = 2500;
constexpr int shortTimeoutSeconds = 1;
constexpr int runTimeoutMs = 60000;
constexpr int smallQuota = 1024;
// A killed run dies after one of this many requests, counted from the
// child's first; its set-up takes the first two.
constexpr int firstKillRequest = 3;
constexpr int killRequestSpread = 24;
// The newer shapes and faults draw from a stream of their own, so that the
// first stream's draws stay as they were; but whatever they add changes all
// that follows (the trees, the operation indices). The seeds below this were
// found before they existed and play without them, as they were found.
constexpr std::uint64_t firstSeedWithNewerShapes = 100000;
constexpr std::uint64_t shapesStream = 0x9e3779b97f4a7c15;
// Lies outside the 0 to 10 that addFaults() draws from the first stream, so this kind can come up
// only through the second one.
constexpr int shortGetFault = 11;
constexpr double shortGetShare = 1.0 / 12;
constexpr int shortGetBytes = 32;

// Wants a leading dot in the last path component and a hexadecimal ending after ".~":
// "sub/.a.txt.~1f" matches, while "a.txt.~1f" and ".a.txt.~1g" do not.
bool isTemporaryName(const QString &path)
{
    static const QRegularExpression temporary(QStringLiteral("(^|/)\\.[^/]+\\.~[0-9a-f]+$"));
    return temporary.match(path).hasMatch();
}

} // namespace

// The generator is handed _random and a pointer to _shapes, so both must stay declared before it
// in the class. Seed 99999 gives it a null pointer and thus the old shapes alone; seed 100000 is
// the first to give it the second stream.
ScenarioRunner::ScenarioRunner(const ScenarioConfig &config)
    : _config(config)
    , _random(config.seed)
    , _shapes(config.seed ^ shapesStream)
    , _newerShapes(config.seed >= firstSeedWithNewerShapes)
    , _generator(_random, config.mix, _newerShapes ? &_shapes : nullptr)
{
    _result.seed = config.seed;
    _result.dropped = config.dropped;
    _result.runBound = config.runBound;
    // The time-out is static, shared by the whole process, so its value is kept here for
    // clearFaults() and the destructor to put back.
    _normalTimeout = AbstractNetworkJob::httpTimeout();
}

// The engine goes before the journal is closed, because it works on a raw pointer to it. There is
// no journal if setUp() failed before openEngine().
ScenarioRunner::~ScenarioRunner()
{
    AbstractNetworkJob::setHttpTimeout(_normalTimeout);
    _engine.reset();
    if (_journal)
        _journal->close();
}

// On failure the reason is in _result.failures and the members made further down are not set, so
// no round may be played after it.
bool ScenarioRunner::setUp()
{
    if (!_server.start()) {
        _result.failures.append(QStringLiteral("the test server did not start: ") + _server.errorString());
        return false;
    }
    _server.addUser(user, password);
    // Half the scenarios run against a server that takes conflict copies; on
    // the other half they stay on the local side alone.
    _uploadConflictCopies = _random.chance(0.5);
    _server.mergeCapabilities(QJsonObject { { QStringLiteral("uploadConflictFiles"), _uploadConflictCopies } });
    _result.log.append(QStringLiteral("the server %1 conflict copies").arg(_uploadConflictCopies ? QStringLiteral("takes") : QStringLiteral("refuses")));
    // Read before any fault can lower it, as clearFaults() goes back to this value.
    _normalQuota = _server.quota(user);
    QString error;
    _account = EngineSetUp::account(_server.url(), user, password, &error);
    if (!_account) {
        _result.failures.append(error);
        return false;
    }

    _localRoot = _sandbox.filePath(QStringLiteral("sync")) + QLatin1Char('/');
    _outside = _sandbox.filePath(QStringLiteral("beside"));
    QDir().mkpath(_localRoot);
    QDir().mkpath(_outside);
    writeFile(_outside + QStringLiteral("/neighbour.txt"), "not part of the sync");
    // Taken after the neighbour file is written, so that the file belongs to the state that
    // checkRound() later compares with.
    _outsideBefore = TreeSnapshot::fingerprint(_outside);

    _journalPath = EngineSetUp::journalPath(_localRoot, _account);
    openEngine();
    _applier = std::make_unique<OpApplier>(_server, user, _localRoot);
    return true;
}

// The engine gets a raw pointer to the journal, which therefore has to be made first and outlive
// it. The callback reads _diskFull at each call, so a fault can switch it on or off without a new
// engine.
void ScenarioRunner::openEngine()
{
    _journal = std::make_unique<SyncJournalDb>(_journalPath);
    _engine = EngineSetUp::engine(_account, _localRoot, _journal.get(), [this] { return _diskFull; });
}

// Nothing of this process may hold the journal while another engine runs on it.
void ScenarioRunner::closeEngine()
{
    _engine.reset();
    _journal->close();
    _journal.reset();
}

// Paths are relative to the sync root. Names at the top that start with ".sync_" and contain ".db"
// are left out, which covers suffixed ones such as ".db-wal" too. Excluded files are matched by
// their exact path, so a copy under another name still shows.
bool ScenarioRunner::leftOut(const QString &path, bool temporaryToo) const
{
    if ((path.startsWith(QLatin1String(".sync_")) && path.contains(QLatin1String(".db"))))
        return true;
    for (const Op &op : _excluded) {
        if (op.path == path)
            return true;
    }
    return temporaryToo && isTemporaryName(path);
}

// With forGenerator set, temporary files are hidden, so that no operation is made on one. The
// oracle gets the tree with them, and so can see one that was left behind.
TreeSnapshot ScenarioRunner::localTree(bool forGenerator) const
{
    return TreeSnapshot::ofLocal(_localRoot, [this, forGenerator](const QString &path) { return leftOut(path, forGenerator); });
}

TreeSnapshot ScenarioRunner::serverTree(bool forGenerator)
{
    return TreeSnapshot::ofServer(_server, user, [this, forGenerator](const QString &path) { return leftOut(path, forGenerator); });
}

// Takes the operations by value because it fills in index, round, moment and outcome before it
// stores them in the result.
void ScenarioRunner::applyOps(QVector<Op> ops, Moment moment, int round)
{
    for (Op &op : ops) {
        // A dropped operation uses up its index as well: if 3 is dropped, the next one is still 4,
        // and the other indices in the dropped set keep their meaning.
        op.index = _nextIndex++;
        op.round = round;
        op.moment = moment;
        if (dropped(op.index)) {
            op.outcome = QStringLiteral("dropped");
        } else {
            // The run count tells the applier when the operation took place: before the first run
            // it is 0, during that run already 1.
            _applier->apply(op, _runsStarted, _ledger);
            // Only an operation that was really applied while a run was going on disturbs the
            // round; those made before the run are its normal work.
            _disturbed = _disturbed || moment != Moment::BeforeRun;
        }
        _result.log.append(describe(op));
        _result.ops.append(op);
    }
}

// Counts successful draws from the generator, not operations, as one draw may return several.
// Draws that return nothing are tried again up to a limit, so a count of 6 ends after 24 attempts
// even if too few were made.
void ScenarioRunner::generateAndApply(int count, Moment moment, int round)
{
    int made = 0;
    for (int attempt = 0; made < count && attempt < count * 4; ++attempt) {
        // Both trees are read anew for each draw, so that the generator sees what the operations
        // before it have changed.
        const QVector<Op> ops = _generator.next(localTree(true), serverTree(true));
        if (ops.isEmpty())
            continue;
        applyOps(ops, moment, round);
        ++made;
    }
}

// Adds one or two faults in about half the rounds. Whatever is drawn is logged, and a dropped one
// takes its index and its draws before it is skipped, so the faults after it do not shift.
void ScenarioRunner::addFaults(int round)
{
    if (!_random.chance(0.5))
        return;
    static const QVector<QByteArray> methods { "GET", "PROPFIND", "MOVE", "DELETE", "MKCOL", "PUT", "POST" };
    static const QVector<QByteArray> uploads { "PUT", "POST" }; // POST: bulk uploads
    const int count = 1 + _random.below(2);
    for (int i = 0; i < count; ++i) {
        const int index = _nextIndex++;
        // Method, upload and times are drawn for every kind, even one that has no use for them, so
        // that the kind does not change how many of these draws are made.
        const QByteArray method = _random.pick(methods);
        const QByteArray upload = _random.pick(uploads);
        int kind = _random.below(11);
        const int times = 1 + _random.below(3);
        // For older seeds the test stops at _newerShapes, and the second stream is not touched.
        // For newer ones the kind already drawn is replaced, which leaves the first stream where
        // it was.
        if (_newerShapes && _shapes.chance(shortGetShare))
            kind = shortGetFault;
        Fault fault;
        QString text;
        QString unreadable;
        bool onServer = true;
        switch (kind) {
        case 0: {
            const int status = _random.pick(QVector<int> { 500, 502, 503, 507 });
            fault = Fault::respond(method, QStringLiteral(".*"), status);
            text = QStringLiteral("%1 answers %2").arg(QString::fromLatin1(method)).arg(status);
            break;
        }
        case 1:
            fault = Fault::closeConnection(method, QStringLiteral(".*"));
            text = QStringLiteral("%1 connections dropped").arg(QString::fromLatin1(method));
            break;
        case 2:
            fault = Fault::delay(method, QStringLiteral(".*"), slowAnswerMs);
            text = QStringLiteral("%1 answers after the time-out").arg(QString::fromLatin1(method));
            break;
        case 3:
            fault = Fault::respond(method, QStringLiteral(".*"), 412);
            text = QStringLiteral("%1 fails its precondition").arg(QString::fromLatin1(method));
            break;
        case 4:
            // Names GET itself instead of the drawn method, since the fault cuts the body of a
            // download.
            fault = Fault::closeMidBody("GET", QStringLiteral(".*"), 3);
            text = QStringLiteral("GET cut off after 3 body bytes");
            break;
        // Kinds with onServer off have no Fault to register; their effect is switched on further
        // down, through a member, the quota or the file's mode.
        case 5:
            onServer = false;
            text = QStringLiteral("local disk full for downloads");
            break;
        case 6:
            fault = Fault::closeMidRequestBody(upload, QStringLiteral(".*"), 3);
            text = QStringLiteral("%1 cut off after 3 request body bytes").arg(QString::fromLatin1(upload));
            break;
        case 7:
            fault = Fault::answerMidRequestBody(upload, QStringLiteral(".*"), 507, 3);
            text = QStringLiteral("%1 refused for quota after 3 request body bytes").arg(QString::fromLatin1(upload));
            break;
        case 8:
            onServer = false;
            text = QStringLiteral("a quota of %1 bytes").arg(smallQuota);
            break;
        case 9:
            onServer = false;
            text = QStringLiteral("a local file changed during its upload");
            break;
        // The length also comes from the second stream, so that the first one does not move. It is
        // below 32, and 0 gives an empty body.
        case shortGetFault: {
            // Status and headers as for the whole file; the Content-Length fits the short body.
            const int bytes = _shapes.below(shortGetBytes);
            fault = Fault::truncateBody("GET", QStringLiteral(".*"), bytes);
            text = QStringLiteral("GET answers with its body cut to %1 bytes").arg(bytes);
            break;
        }
        // Kind 10 lands here, as the other kinds have cases of their own. The candidate is chosen
        // even when the file modes cannot be obeyed, so that the draws do not depend on the
        // machine.
        default:
            onServer = false;
            unreadable = unreadableCandidate(round);
            text = unreadable.isEmpty() ? QStringLiteral("no local file to make unreadable") : QStringLiteral("local file \"%1\" unreadable").arg(unreadable);
            if (!ChildRun::canObeyFileModes())
                text += QStringLiteral(", left out: root reads it anyway and there is no setpriv");
            break;
        }
        // A fault that does not sit on the server is logged with 0 times, because it lasts until
        // clearFaults() or the end of the run and is not counted by requests.
        fault.times = onServer ? times : 0;
        const bool off = dropped(index);
        _result.log.append(QStringLiteral("#%1 r%2 fault: %3 (%4 times)%5").arg(index).arg(round).arg(text).arg(fault.times).arg(off ? QStringLiteral(": dropped") : QString()));
        // Skipped only after the draws and the log line, so a replay shows the dropped fault in
        // its place.
        if (off)
            continue;
        // Also set when the fault found nothing to act on, such as no local file to make
        // unreadable. The round then only does without the check that an undisturbed first run
        // succeeds.
        _disturbed = true;
        if (kind == 5)
            _diskFull = true;
        else if (kind == 8)
            _server.setQuota(user, smallQuota);
        else if (kind == 9)
            _changeDuringUpload = true;
        else if (kind == 10 && !unreadable.isEmpty() && ChildRun::canObeyFileModes() && _unreadable.isEmpty()) {
            // One unreadable file at a time. The name being set makes playRound() choose a child
            // run and tells restoreReadable() that there is something to undo.
            _unreadable = unreadable;
            QFile::setPermissions(_localRoot + unreadable, QFileDevice::Permissions());
        }
        // The delay alone would only slow the run down; with the time-out cut to 1 s, the answer
        // after 2.5 s comes too late.
        if (kind == 2)
            AbstractNetworkJob::setHttpTimeout(shortTimeoutSeconds);
        if (onServer)
            _server.addFault(fault);
    }
}

// Returns the number of requests after which the child is to be killed, or 0 for no kill. An index
// is used up only if a kill was drawn, dropped or not.
int ScenarioRunner::addKill(int round)
{
    if (!_random.chance(0.2))
        return 0;
    const int index = _nextIndex++;
    // Gives 3 to 26: a draw of 0 makes 3 + 0, the highest draw of 23 makes 3 + 23.
    const int after = firstKillRequest + _random.below(killRequestSpread);
    const bool off = dropped(index);
    _result.log.append(QStringLiteral("#%1 r%2 fault: the engine killed after request %3 of its run%4").arg(index).arg(round).arg(after).arg(off ? QStringLiteral(": dropped") : QString()));
    _disturbed = _disturbed || !off;
    return off ? 0 : after;
}

// Preferably a file this round wrote locally, which the run then has to read for its upload.
QString ScenarioRunner::unreadableCandidate(int round)
{
    QVector<QString> written;
    for (const Op &op : qAsConst(_result.ops)) {
        const bool writes = op.kind == OpKind::CreateFile || op.kind == OpKind::ChangeContent || op.kind == OpKind::ChangeContentSameSize
            || op.kind == OpKind::ReplaceFolderByFile;
        // Takes only writes that took effect and whose file is still there, as a later operation
        // may have moved or deleted it. A path is listed once, so a file written twice is no more
        // likely to be picked.
        if (op.round == round && op.side == Side::Local && writes && op.outcome == QLatin1String("done") && QFileInfo(_localRoot + op.path).isFile()
            && !written.contains(op.path))
            written.append(op.path);
    }
    // Without such a write any path the local tree offers will do. If that is empty too, the
    // result is an empty string and nothing is drawn.
    if (written.isEmpty())
        written = localTree(true).paths(false).toVector();
    return written.isEmpty() ? QString() : _random.pick(written);
}

// The engine may have moved the file (a conflict copy, say), so every file
// without any mode bit gets its mode back.
void ScenarioRunner::restoreReadable()
{
    // Reads and clears the name in one step, so the folder is walked only in a round that did take
    // a file's mode away.
    if (std::exchange(_unreadable, QString()).isEmpty())
        return;
    QDirIterator it(_localRoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFile::permissions(file) == QFileDevice::Permissions())
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                    | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
}

// Undoes what addFaults() set, between the first run and the quiet ones. It needs an open journal,
// which runInChild() provides by reopening the engine before it returns.
void ScenarioRunner::clearFaults()
{
    restoreReadable();
    _server.clearFaults();
    _server.setQuota(user, _normalQuota);
    _diskFull = false;
    _changeDuringUpload = false;
    AbstractNetworkJob::setHttpTimeout(_normalTimeout);
    // The retry back-off of items that failed under the faults has run out.
    _journal->wipeErrorBlacklist();
}

// Does one run in this process and waits for it. The handlers below hold references to local
// variables, so they are tied to the context object, whose end disconnects them before a later run
// can call them.
ScenarioRunner::RunOutcome ScenarioRunner::runOnce(int round, bool withMidRunOps)
{
    RunOutcome outcome;
    QStringList downloads;
    QStringList uploads; // files the run is to upload and has not finished
    QEventLoop loop;
    QObject context;
    // Discovery is over here and nothing has been transferred yet. The upload list is filled
    // first, from what the engine planned, and only then do the pending operations change the
    // files behind its back.
    QObject::connect(_engine.get(), &SyncEngine::aboutToPropagate, &context, [&](SyncFileItemVector &items) {
        for (const SyncFileItemPtr &item : items) {
            if (item->_direction == SyncFileItem::Up && item->_type == ItemTypeFile && item->_instruction != TREELAY_INSTRUCTION_REMOVE)
                uploads.append(item->destination());
        }
        if (withMidRunOps && _pendingBeforePropagation > 0)
            generateAndApply(std::exchange(_pendingBeforePropagation, 0), Moment::BeforePropagation, round);
    });
    // An item leaves the upload list however it ended, so the first entry left is one still under
    // way or waiting. Files that came down are kept as places for plant().
    QObject::connect(_engine.get(), &SyncEngine::itemCompleted, &context, [&](const SyncFileItemPtr &item) {
        uploads.removeAll(item->destination());
        if (item->_status == SyncFileItem::Success && item->_direction == SyncFileItem::Down && item->_type == ItemTypeFile
            && item->_instruction != TREELAY_INSTRUCTION_REMOVE)
            downloads.append(item->destination());
        // Excluded files, and conflict copies the server does not take, are
        // reported in every run; they are no work.
        if (item->_status == SyncFileItem::FileIgnored
            || (item->_status == SyncFileItem::Conflict && item->_instruction == TREELAY_INSTRUCTION_IGNORE))
            return;
        // An item that failed counts as work as well, so a run with errors among its items cannot
        // pass for the quiet one.
        outcome.didWork = true;
        if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus)
            outcome.errors.append(item->destination() + QStringLiteral(": ") + item->_errorString);
    });
    QObject::connect(_engine.get(), &SyncEngine::syncError, &context, [&](const QString &message) { outcome.errors.append(message); });
    QObject::connect(_engine.get(), &SyncEngine::finished, &context, [&](bool success) {
        outcome.finished = true;
        outcome.success = success;
        loop.quit();
    });

    // Zero stands for no gate. The gate holds GET requests, so that the operations fall into a
    // download that has begun but has no answer yet.
    int gate = 0;
    if (withMidRunOps && _pendingDuringTransfer > 0) {
        gate = _server.addGate("GET", QStringLiteral(".*"));
        QObject::connect(&_server, &TestServer::Server::requestHeld, &context, [&, gate](int id) {
            if (id != gate || _pendingDuringTransfer == 0)
                return;
            // The count is set to 0 before the operations are made, so further requests held at
            // this gate return early and do not apply them again.
            generateAndApply(std::exchange(_pendingDuringTransfer, 0), Moment::DuringTransfer, round);
            // The release waits for the event loop, so that it does not happen inside the handler
            // of the request that is being held.
            QTimer::singleShot(0, &context, [&, gate] { _server.releaseGate(gate); });
        });
    }

    // Bulk uploads (POST) carry several files: the one changed is then the
    // first upload not yet finished, as it is for a chunk of a large one.
    QVector<int> uploadGates;
    if (withMidRunOps && _changeDuringUpload) {
        uploadGates = { _server.addGate("PUT", QStringLiteral(".*")), _server.addGate("POST", QStringLiteral(".*")) };
        QObject::connect(&_server, &TestServer::Server::requestHeld, &context, [&](int id, const QByteArray &, const QString &path) {
            if (!uploadGates.contains(id))
                return;
            // Several uploads can be held at once; the flag is still set only as long as no file
            // has been changed for one of them.
            if (_changeDuringUpload)
                changeDuringUpload(path, uploads, round);
            QTimer::singleShot(0, &context, [&, id] {
                // If this request led to no file, it alone goes on and the gates stay for the next
                // upload to try. Once a file was changed, both gates open for good.
                if (_changeDuringUpload) {
                    _server.releaseOne(id);
                    return;
                }
                for (int gate : qAsConst(uploadGates))
                    _server.releaseGate(gate);
            });
        });
    }

    // The loop is the timer's receiver, so a run that ends earlier takes the pending time-out with
    // it. After a time-out outcome.finished is still false, which the callers report as a failure.
    QTimer::singleShot(runTimeoutMs, &loop, &QEventLoop::quit);
    ++_runsStarted;
    _engine->startSync();
    // If the engine finished within startSync(), quit() has been called already and would not stop
    // a loop started now; it would sit until the time-out.
    if (!outcome.finished)
        loop.exec();
    if (gate) {
        // Without a download to hold, the operations meant for it lapse here. The gates are opened
        // in any case, so that no request of a later run gets stuck at them.
        _pendingDuringTransfer = 0;
        _server.releaseGate(gate);
    }
    for (int uploadGate : qAsConst(uploadGates))
        _server.releaseGate(uploadGate);
    _changeDuringUpload = false;
    _result.log.append(QStringLiteral("   run %1: %2%3%4")
                           .arg(_runsStarted)
                           .arg(!outcome.finished ? QStringLiteral("did not finish") : outcome.success ? QStringLiteral("success") : QStringLiteral("failed"))
                           .arg(outcome.didWork ? QString() : QStringLiteral(", nothing to do"))
                           .arg(outcome.errors.isEmpty() ? QString() : QStringLiteral(" (") + outcome.errors.join(QStringLiteral("; ")) + QLatin1Char(')')));
    // Journal faults come back after every run, as a propagator that writes
    // them would; the engine's discovery may mend a single one. A wrong time
    // set after every run is a propagator that never settles a file: one
    // wrong time alone is only a local change that the next run uploads.
    const bool everyRun = _config.planted == PlantedFault::WrongFileId || _config.planted == PlantedFault::StaleJournalRow
        || _config.planted == PlantedFault::WrongModificationTime;
    // Most faults are planted once. Those set after every run go back to the same file once there
    // is one, so the quiet runs keep meeting the fault and the oracle looks at a state that has
    // it.
    if (outcome.finished && _config.planted != PlantedFault::None && (!_planted || everyRun))
        plant(everyRun && !_plantedAt.isEmpty() ? QStringList { _plantedAt } : downloads);
    return outcome;
}

// A PUT to the file itself names it; a bulk POST or a chunk does not, and
// then the run's first unfinished upload is taken.
void ScenarioRunner::changeDuringUpload(const QString &path, const QStringList &uploads, int round)
{
    const QString prefix = _server.davUrl(user).path();
    QString file = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    if (file.isEmpty() && !uploads.isEmpty())
        file = uploads.first();
    // The flag stays set when there is no such local file, so the next held upload gets its turn.
    if (file.isEmpty() || !QFileInfo(_localRoot + file).isFile())
        return;
    // Cleared first, as the caller takes it for the sign that the change is made and the gates may
    // open. That holds for a dropped operation too, which changes no file.
    _changeDuringUpload = false;
    applyOps({ _generator.changeOf(Side::Local, file) }, Moment::DuringTransfer, round);
}

// Does the round's first run in another process, which can be killed or refused a file. The server
// stays in this one. A killAfter of 0 comes from a round that needs the child only for its
// unreadable file.
ScenarioRunner::RunOutcome ScenarioRunner::runInChild(int round, int killAfter)
{
    // Mid-run operations hook into the engine, which is in the child now.
    _pendingBeforePropagation = 0;
    _pendingDuringTransfer = 0;
    _changeDuringUpload = false;
    ChildRun::Setting setting;
    setting.url = _server.url();
    setting.user = user;
    setting.password = password;
    setting.localRoot = _localRoot;
    setting.journal = _journalPath;
    setting.diskFull = _diskFull;
    // The child does not share this process's static time-out, so the current value, perhaps
    // shortened by a fault, is passed along.
    setting.httpTimeoutSeconds = AbstractNetworkJob::httpTimeout();
    setting.obeysFileModes = !_unreadable.isEmpty();
    // The order is fixed: the journal is let go before the child opens it, and opened again
    // afterwards for clearFaults() and the runs that follow here.
    closeEngine();
    ++_runsStarted;
    const ChildRun::Outcome child = ChildRun::play(_server, setting, killAfter, runTimeoutMs);
    openEngine();

    RunOutcome outcome;
    outcome.finished = child.ended;
    outcome.success = child.success;
    // The child does not report single items, so the run is taken to have done work. Only the runs
    // after clearFaults() are tested for quiet.
    outcome.didWork = true;
    _result.log.append(QStringLiteral("   run %1 in a child: %2")
                           .arg(_runsStarted)
                           .arg(!child.ended ? QStringLiteral("did not finish") : child.killed ? QStringLiteral("killed") : child.success ? QStringLiteral("success")
                                   : child.failure.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed: ") + child.failure));
    // A kill is a planned end and no failure, but a crash is one at once, and playRound() stops on
    // it. Only the last 2000 characters of the output are kept.
    if (child.crashed)
        _result.failures.append(QStringLiteral("round %1: the engine crashed in a child run: %2").arg(round).arg(child.output.right(2000)));
    return outcome;
}

// Picks the first downloaded file at the top of the tree with at least 5 bytes. If there is none,
// nothing is marked as planted and the next run may offer one; a file that has vanished has size 0
// and is passed over.
void ScenarioRunner::plant(const QStringList &downloads)
{
    QString path;
    for (const QString &candidate : downloads) {
        if (QFileInfo(_localRoot + candidate).size() >= 5 && !candidate.contains(QLatin1Char('/'))) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty())
        return;
    _planted = true;
    _plantedAt = path;
    // A fault that did not take would let the oracle pass for want of anything to find.
    if (plantAt(path))
        _result.log.append(QStringLiteral("   planted fault at \"%1\"").arg(path));
    else
        _result.failures.append(QStringLiteral("the fault could not be planted at \"%1\"").arg(path));
}

// Returns whether the change really took. The record is read up front for the two journal faults,
// which need an existing row to alter.
bool ScenarioRunner::plantAt(const QString &path)
{
    const QString file = _localRoot + path;
    SyncJournalFileRecord record;
    const bool recorded = _journal->getFileRecord(path, &record) && record.isValid();
    switch (_config.planted) {
    case PlantedFault::None:
        return true;
    case PlantedFault::CorruptDownload: {
        const qint64 mtime = FileSystem::getModTime(file);
        QFile f(file);
        // Replaces the last byte, which peek() reads without moving on: "hello" becomes "hell#",
        // and "abcd#" becomes "abcd%", so the content differs in either case.
        const bool written = f.open(QIODevice::ReadWrite) && f.seek(f.size() - 1) && f.write(f.peek(1) == "#" ? "%" : "#") == 1;
        f.close();
        // Size and time are as before, so only the content gives the fault away. The file is
        // closed first, since a late write would set a new time.
        return written && FileSystem::setModTime(file, mtime);
    }
    // The file goes from disk, server and journal alike, so that no side is left from which a run
    // could bring it back or notice a deletion.
    case PlantedFault::LoseVersion:
        return QFile::remove(file) && _server.removeItem(user, path) && _journal->deleteFileRecord(path);
    // The name fits isTemporaryName(), so the generator does not see the file while the oracle's
    // tree contains it.
    case PlantedFault::LeaveTemporaryFile:
        // A name of its own: the download's name may be too long to take the prefix and suffix.
        return writeFile(_localRoot + QStringLiteral(".partial download.~dead1"), "partial");
    case PlantedFault::WriteOutside:
        return writeFile(_outside + QStringLiteral("/neighbour.txt"), "changed by the sync");
    case PlantedFault::WrongFileId:
        record._fileId = "bogus";
        return recorded && _journal->setFileRecord(record);
    case PlantedFault::StaleJournalRow:
        // Stores a copy of the row under a path that has no file, such as "ghost of a.txt", beside
        // the true one.
        record._path = QByteArray("ghost of ") + record._path;
        return recorded && _journal->setFileRecord(record);
    case PlantedFault::WrongModificationTime:
        return FileSystem::setModTime(file, FileSystem::getModTime(file) + 1000);
    }
    return false;
}

// Plays round 0, which brings the first tree down, or a later one with changes on both sides. The
// ledger and _disturbed start afresh each time, while trees, journal and operation indices carry
// on from the round before.
void ScenarioRunner::playRound(int round)
{
    _ledger = VersionLedger();
    _generator.beginRound();
    _disturbed = false;
    if (round == 0) {
        applyOps(_generator.initialTree(), Moment::BeforeRun, round);
        // Excluded files are made once and take no index, so they cannot be dropped. From here on
        // leftOut() hides them from both trees.
        for (Op op : _generator.excludedFiles()) {
            op.round = round;
            op.outcome = op.side == Side::Local ? (writeFile(_localRoot + op.path, op.content) ? QStringLiteral("done") : QStringLiteral("FAILED"))
                                                : (_server.createFile(user, op.path, op.content, op.mtime) ? QStringLiteral("done") : QStringLiteral("FAILED"));
            _result.log.append(QStringLiteral("excluded: ") + describe(op));
            _excluded.append(op);
        }
    } else {
        // The contents at the start of the round are noted before any operation, so that the
        // ledger knows which versions were there to begin with.
        const TreeSnapshot start = localTree(true);
        for (auto it = start.entries().cbegin(); it != start.entries().cend(); ++it) {
            if (!it.value().isDirectory)
                _ledger.addBase(it.key(), it.value().content);
        }
        generateAndApply(_config.opsPerRound, Moment::BeforeRun, round);
        // One to three operations wait for the end of discovery and one or two for a held
        // download. Round 0 has neither.
        _pendingBeforePropagation = _random.chance(0.4) ? 1 + _random.below(3) : 0;
        _pendingDuringTransfer = _random.chance(0.3) ? 1 + _random.below(2) : 0;
    }

    // Comes after the operations, because the file to make unreadable is preferably one that this
    // round has just written.
    addFaults(round);
    const int killAfter = addKill(round);
    // An unreadable file takes a child too: only there can root be refused a read.
    const bool inChild = killAfter > 0 || !_unreadable.isEmpty();
    const RunOutcome first = inChild ? runInChild(round, killAfter) : runOnce(round, true);
    // A crash in the child or a fault that could not be planted has already been recorded; more
    // runs would only blur it.
    if (!_result.passed())
        return;
    if (!first.finished) {
        _result.failures.append(QStringLiteral("round %1: a run did not finish within %2 s").arg(round).arg(runTimeoutMs / 1000));
        return;
    }
    // Checked once the round has come to rest, with the rest.
    QString undisturbedRunFailed;
    // A first run may fail if a fault, a kill or a mid-run change got in its way. Without any of
    // these the failure is kept and handed to the oracle.
    if (!_disturbed && !first.success)
        undisturbedRunFailed = first.errors.isEmpty() ? QStringLiteral("no error given") : first.errors.join(QStringLiteral("; "));
    clearFaults();

    // Counted from the first run without faults; the first run may have been
    // changed under by mid-run operations, so it never counts as the quiet one.
    bool converged = false;
    int runs = 0;
    // The quiet run is counted too: work, work, nothing to do gives 3. If no run within the bound
    // is quiet, runs equals the bound and converged stays false for the oracle to judge.
    while (!converged && runs < _config.runBound) {
        ++runs;
        const RunOutcome next = runOnce(round, false);
        if (!next.finished) {
            _result.failures.append(QStringLiteral("round %1: a run did not finish within %2 s").arg(round).arg(runTimeoutMs / 1000));
            return;
        }
        converged = !next.didWork && next.success;
    }
    _result.runsToConverge.append(runs);
    checkRound(round, runs, converged, undisturbedRunFailed);
}

// Collects the state after the last run and turns each problem the oracle names into a failure.
// The input points at the ledger and the journal, so both must stay as they are until the check is
// done.
void ScenarioRunner::checkRound(int round, int runs, bool converged, const QString &undisturbedRunFailed)
{
    OracleInput input;
    input.local = localTree(false);
    input.server = serverTree(false);
    input.ledger = &_ledger;
    input.excluded = _excluded;
    // The trees leave excluded files out, so their content on the server is passed separately. A
    // file that is not there has no entry, which differs from an entry with empty content.
    for (const Op &op : _excluded) {
        if (_server.find(user, op.path))
            input.excludedOnServer.insert(op.path, _server.content(user, op.path));
    }
    input.localRoot = _localRoot;
    input.journal = _journal.get();
    input.outsideBefore = _outsideBefore;
    input.outsideAfter = TreeSnapshot::fingerprint(_outside);
    input.conflictCopiesStayLocal = !_uploadConflictCopies;
    input.runsToConverge = runs;
    input.runBound = _config.runBound;
    input.converged = converged;
    input.undisturbedRunFailed = undisturbedRunFailed;
    for (const QString &problem : ScenarioOracle::check(input))
        _result.failures.append(QStringLiteral("round %1: %2").arg(round).arg(problem));
}

ScenarioResult ScenarioRunner::run()
{
    if (!setUp())
        return _result;
    // Round 0 comes on top of the configured number: 3 rounds make four calls, 0 to 3. A failure
    // ends the loop, as later rounds would build on a state already known to be wrong.
    for (int round = 0; round <= _config.rounds && _result.passed(); ++round)
        playRound(round);
    // Without this, a scenario that never had a suitable download would pass and look as if the
    // oracle had missed the planted fault.
    if (_config.planted != PlantedFault::None && !_planted)
        _result.failures.append(QStringLiteral("the fault was never planted: no run downloaded a file to plant it at"));
    return _result;
}

} // namespace Scenarios
