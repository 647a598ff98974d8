/*
 * Holds what the virtual file modes have in common: the text names of modes, the start sequence,
 * and pin states and availability read from the sync journal. start() stores the setup parameters
 * that the database methods later use to reach the journal. Called before that, those methods
 * assert and return a failure value.
 */
#include "common/vfs/vfs.h"

#include "common/journal/syncjournaldb.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVfs, "tidewell.sync.vfs", QtInfoMsg)

namespace FHC {

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

// A value outside the enumeration is written as "off".
QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case Off:
        return QStringLiteral("off");
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    }
    return QStringLiteral("off");
}

// The match is exact and case-sensitive. Unknown text gives an empty result rather than Off, so
// the caller can tell the two apart.
Optional<Vfs::Mode> Vfs::modeFromString(const QString &text)
{
    // "xattr" is deliberately missing: no configuration may select that mode.
    if (text == QLatin1String("off"))
        return Off;
    if (text == QLatin1String("suffix"))
        return WithSuffix;
    if (text == QLatin1String("wincfapi"))
        return WindowsCfApi;
    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    // Stored before startImpl() runs, so an implementation can already use the database methods
    // while starting.
    _setupParams = params;
    startImpl(params);
}

bool Vfs::setPinStateInDb(const QString &relativePath, PinState state)
{
    if (!_setupParams.journal) {
        FHC_ASSERT_X(false, "pin state stored before the virtual files were started");
        return false;
    }
    const QByteArray path = relativePath.toUtf8();
    auto pins = _setupParams.journal->internalPinStates();
    // Clearing the subtree first makes a pin on a directory override every
    // explicit pin below it.
    if (!pins.wipeForPathAndBelow(path)) {
        qCWarning(lcVfs) << "Could not clear the pin states at and below" << relativePath;
        return false;
    }
    // Inherited is expressed by having no entry, so for that state the wipe above is the whole
    // job.
    if (state != PinState::Inherited && !pins.setForPath(path, state)) {
        qCWarning(lcVfs) << "Could not store pin state" << state << "for" << relativePath;
        return false;
    }
    return true;
}

Optional<PinState> Vfs::pinStateInDb(const QString &relativePath)
{
    if (!_setupParams.journal) {
        FHC_ASSERT_X(false, "pin state read before the virtual files were started");
        return {};
    }
    return _setupParams.journal->internalPinStates().effectiveForPath(relativePath.toUtf8());
}

// Judges a file or a whole subtree by which kinds of files it holds, then refines the answer by
// the pin. With only dehydrated files and an AlwaysLocal pin, the OnlineOnly test fails and the
// result is AllDehydrated.
Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &relativePath)
{
    if (!_setupParams.journal) {
        FHC_ASSERT_X(false, "availability read before the virtual files were started");
        return DatabaseError;
    }
    const QByteArray path = relativePath.toUtf8();
    const auto flags = _setupParams.journal->hasHydratedOrDehydratedFiles(path);
    if (!flags)
        return DatabaseError;

    // Read only where the answer depends on it. An empty pin state is not an
    // error: it only means nothing is pinned.
    const auto pinIs = [&](PinState state) {
        const Optional<PinState> pin = _setupParams.journal->internalPinStates().effectiveForPathRecursive(path);
        return pin && *pin == state;
    };

    if (flags->hasDehydrated) {
        if (flags->hasHydrated)
            return VfsItemAvailability::Mixed;
        if (pinIs(PinState::OnlineOnly))
            return VfsItemAvailability::OnlineOnly;
        return VfsItemAvailability::AllDehydrated;
    }
    if (flags->hasHydrated) {
        if (pinIs(PinState::AlwaysLocal))
            return VfsItemAvailability::AlwaysLocal;
        return VfsItemAvailability::AllHydrated;
    }
    // The query worked but found neither kind of file, which is kept distinct from a database
    // error.
    return NoSuchItem;
}

} // namespace FHC
