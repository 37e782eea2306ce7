# Debian packages only; see README.md for the list the set-up command installs.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CapnProto REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

if(ZUV_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ZUV_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# zuv_add_library(name SOURCES ... DEPS ...): one static library per subsystem,
# headers beside sources and included as "zuv/<name>/<file>.hpp".
function(zuv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zuv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zuv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zuv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zuv_add_test(name SOURCES ... DEPS ...): one GoogleTest executable registered with ctest.
# Discovered tests take one environment entry only (the discovery script splits
# lists); tests that run the real binary find it beside their own executable.
function(zuv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/sanitizer_options.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ZUV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

function(zuv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()
