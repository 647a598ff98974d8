#pragma once

#include "common/pinstate.h"
#include "common/result.h"
#include "common/syncfilestatus.h"
#include "common/treelayexport.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

typedef struct treelay_file_stat_s treelay_file_stat_t;

namespace FHC {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;
class SyncFileItem;

/**
 * What a virtual-files mode is started with. The folder fills it in when it
 * starts its virtual files.
 */
struct TREELAY_EXPORT VfsSetupParams
{
    // Canonical local path of the folder, always ending with "/".
    QString localFolderPath;
    // Remote path without the leading "/", or the application's display name
    // for a folder synced to the server root.
    QString displayName;
    // Key of the folder's configuration group.
    QString folderAlias;
    // Remote path of the folder, always ending with "/".
    QString remoteFolderPath;
    AccountPtr account;
    // Not owned: must stay valid until the mode is stopped.
    SyncJournalDb *journal = nullptr;
    QString providerName;
    QString providerVersion;
    bool severalAccounts = false;
};

/**
 * How a folder keeps its files: fully local, or as placeholders whose content
 * is downloaded on demand.
 *
 * Every folder holds exactly one Vfs for its whole life: a VfsOff when virtual
 * files are off, otherwise an object made by a virtual-files plug-in. All
 * operations run on the folder's thread except statTypeVirtualFile(), which
 * the local directory reader calls from a worker thread.
 */
class TREELAY_EXPORT Vfs : public QObject
{
    Q_OBJECT

public:
    // The texts of modeToString() are what the folder configuration stores.
    enum Mode {
        Off = 0,
        WithSuffix = 1,
        WindowsCfApi = 2,
        XAttr = 3,
    };
    Q_ENUM(Mode)

    enum ConvertToPlaceholderResult {
        Error = 0,
        Ok = 1,
        Locked = 2,
    };
    Q_ENUM(ConvertToPlaceholderResult)

    enum AvailabilityError {
        // The journal could not answer.
        DatabaseError = 0,
        // Nothing is known at or below the path.
        NoSuchItem = 1,
    };

    using AvailabilityResult = Result<VfsItemAvailability, AvailabilityError>;

    explicit Vfs(QObject *parent = nullptr);
    ~Vfs() override;

    static QString modeToString(Mode mode);
    // Exact, case-sensitive match; "xattr" is not accepted.
    static Optional<Mode> modeFromString(const QString &text);

    /**
     * Whether virtual files can be used for a folder at @a path. Probes the
     * plug-ins first, which may leave one loaded.
     */
    static Result<bool, QString> checkAvailability(const QString &path);

    virtual Mode mode() const = 0;
    // The suffix that marks placeholders; empty when the mode uses none.
    virtual QString fileSuffix() const = 0;

    // Keeps a copy of @a params, then starts the mode.
    void start(const VfsSetupParams &params);
    // Stops the mode before the folder goes away.
    virtual void stop() = 0;
    // Undoes any registration with the system when the folder is removed for good.
    virtual void unregisterFolder() = 0;

    virtual bool socketApiPinStateActionsShown() const = 0;
    virtual bool isHydrating() const = 0;

    virtual Result<void, QString> updateMetadata(const QString &filePath, qint64 modtime, qint64 size, const QByteArray &fileId) = 0;
    virtual Result<void, QString> createPlaceholder(const SyncFileItem &item) = 0;
    virtual Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) = 0;
    virtual bool needsMetadataUpdate(const SyncFileItem &item) = 0;
    virtual Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &item, const QString &replacesFile = QString()) = 0;
    virtual bool isDehydratedPlaceholder(const QString &filePath) = 0;

    /**
     * Whether the listed entry is a virtual file; if so the implementation sets
     * the record's type. Called on a worker thread: must not touch shared
     * mutable state.
     */
    virtual bool statTypeVirtualFile(treelay_file_stat_t *stat, void *statData) = 0;

    // Paths are relative to the folder root.
    virtual bool setPinState(const QString &relativePath, PinState state) = 0;
    virtual Optional<PinState> pinState(const QString &relativePath) = 0;
    virtual AvailabilityResult availability(const QString &relativePath) = 0;

public slots:
    virtual void fileStatusChanged(const QString &systemFileName, FHC::SyncFileStatus fileStatus) = 0;

signals:
    // Around an on-demand download, so the folder can show itself as syncing.
    void beginHydrating();
    void doneHydrating();

protected:
    virtual void startImpl(const VfsSetupParams &params) = 0;

    // Shared journal-backed pin states, for modes that keep them in the journal.
    // They reach the journal through the parameters given to start().
    bool setPinStateInDb(const QString &relativePath, PinState state);
    Optional<PinState> pinStateInDb(const QString &relativePath);
    AvailabilityResult availabilityInDb(const QString &relativePath);

    // Empty until start().
    VfsSetupParams _setupParams;
};

} // namespace FHC
