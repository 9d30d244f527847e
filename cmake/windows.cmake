# The Windows build (cross-compiled with cmake/mingw-w64.cmake). One self-contained executable:
# the C and C++ runtimes and every library are linked statically.
include_directories(SYSTEM ${VISTRELLE_WINDOWS_LIBS}/include)
# Windows 10 and later; gmtime_r and localtime_r, which MinGW-w64 provides on request.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
  _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
add_link_options(-static)
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_link_options(-s)
endif()

# Boost.JSON through its single-source form, and fmt header-only, instead of the shared libraries
# the Linux build links.
add_library(boost_single_source STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/boost_sources.cpp)
add_library(Boost::json ALIAS boost_single_source)
add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# Sockets for Asio; CNG for random bytes and SHA-1; the shell and COM for opening the browser.
set(PLATFORM_LIBRARIES ws2_32 mswsock bcrypt shell32 ole32)
set(PLATFORM_SOURCE_EXCLUDE "/platform_linux\\.cpp$")
