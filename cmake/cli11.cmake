# CLI11 (Debian's libcli11-dev, header-only) for the programs' command lines.
# The cross build takes the same plain C++ header, from a folder of the build's
# own that holds only CLI/, so nothing else of the host's /usr/include reaches
# the MinGW compiler.
find_path(BRIVANE_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${BRIVANE_CLI11_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11)
add_library(brivane_cli11 INTERFACE)
target_include_directories(brivane_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11)
