#pragma once

#include "common/vfs/vfs.h"

namespace FHC {

/**
 * Virtual files marked by a name suffix: a placeholder is a one-byte file
 * named after the real file plus ".quaystone", carrying the server's
 * modification time. Pin states live in the folder's journal.
 *
 * Placeholders are only ever written as regular files inside the folder:
 * paths that leave it, and directories or symlinks in the way, are refused.
 */
class VfsSuffix : public Vfs
{
    Q_OBJECT

public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    Mode mode() const override;
    QString fileSuffix() const override;

    void stop() override;
    void unregisterFolder() override;

    bool socketApiPinStateActionsShown() const override;
    bool isHydrating() const override;

    Result<void, QString> updateMetadata(const QString &filePath, qint64 modtime, qint64 size, const QByteArray &fileId) override;
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override;
    Result<void, QString> dehydratePlaceholder(const SyncFileItem &item) override;
    bool needsMetadataUpdate(const SyncFileItem &item) override;
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &item, const QString &replacesFile = QString()) override;
    bool isDehydratedPlaceholder(const QString &filePath) override;
    bool statTypeVirtualFile(treelay_file_stat_t *stat, void *statData) override;

    bool setPinState(const QString &relativePath, PinState state) override;
    Optional<PinState> pinState(const QString &relativePath) override;
    AvailabilityResult availability(const QString &relativePath) override;

public slots:
    void fileStatusChanged(const QString &systemFileName, FHC::SyncFileStatus fileStatus) override;

protected:
    void startImpl(const VfsSetupParams &params) override;

private:
    // The absolute path of a folder-relative item path, or an error when the
    // path is not a plain relative path that stays inside the folder.
    Result<QString, QString> localPathInFolder(const QString &relativePath) const;
    Result<void, QString> removeRealFile(const QString &path) const;
    void movePinStateToPlaceholder(const QString &file, const QString &placeholder);
};

} // namespace FHC
