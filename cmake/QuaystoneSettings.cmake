# Build-time settings compiled into the program. None of them is ever logged.
set(QUAYSTONE_APPLICATION_NAME "Quaystone" CACHE STRING "Product name")
set(QUAYSTONE_OVERRIDE_SERVER_URL "" CACHE STRING "Server address the setup wizard starts on and locks (empty: none)")
