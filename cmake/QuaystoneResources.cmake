# Compiles a resource list with rcc into an object library of its own, so the
# resources link into every program that needs them (a static initialiser each).
#   quaystone_add_resources(<target> <name> <qrc file> <comment> DEPENDS <files>...)
function(quaystone_add_resources target name qrc comment)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/qrc_${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND Qt5::rcc --name "${name}" --output "${output}" "${qrc}"
    DEPENDS "${qrc}" ${ARG_DEPENDS}
    COMMENT "${comment}"
    VERBATIM
  )
  add_library(${target} OBJECT "${output}")
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTORCC OFF POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PRIVATE Qt5::Core)
endfunction()
