# zoka_add_library(NAME SOURCES ... [DEPS ...])
# One static library per folder, headers found from the project root.
function(zoka_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# zoka_add_test(NAME SOURCES ... [DEPS ...] [GUI])
# One test executable per library. The shared main points HOME and the XDG
# folders at a fresh temporary folder and selects the offscreen Qt platform.
function(zoka_add_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    set(main zoka_test_main_gui)
  else()
    set(main zoka_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${main} ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # The thread sanitizer runs the table cases over every module several
  # times slower than the other builds.
  if(ZOKA_SANITIZE STREQUAL "thread")
    set(timeout 1500)
  else()
    set(timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# zoka_add_bench(NAME SOURCES ... [DEPS ...])
function(zoka_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY ZOKA_BENCHMARKS ${name})
endfunction()
