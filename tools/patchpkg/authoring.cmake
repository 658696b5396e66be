# The patch author's subcommands of patchpkg: check (native and Windows) and build
# (native: libzip writes the package).
set(PATCHPKG_AUTHORING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/arguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
)

if(WIN32)
  # patchpkg.exe for authors on Windows: list, extract and check over the host's files,
  # reading names through the system's code pages as the installer does.
  add_executable(patchpkg
    ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/package_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/files_win.cpp
    ${PATCHPKG_AUTHORING_SOURCES}
  )
  target_link_libraries(patchpkg PRIVATE ps_host ps_core)
  target_compile_definitions(patchpkg PRIVATE PATCHPKG_VERSION="${PROJECT_VERSION}")
  if(PS_TESTS)
    enable_testing()  # this folder is added before the top level turns testing on
    add_test(NAME patchpkg-check-win COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/test_check.py --windows
             ${CMAKE_SOURCE_DIR}/tools/wine-run ${PS_WINE_HOME} $<TARGET_FILE:patchpkg>)
    set_tests_properties(patchpkg-check-win PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
    # build is native only: the package for the installation under Wine comes from the
    # native build's patchpkg; the test is skipped when that has not been built.
    set(PS_NATIVE_PATCHPKG ${CMAKE_SOURCE_DIR}/build/native/tools/patchpkg/patchpkg
        CACHE FILEPATH "The native patchpkg that builds the package for the installation test")
    if(TARGET PatchSetup AND TARGET demo_driver)
      add_test(NAME patchpkg-build-install
               COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_build_install.sh ${PS_NATIVE_PATCHPKG} $<TARGET_FILE:PatchSetup>
                       $<TARGET_FILE:demo_driver> ${PS_WINE_HOME} ${CMAKE_SOURCE_DIR}/examples/patch)
      set_tests_properties(patchpkg-build-install PROPERTIES FIXTURES_REQUIRED "wine;pelvaro"
                           RESOURCE_LOCK registry-pelvaro SKIP_RETURN_CODE 77 TIMEOUT 300)
    endif()
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_sources(patchpkg PRIVATE ${PATCHPKG_AUTHORING_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/package_writer.cpp)
target_link_libraries(patchpkg PRIVATE PkgConfig::LIBZIP)
target_compile_definitions(patchpkg PRIVATE PATCHPKG_VERSION="${PROJECT_VERSION}")

if(PS_TESTS)
  enable_testing()  # this folder is added before the top level turns testing on
  add_test(NAME patchpkg-check COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/test_check.py $<TARGET_FILE:patchpkg>)
  set_tests_properties(patchpkg-check PROPERTIES TIMEOUT 120)
endif()
