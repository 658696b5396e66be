# Compiler settings shared by every target, and the test helpers.

add_compile_options(-Wall -Wextra -Wshadow)

if(WIN32)
  enable_language(RC)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                          _WIN32_WINNT=0x0601 WINVER=0x0601)
  # One self-contained exe: no libstdc++, libgcc, winpthread or zlib DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Reproducible: no link time stamp, no build folder in the binary.
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
  if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    add_link_options(-s)
  endif()
  find_library(PS_ZLIB NAMES libz.a z REQUIRED)
  add_library(ps_zlib INTERFACE)
  target_link_libraries(ps_zlib INTERFACE ${PS_ZLIB})
else()
  find_package(ZLIB REQUIRED)
  add_library(ps_zlib INTERFACE)
  target_link_libraries(ps_zlib INTERFACE ZLIB::ZLIB)
  if(PS_FUZZ)
    # Coverage and sanitizers for the code under test too, not only the fuzz targets.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(PS_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# Windows test programs run under Wine through our wrapper; the environment (prefix,
# wineserver, Xvfb) lives in the build tree and is set up by the "wine" test fixture.
set(PS_WINE_HOME ${CMAKE_BINARY_DIR}/wine)
if(WIN32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine-run ${PS_WINE_HOME})
endif()

# ps_add_test(NAME target [ARGS ...] [FIXTURES ...] [LOCKS ...])
# Registers one test program; under Wine it needs the wine fixture.
function(ps_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "ARGS;FIXTURES;LOCKS;ENV" ${ARGN})
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set(fixtures ${T_FIXTURES})
  if(WIN32)
    list(APPEND fixtures wine)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(fixtures)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()
