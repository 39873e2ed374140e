# One library per component folder. Sources are globbed so that adding a file needs no edit here;
# the public headers of a component live under its own include/ folder.
# Warnings become errors only where asked (scripts/build.sh, so CI and developers): a packager's
# compiler may warn where ours does not, and that must not break their build.
option(VKZ_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's own code as errors" OFF)
set(VKZ_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
# GCC 12 reports false -Wrestrict errors for `"text" + std::string` once inlined (its bug 105329),
# and at -O3 false null dereferences inside inlined library code; neither points at our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VKZ_WARNINGS -Wno-restrict $<$<CONFIG:Release>:-Wno-null-dereference>)
endif()
# Sanitizer instrumentation at -O1 makes GCC's flow analysis see uninitialised reads and null
# dereferences that cannot happen (inside libstdc++'s <regex> and <streambuf>, say); the
# uninstrumented build keeps both warnings, and the sanitizers catch the real thing at run time.
if(VKZ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VKZ_WARNINGS -Wno-maybe-uninitialized -Wno-null-dereference)
endif()
if(VKZ_WARNINGS_AS_ERRORS)
  list(APPEND VKZ_WARNINGS -Werror)
endif()

function(vkz_warnings target)
  target_compile_options(${target} PRIVATE ${VKZ_WARNINGS})
endfunction()

# Test code is compiled without optimisation in every tree: it is what the build spends most on (its
# many small cases cost the optimiser far more than they gain from it), while the code under test
# keeps the build type's level. The option comes after the build type's flags, so it wins.
function(vkz_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# vkz_win32_twin(<path inside the component> <out var>): the Windows twin of a source file,
# "src/<sub>/X.cpp" -> "src/win32/<sub>/X.cpp". Split at the first slash by hand: REGEX REPLACE
# applies "^" again after each match, which would put a win32/ after every folder of a nested path.
function(vkz_win32_twin relative out)
  string(FIND "${relative}" "/" slash)
  if(slash LESS 0)
    set(${out} "win32/${relative}" PARENT_SCOPE)
  else()
    string(SUBSTRING "${relative}" 0 ${slash} top)
    math(EXPR rest_start "${slash} + 1")
    string(SUBSTRING "${relative}" ${rest_start} -1 rest)
    set(${out} "${top}/win32/${rest}" PARENT_SCOPE)
  endif()
endfunction()

# vkz_component(<target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [LINUX_ONLY <files...>])
# Called from the component folder's CMakeLists.txt.
# The one place that chooses sources by target system: a `win32/` folder holds Windows sources and
# is left out elsewhere; on Windows a file `src/<sub>/X.cpp` gives way to its twin
# `src/win32/<sub>/X.cpp`, and the LINUX_ONLY files (relative to the component folder) are left out.
function(vkz_component target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;LINUX_ONLY" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/include/")
  # Matched on the path inside the component, so a checkout below a folder named win32 builds too.
  set(kept "")
  foreach(file IN LISTS sources)
    file(RELATIVE_PATH relative "${CMAKE_CURRENT_SOURCE_DIR}" "${file}")
    if(relative MATCHES "(^|/)win32/")
      set(take ${WIN32})
    else()
      vkz_win32_twin("${relative}" twin)
      set(take ON)
      if(WIN32 AND (EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${twin}" OR relative IN_LIST ARG_LINUX_ONLY))
        set(take OFF)
      endif()
    endif()
    if(take)
      list(APPEND kept "${file}")
    endif()
  endforeach()
  set(sources ${kept})
  if(NOT sources)
    # A component folder may exist before its first source file lands.
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${placeholder}" "// no sources yet\n")
    set(sources "${placeholder}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                             PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  # System libraries in the form a program may link statically (cmake/VkzStaticSystemLibraries.cmake).
  foreach(kind DEPS PRIVATE_DEPS)
    set(forms "")
    foreach(library IN LISTS ARG_${kind})
      vkz_system_library_form("${library}" form)
      list(APPEND forms "${form}")
    endforeach()
    set(ARG_${kind} ${forms})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vkz_warnings(${target})
endfunction()

# vkz_test_suite(<name> <folder> [LIBS <targets...>])
# One test executable per test folder (tests/ mirrors src/); each *.cpp under it is part of it,
# chosen by target system as below; on Windows also without those that VKZ_TESTS_NOT_ON_WINDOWS
# names (tests/CMakeLists.txt).
function(vkz_test_suite name folder)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;SET_ENVIRONMENT" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "/fixtures/")
  # As for the sources: a win32/ folder holds Windows tests, and on Windows a test file X.cpp gives
  # way to its twin win32/X.cpp (each system's own facts of one facility).
  set(kept "")
  foreach(file IN LISTS sources)
    file(RELATIVE_PATH relative "${folder}" "${file}")
    if(relative MATCHES "(^|/)win32/")
      set(take ${WIN32})
    elseif(WIN32 AND EXISTS "${folder}/win32/${relative}")
      set(take OFF)
    else()
      set(take ON)
    endif()
    if(take)
      list(APPEND kept "${file}")
    endif()
  endforeach()
  set(sources ${kept})
  if(WIN32)
    foreach(file IN LISTS VKZ_TESTS_NOT_ON_WINDOWS)
      list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/tests/${file}")
    endforeach()
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vkz_test_support GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${folder}")
  vkz_warnings(${name})
  vkz_test_code(${name})
  # The listing of a Windows build runs under wine, whose first start in a prefix takes seconds.
  # RESOURCE_LOCK: the suite's cases run one at a time (a resource each of them takes). Such a chain
  # is scheduled first (a high COST), so the other suites fill the remaining slots beside it instead
  # of the chain running alone at the end.
  # SET_ENVIRONMENT NAME=VALUE: one more variable of each case's process (a property of its own, as a
  # second entry of ENVIRONMENT would not survive the discovery's list flattening).
  set(lock "")
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK "${ARG_RESOURCE_LOCK}" COST 10000)
  endif()
  if(ARG_SET_ENVIRONMENT)
    string(REPLACE "=" "=set:" modification "${ARG_SET_ENVIRONMENT}")
    list(APPEND lock ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY "${VKZ_BIN_DIR}"
                       PROPERTIES ENVIRONMENT "VKZ_TEST_FIXTURES=${folder}/fixtures" LABELS "${name}" ${lock})
endfunction()

# vkz_benchmark(<name> <folder> [LIBS <targets...>])
function(vkz_benchmark name folder)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;SET_ENVIRONMENT" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vkz_bench_support benchmark::benchmark
                        benchmark::benchmark_main)
  vkz_warnings(${name})
endfunction()
