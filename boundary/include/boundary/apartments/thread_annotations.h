#pragma once
// Which lock guards what, said so that clang's -Wthread-safety checks it at compile time. Other
// compilers see nothing.
#if defined(__clang__)
#define AGENTDESK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define AGENTDESK_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (boundary::Mutex).
#define CAPABILITY(name) AGENTDESK_THREAD_ANNOTATION(capability(name))
// An object that holds a lock for its own lifetime (boundary::MutexLock).
#define SCOPED_CAPABILITY AGENTDESK_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only under `lock`.
#define GUARDED_BY(lock) AGENTDESK_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target is read and written only under `lock`.
#define PT_GUARDED_BY(lock) AGENTDESK_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function called with the locks held, which it leaves held.
#define REQUIRES(...) AGENTDESK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function called without the locks, which it takes itself.
#define EXCLUDES(...) AGENTDESK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) AGENTDESK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) AGENTDESK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) AGENTDESK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// Tells the analysis that the lock is held here (a check it cannot follow).
#define ASSERT_CAPABILITY(lock) AGENTDESK_THREAD_ANNOTATION(assert_capability(lock))
#define RETURN_CAPABILITY(lock) AGENTDESK_THREAD_ANNOTATION(lock_returned(lock))
// For the few functions the analysis cannot follow (the waits of a condition variable).
#define NO_THREAD_SAFETY_ANALYSIS AGENTDESK_THREAD_ANNOTATION(no_thread_safety_analysis)
