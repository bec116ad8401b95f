#pragma once
// Hand-offs ThreadSanitizer cannot see. GLib's main loop, GTask and thread pool synchronise
// with futexes and atomics in code that is not built with the sanitizer, so an object made on
// one thread and handed through them to another looks to it like memory touched without any
// synchronisation. At each such hand-off the sending thread marks the object released and the
// receiving thread marks it acquired, which is the order GLib guarantees. In every other build
// both are nothing.

#if defined(__SANITIZE_THREAD__)
#define PELMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELMORA_THREAD_SANITIZER 1
#endif
#endif

#ifdef PELMORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace pelmora {

// Before `object` is handed to another thread through GLib.
inline void handOffRelease(const void* object) {
#ifdef PELMORA_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// On the thread that received `object` through GLib, before it is used.
inline void handOffAcquire(const void* object) {
#ifdef PELMORA_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

}  // namespace pelmora
