#include "propagation/progress.h"

namespace FHC {

bool Progress::isWarningKind(SyncFileItem::Status status)
{
    switch (status) {
    case SyncFileItem::NoStatus:
    case SyncFileItem::Success:
    case SyncFileItem::FileNameInvalid:
        return false;
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::Conflict:
    case SyncFileItem::FileIgnored:
    case SyncFileItem::FileLocked:
    case SyncFileItem::Restoration:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        return true;
    }
    return false;
}

} // namespace FHC
