// The umockdev preload comes before the AddressSanitizer runtime in the list of
// libraries; the runtime copes, but checks the order unless told not to. Read
// by the runtime at start-up in sanitizer builds, ignored otherwise; options
// in ASAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() {
  return "verify_asan_link_order=0";
}
