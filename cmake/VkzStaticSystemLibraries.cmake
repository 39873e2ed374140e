# System libraries from their static archives, for the program that starts at every call.
#
# `vkz` starts at every command, and most commands answer at once (--version, --help) or hand their
# work to the desktop program over the pipe. Before a line of it ran, the dynamic loader spent most of
# that start mapping and binding a dozen shared libraries (ICU, GLib, SQLite, YAML, ...) such a
# command never uses. A target whose property VKZ_STATIC_SYSTEM_LIBRARIES is ON links those libraries
# from the system's static archives instead, so its process maps only the pages it touches; every
# other target (the tests, the desktop program, whose Qt loads ICU and GLib anyway) keeps the shared
# libraries. The components name the libraries as usual: vkz_component() links the switchable form.
# A library is switched only where all its archives exist; on Windows everything is static already.

# vkz_static_system_library(<imported target> <archive file names...>): the archives in link order,
# those the library needs after it included.
function(vkz_static_system_library imported)
  if(WIN32)
    return()
  endif()
  set(files "")
  foreach(name IN LISTS ARGN)
    unset(archive)
    find_library(archive NAMES "${name}" NO_CACHE)
    if(NOT archive)
      return()
    endif()
    list(APPEND files "${archive}")
  endforeach()
  # One imported archive per file, each depending on the next, so CMake puts every archive before
  # the ones it needs (a plain path named twice it would link once, at its first place).
  set(archives "")
  foreach(file IN LISTS files)
    get_filename_component(base "${file}" NAME_WE)
    string(MAKE_C_IDENTIFIER "vkz_archive_${base}" archive)
    if(NOT TARGET ${archive})
      add_library(${archive} STATIC IMPORTED GLOBAL)
      set_target_properties(${archive} PROPERTIES IMPORTED_LOCATION "${file}")
    endif()
    list(APPEND archives ${archive})
  endforeach()
  set(needing "")
  foreach(needed IN LISTS archives)
    if(needing)
      get_target_property(links ${needing} INTERFACE_LINK_LIBRARIES)
      if(NOT needed IN_LIST links)
        set_property(TARGET ${needing} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${needed})
      endif()
    endif()
    set(needing ${needed})
  endforeach()
  list(GET archives 0 first)
  set_property(GLOBAL PROPERTY "VKZ_STATIC_ARCHIVE_${imported}" "${first}")
endfunction()

# vkz_system_library_form(<library> <out var>): the name to link for <library>: a switchable
# interface library when archives were named for it, else <library> itself.
function(vkz_system_library_form library out)
  get_property(archive GLOBAL PROPERTY "VKZ_STATIC_ARCHIVE_${library}")
  if(NOT archive OR NOT TARGET "${library}")
    set(${out} "${library}" PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "vkz_system_${library}" switchable)
  if(NOT TARGET ${switchable})
    add_library(${switchable} INTERFACE)
    # Evaluated for the target being linked: the program, not the component that names the library.
    set(static "$<BOOL:$<TARGET_PROPERTY:VKZ_STATIC_SYSTEM_LIBRARIES>>")
    target_include_directories(${switchable} SYSTEM INTERFACE
                               "$<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>")
    target_compile_definitions(${switchable} INTERFACE
                               "$<TARGET_PROPERTY:${library},INTERFACE_COMPILE_DEFINITIONS>")
    target_link_libraries(${switchable} INTERFACE "$<IF:${static},${archive},${library}>")
  endif()
  set(${out} "${switchable}" PARENT_SCOPE)
endfunction()

# The libraries `vkz` would otherwise load at start. OpenSSL's libcrypto and zlib stay shared:
# libzip, which has no static archive here, loads them anyway. So does GLib: libsecret, opened when
# a command first asks the keyring, brings the shared GLib, and two GLibs in one process break each
# other's type and hash tables.
vkz_static_system_library(ICU::data libicudata.a)
vkz_static_system_library(ICU::uc libicuuc.a libicudata.a)
vkz_static_system_library(ICU::i18n libicui18n.a libicuuc.a libicudata.a)
vkz_static_system_library(PkgConfig::PCRE2 libpcre2-8.a)
vkz_static_system_library(PkgConfig::PCRE2_16 libpcre2-16.a)
vkz_static_system_library(PkgConfig::YAML libyaml.a)
vkz_static_system_library(SQLite::SQLite3 libsqlite3.a)
vkz_static_system_library(EXPAT::EXPAT libexpat.a)
vkz_static_system_library(pugixml::pugixml libpugixml.a)
vkz_static_system_library(Boost::json libboost_json.a)
