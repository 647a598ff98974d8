/*
 * Ends an item that needs no transfer: a status set beforehand is passed on as it stands,
 * otherwise an error instruction gives NormalError and an ignore instruction FileIgnored.
 */
#include "propagation/propagateignorejob.h"

#include "common/asserts.h"

namespace FHC {

void PropagateIgnoreJob::start()
{
    SyncFileItem::Status status = _item->_status;
    if (status == SyncFileItem::NoStatus) {
        if (_item->_instruction == TREELAY_INSTRUCTION_ERROR) {
            status = SyncFileItem::NormalError;
        } else {
            FHC_ASSERT(_item->_instruction == TREELAY_INSTRUCTION_IGNORE);
            status = SyncFileItem::FileIgnored;
        }
    }
    done(status, _item->_errorString);
}

} // namespace FHC
