#include "e2e/clientsideencryption.h"

namespace FHC {

ClientSideEncryption::ClientSideEncryption() = default;

} // namespace FHC
