// Defaults that the sanitizer runtime asks every program of the sanitizer build for.

extern "C" {

// OpenSSL, initialised by curl_global_init on whichever thread first sends a request, gives that
// thread error-queue state that its exit handler later orphans; the leak is the library's, once
// per process, and its frames end inside libcrypto.
const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
}
