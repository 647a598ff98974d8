# Build-time settings compiled into the program. None of them is ever logged.
set(QUAYSTONE_APPLICATION_NAME "Quaystone" CACHE STRING "Product name")
set(QUAYSTONE_OVERRIDE_SERVER_URL "" CACHE STRING "Server address the setup wizard starts on and locks (empty: none)")

# A cached setting that follows a changed default, unless someone set it: a
# build directory keeps the value it cached, so a corrected default would
# otherwise never reach it. A cache from before the default was recorded is
# taken to hold the old default.
function(quaystone_setting_with_default name default doc)
  if(NOT DEFINED CACHE{${name}} OR "$CACHE{${name}}" STREQUAL "$CACHE{_${name}_DEFAULT}"
     OR (NOT DEFINED CACHE{_${name}_DEFAULT} AND EXISTS "${CMAKE_BINARY_DIR}/CMakeCache.txt"))
    set(${name} "${default}" CACHE STRING "${doc}" FORCE)
  endif()
  set(_${name}_DEFAULT "${default}" CACHE INTERNAL "")
endfunction()

# OAuth2 client credentials of the desktop client: 64 letters and digits each.
# The identifier and secret registered for the client; the server's OAuth2
# app must know the same pair.
quaystone_setting_with_default(QUAYSTONE_OAUTH_CLIENT_ID
  "Qm7TzR4kWp2XbN8vLc5HdJ3sYf6GqE1wUa9KrM0tZx4BnP7yVh2CjS5gDl8FoA3e"
  "OAuth2 client identifier (64 letters and digits)")
quaystone_setting_with_default(QUAYSTONE_OAUTH_CLIENT_SECRET
  "tR8mKq3ZwX5nVb1LpH7cJd4FsY9gNe2TaU6kQr0MzW3xBv8PhC5jGl1SoD7fEi4y"
  "OAuth2 client secret (64 letters and digits)")
mark_as_advanced(QUAYSTONE_OAUTH_CLIENT_ID QUAYSTONE_OAUTH_CLIENT_SECRET)
foreach(var QUAYSTONE_OAUTH_CLIENT_ID QUAYSTONE_OAUTH_CLIENT_SECRET)
  string(LENGTH "${${var}}" _len)
  if(NOT _len EQUAL 64 OR NOT "${${var}}" MATCHES "^[A-Za-z0-9]+$")
    # Name the variable only; the value stays out of the output.
    message(FATAL_ERROR "${var} must be 64 letters and digits")
  endif()
endforeach()

# Hosts of the web addresses the program shows or asks (https is implied).
set(QUAYSTONE_HELP_HOST "www.quaystone.example" CACHE STRING "Host of the help and privacy-policy pages")
set(QUAYSTONE_UPDATE_CHECK_HOST "files.quaystone.example" CACHE STRING "Host of the update check")
set(QUAYSTONE_TRYOUT_SERVER_HOST "try.tidewell.example" CACHE STRING "Host of the public try-out server")
set(QUAYSTONE_DOCUMENTATION_HOST "docs.quaystone.example" CACHE STRING "Host of the documentation")
set(QUAYSTONE_SOURCE_REPOSITORY_HOST "code.tidewell.example" CACHE STRING "Host of the source repository")

# Organisation values of the certificate signing request of end-to-end encryption.
set(QUAYSTONE_CSR_COUNTRY "XX" CACHE STRING "Certificate request: country (two letters)")
set(QUAYSTONE_CSR_STATE "Quaystone" CACHE STRING "Certificate request: state or province")
set(QUAYSTONE_CSR_LOCALITY "Quaystone" CACHE STRING "Certificate request: locality")
set(QUAYSTONE_CSR_ORGANIZATION "Quaystone" CACHE STRING "Certificate request: organisation")

