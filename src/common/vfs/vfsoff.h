/*
 * Treats a folder as plain local files, so code that works through a Vfs needs no special case
 * when virtual files are off. Questions get fixed answers and operations do nothing. The class
 * adds no state of its own.
 */
#pragma once

#include "common/vfs/vfs.h"

namespace FHC {

/**
 * The mode of a folder without virtual files: all content is local, nothing
 * is a placeholder, and pin states are not kept.
 */
class TREELAY_EXPORT VfsOff : public Vfs
{
    Q_OBJECT

public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    Mode mode() const override { return Off; }
    QString fileSuffix() const override { return QString(); }

    void stop() override { }
    void unregisterFolder() override { }

    bool socketApiPinStateActionsShown() const override { return false; }
    bool isHydrating() const override { return false; }

    Result<void, QString> updateMetadata(const QString &, qint64, qint64, const QByteArray &) override { return {}; }
    Result<void, QString> createPlaceholder(const SyncFileItem &) override { return {}; }
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &) override { return {}; }
    bool needsMetadataUpdate(const SyncFileItem &) override { return false; }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &, const QString &) override
    {
        // Ok, because an ordinary local file is already in the form this mode wants.
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &) override { return false; }
    // Reads and changes nothing, so the worker thread that lists directories can call it at the
    // same time as the folder's thread.
    bool statTypeVirtualFile(treelay_file_stat_t *, void *) override { return false; }

    // Reports success without storing the state; pinState() goes on answering AlwaysLocal whatever
    // was set.
    bool setPinState(const QString &, PinState) override { return true; }
    Optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    AvailabilityResult availability(const QString &) override { return VfsItemAvailability::AlwaysLocal; }

public slots:
    void fileStatusChanged(const QString &, FHC::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

} // namespace FHC
