// Defaults the sanitizer runtimes read at start-up; the environment's *SAN_OPTIONS still win.

extern "C" {

const char* __asan_default_options() {
  // A smaller quarantine than the default 256 MB, so that the fuzz runs' limit of 512 MB measures
  // the reader, not memory held back for use-after-free checks.
  return "detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:"
         "check_initialization_order=1:quarantine_size_mb=64";
}

const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" VIVI_UBSAN_SUPPRESSIONS;
}

// Leaks that belong to the libraries built without sanitizers, one "leak:<module>" a line.
const char* __lsan_default_suppressions() {
  return "";
}
}
