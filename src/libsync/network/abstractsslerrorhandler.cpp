/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "network/abstractsslerrorhandler.h"

namespace FHC {

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

} // namespace FHC
