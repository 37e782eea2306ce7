// Sanitizer settings built into every test executable and fuzz target, so a
// plain ctest run behaves like CI: allocations that tests make huge on purpose
// must fail as errors (std::bad_alloc), not abort the run.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=1:allocator_may_return_null=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
