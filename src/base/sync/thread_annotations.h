#pragma once

// Clang's thread-safety attributes, checked by -Wthread-safety: a field
// GUARDED_BY(mu) may be touched only with mu held, a function REQUIRES(mu)
// only with mu held, and EXCLUDES(mu) only without it. Other compilers see
// nothing. Use them with Mutex and MutexLock (sync/mutex.h); std::mutex
// carries no attributes in libstdc++.

#if defined(__clang__)
#define QUARN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARN_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUARN_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUARN_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUARN_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUARN_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QUARN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) QUARN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUARN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUARN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCK_FUNCTION(...) ACQUIRE(__VA_ARGS__)
#define UNLOCK_FUNCTION(...) RELEASE(__VA_ARGS__)
#define ASSERT_CAPABILITY(x) QUARN_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS QUARN_THREAD_ANNOTATION(no_thread_safety_analysis)
