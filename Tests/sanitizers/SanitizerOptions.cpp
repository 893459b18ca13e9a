// Default options of the sanitizer runtimes, compiled into every program of a sanitizer build
// (cmake/Sanitizers.cmake), so that a test or fuzz target started by hand behaves as under ctest.
// Options given in the environment (ASAN_OPTIONS, TSAN_OPTIONS, ...) still take precedence.

#ifndef QUORVEX_SANITIZER_DIR
 #error "QUORVEX_SANITIZER_DIR must name the folder of the suppression files"
#endif

#define QUORVEX_SANITIZER_CALLBACK extern "C" __attribute__ ((visibility ("default"), used))

// Any undefined behaviour ends the program with a stack trace, so that the test fails.
QUORVEX_SANITIZER_CALLBACK const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

QUORVEX_SANITIZER_CALLBACK const char* __asan_default_options()
{
    return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1";
}

QUORVEX_SANITIZER_CALLBACK const char* __lsan_default_options()
{
    return "suppressions=" QUORVEX_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

// A report does not stop the program (the next ones are worth seeing too), but the exit status
// is then 66 and the test fails.
QUORVEX_SANITIZER_CALLBACK const char* __tsan_default_options()
{
    return "suppressions=" QUORVEX_SANITIZER_DIR "/tsan.supp:second_deadlock_stack=1:print_suppressions=0";
}
