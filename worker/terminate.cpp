// The worker's terminate handler, in place of libstdc++'s default one.
//
// The worker throws nothing and catches nothing; the one way it can reach
// std::terminate is an allocation failing while it builds the few small
// values of a run, which it does not handle. The default handler would then
// print the exception's type to standard error, a second line beside the
// one report line that is all a run may write there. This one ends the
// process as the default does, without a word.
//
// Replacing it also leaves the default out of the static program, and with
// it the C++ name demangler and formatted stdio it calls: over 100 KiB that
// a run never executes but still maps in, since the kernel maps the cached
// pages around every page a run touches.
#include <cstdlib>
#include <exception>

#if defined(__GLIBCXX__)
// The name is the one libstdc++ installs as its default handler.
namespace __gnu_cxx {                 // NOLINT(cert-dcl58-cpp)
void __verbose_terminate_handler() {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
  std::abort();
}
}  // namespace __gnu_cxx
#elif defined(_LIBCPP_VERSION)
// libc++abi's default handler ("libc++abi: terminating ...") is no symbol
// that a program may replace, so this one is installed before main runs.
namespace {
[[noreturn]] void abort_quietly() noexcept { std::abort(); }
[[maybe_unused]] const std::terminate_handler kPrevious = std::set_terminate(abort_quietly);
}  // namespace
#endif
