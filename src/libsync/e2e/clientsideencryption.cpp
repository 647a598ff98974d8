#include "clientsideencryption.h"

namespace FHC {

ClientSideEncryption::ClientSideEncryption() = default;

} // namespace FHC
