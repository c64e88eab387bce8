# Header-only libraries from Debian's packages, for the native and the MinGW
# build alike. The cross compiler must not see the host's /usr/include as a
# whole, so each library's own folder is linked into one of the build's.
set(BRIVANE_HEADER_ROOT ${CMAKE_BINARY_DIR}/header-libraries)
file(MAKE_DIRECTORY ${BRIVANE_HEADER_ROOT})

# brivane_header_library(TARGET FOLDER HEADER): FOLDER under /usr/include, HEADER in it.
function(brivane_header_library target folder header)
    find_path(${target}_ROOT ${folder}/${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(CREATE_LINK ${${target}_ROOT}/${folder} ${BRIVANE_HEADER_ROOT}/${folder} SYMBOLIC)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${BRIVANE_HEADER_ROOT})
endfunction()

brivane_header_library(brivane_nlohmann_json nlohmann json.hpp)  # nlohmann-json3-dev
brivane_header_library(brivane_cli11 CLI CLI.hpp)                # libcli11-dev
