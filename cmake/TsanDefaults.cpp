// Linked into every program of the ThreadSanitizer build. The tests start the
// app and their helpers with an environment of their own, without the run's
// TSAN_OPTIONS: there a report (Qt is not built for the sanitizer, so its own
// memory raises some) goes to a file that scripts/test --tsan reads with the
// others, instead of into the program's output or its exit status. The
// sanitizer's second of sleep before every exit, there to catch races with
// exit-time destructors, is left out: the app ends through _exit and runs
// none, and the tests time how quickly it ends.
extern "C" const char* __tsan_default_options() {
  return "exitcode=0:atexit_sleep_ms=0:log_path=/tmp/vesk-tsan-report";
}
