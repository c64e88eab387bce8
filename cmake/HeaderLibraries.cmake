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

# cpp-httplib, the station page's server, header-only. Debian's
# libcpp-httplib-dev installs only the split form (declarations, with the
# implementation in a shared library built with OpenSSL, zlib and brotli), so
# scripts/setup takes the whole header from Debian's source package of the same
# library. Only httplib.h is linked into the build's header folder.
find_path(brivane_httplib_ROOT httplib.h PATHS /usr/local/share/brivane/cpp-httplib NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
if(NOT brivane_httplib_ROOT)
    message(FATAL_ERROR "cpp-httplib's whole header is missing: run scripts/setup")
endif()
file(MAKE_DIRECTORY ${BRIVANE_HEADER_ROOT}/httplib)
file(CREATE_LINK ${brivane_httplib_ROOT}/httplib.h ${BRIVANE_HEADER_ROOT}/httplib/httplib.h SYMBOLIC)
add_library(brivane_httplib INTERFACE)
target_include_directories(brivane_httplib SYSTEM INTERFACE ${BRIVANE_HEADER_ROOT})
# Nothing that needs OpenSSL, zlib or brotli is defined; poll() instead of
# select(), so no descriptor number is too high for it.
# A listening backlog for a browser's burst of connections (the library's 5 would drop some).
target_compile_definitions(brivane_httplib INTERFACE CPPHTTPLIB_USE_POLL CPPHTTPLIB_LISTEN_BACKLOG=64)
find_package(Threads REQUIRED)
target_link_libraries(brivane_httplib INTERFACE Threads::Threads)
if(WIN32)
    target_link_libraries(brivane_httplib INTERFACE ws2_32)  # Winsock, a Windows DLL
else()
    # A client gone mid-write is a failed write, never SIGPIPE.
    target_compile_definitions(brivane_httplib INTERFACE CPPHTTPLIB_SEND_FLAGS=MSG_NOSIGNAL)
endif()
