# The Windows x86-64 build (scripts/windows/toolchain.cmake over the prefix that
# scripts/windows/build-deps.sh fills): every library static, so the programs run from their folder
# without DLLs. Included from the top CMakeLists.txt in place of the Linux look-ups that differ.
if(NOT VKZ_WINDOWS_PREFIX)
  message(FATAL_ERROR "VKZ_WINDOWS_PREFIX must name the prefix scripts/windows/build-deps.sh printed")
endif()

# Windows 10 declarations; windows.h itself only inside platform .cpp files (src/platform/src/win32).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# Boost.JSON header-only: its definitions are compiled once, in the platform (win32/BoostJson.cpp).
find_path(VKZ_BOOST_INCLUDE_DIR boost/json.hpp REQUIRED)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${VKZ_BOOST_INCLUDE_DIR}")
add_library(Boost::json INTERFACE IMPORTED)
set_target_properties(Boost::json PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)

# ICU's static archives are named libsicuuc.a, libsicuin.a and libsicudt.a, which FindICU does not
# look for.
foreach(part uc i18n data)
  set(short "${part}")
  if(part STREQUAL "i18n")
    set(short "in")
  elseif(part STREQUAL "data")
    set(short "dt")
  endif()
  set(file "${VKZ_WINDOWS_PREFIX}/lib/libsicu${short}.a")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "ICU library ${file} is missing from the prefix")
  endif()
  add_library(ICU::${part} STATIC IMPORTED)
  set_target_properties(ICU::${part} PROPERTIES IMPORTED_LOCATION "${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${VKZ_WINDOWS_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
endforeach()
set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)

set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR "${VKZ_WINDOWS_PREFIX}")
# The import library would make zlib a DLL.
set(ZLIB_LIBRARY "/usr/x86_64-w64-mingw32/lib/libz.a" CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR "/usr/x86_64-w64-mingw32/include" CACHE PATH "")

# What the static archives' users must define; their pkg-config and CMake files leave it out.
function(vkz_windows_static_definitions)
  set_property(TARGET PkgConfig::PCRE2 PkgConfig::PCRE2_16 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC)
  set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
  set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
endfunction()

# The prefix is found from each .pc file's own place, so a prefix moved or reused under another
# cache key still names its own headers and archives.
set(PKG_CONFIG_ARGN --define-prefix)

# Qt for the desktop program, from VKZ_WINDOWS_QT_PREFIX (scripts/windows/build-qt.sh): static
# archives for the target, and the host's Qt of the same version for moc, rcc and uic. The static
# platform and style plugins are linked into the program by Qt's own CMake code.
macro(vkz_windows_find_qt)
  if(NOT EXISTS "${VKZ_WINDOWS_QT_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "VKZ_WINDOWS_QT_PREFIX must name the prefix scripts/windows/build-qt.sh printed")
  endif()
  set(QT_HOST_PATH "/usr" CACHE PATH "The host's Qt, whose tools the Windows build runs")
  set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH "")
  list(APPEND CMAKE_FIND_ROOT_PATH "${VKZ_WINDOWS_QT_PREFIX}")
  set(Qt6_DIR "${VKZ_WINDOWS_QT_PREFIX}/lib/cmake/Qt6")
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
endmacro()
