# Flags for every target. The host reference must be bit-exact IEEE single
# precision, so contraction of multiply-adds is off and nothing tunes for the
# build machine or relaxes floating-point semantics.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 gives false alarms at -O2 and above: std::optional and std::variant
  # members as maybe-uninitialized, and std::string concatenation inlined into a
  # memcpy it believes may overlap (-Wrestrict).
  add_compile_options(-Wno-maybe-uninitialized -Wno-restrict)
endif()

if(ZUV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build: every library carries libFuzzer's coverage instrumentation
# and both sanitizers; only the fuzz targets link libFuzzer itself (fuzz/).
if(ZUV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZUV_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
