# vela_library(<Name> [DEPS <targets>...])
# One static library per source folder: every .cpp and .h of the folder (not of its
# sub-folders, which are libraries of their own).
function(vela_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    # A folder that has no code yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vela_test(<library>): one GoogleTest program per library, from tests/<folder>/*.cpp,
# registered with ctest. With LOCALE_TOO the program runs a second time under a German
# locale, where a decimal comma would show up. ELSEWHERE names the cases (GoogleTest
# filter patterns) that run only inside another entry: the entry under Xvfb that makes a
# control image, or a test that starts them as its peer. They get no entry of their own,
# where they would only skip.
function(vela_test lib)
  cmake_parse_arguments(ARG "LOCALE_TOO;WIDGETS" "" "DEPS;ELSEWHERE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    return()
  endif()
  set(_name test_${lib})
  string(REPLACE "/" "_" _name ${_name})
  add_executable(${_name} ${_sources})
  set_target_properties(${_name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_WIDGETS)
    target_link_libraries(${_name} PRIVATE vela_testmain_widgets)
  else()
    target_link_libraries(${_name} PRIVATE vela_testmain)
  endif()
  target_link_libraries(${_name} PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock)
  set(_filter "*")
  if(ARG_ELSEWHERE)
    list(JOIN ARG_ELSEWHERE ":" _elsewhere)
    set(_filter "-${_elsewhere}")
  endif()
  gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${_filter}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=")
  if(ARG_LOCALE_TOO)
    add_test(NAME ${_name}_de_DE COMMAND ${_name} --gtest_brief=1)
    set_tests_properties(${_name}_de_DE PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=de_DE.UTF-8;LC_ALL=de_DE.UTF-8")
  endif()
endfunction()

# vela_missing_xvfb(<test name>): the ctest entry <test name> that runs under Xvfb, where
# xvfb-run is missing: it fails and says so (the test set-up installs it), so that the
# entry is not silently left out.
function(vela_missing_xvfb test)
  add_test(NAME ${test} COMMAND sh -c
    "echo 'xvfb-run is missing (scripts/install-deps.sh test installs it); configure again afterwards' >&2; exit 1")
endfunction()

# vela_control_image(<name> <test program> <gtest filter>): a window's control image,
# painted by a real X server (Xvfb) and written to build/screenshots/<name>.png by the
# tests the filter selects; the ctest entry is <name>_screenshot.
function(vela_control_image name program filter)
  if(NOT TARGET ${program})
    return()
  endif()
  find_program(XVFB_RUN xvfb-run)
  if(NOT XVFB_RUN)
    vela_missing_xvfb(${name}_screenshot)
    return()
  endif()
  add_test(NAME ${name}_screenshot
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
      ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=xcb VELA_SCREENSHOT=${CMAKE_BINARY_DIR}/screenshots/${name}.png
      $<TARGET_FILE:${program}> --gtest_filter=${filter})
  set_tests_properties(${name}_screenshot PROPERTIES TIMEOUT 60 RUN_SERIAL TRUE)
endfunction()
