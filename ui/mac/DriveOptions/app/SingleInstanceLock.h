#pragma once
// The options app's single-instance lock: an advisory flock on "/tmp/" + name + real user id +
// ".odrivelock". A lock file left behind by a process that died does not block the next start.
// Not thread-safe; the main thread uses it.

#include <stddef.h>

struct si_checker {
    char* path; // full path of the lock file
    int fd;     // descriptor of the locked file; -1 = no lock held
};

// 0 on success (*out receives a record without a lock); 1 for a null name or out-pointer or a
// path that cannot be formatted; 2 when memory runs out.
int sic_create(const char* name, si_checker** out);
// 1 when the lock was taken; 0 for a null record, a lock already held by it, a file that cannot
// be opened, is not a regular file of ours (a planted symlink included), or is locked elsewhere.
int sic_try_lock(si_checker* checker);
// The same with the reason of a refusal: 1 when the lock was taken, 0 when another process
// holds it, -1 for anything else (a null or busy record, a file that cannot be opened or locked,
// is not a regular file of ours), with the reason written to why (size bytes, may be null).
int sic_try_lock_reason(si_checker* checker, char* why, size_t size);
// Runs hook between opening the lock file and locking it (null: none), for tests.
void SetBeforeLockForTests(void (*hook)());
// Runs hook in sic_unlock between its deleting the file and releasing the lock (null: none), for tests.
void SetWithinUnlockForTests(void (*hook)());
// Deletes the lock file when it is still the one locked (a file that replaced it at the path
// stays), then releases the held lock and closes its descriptor.
void sic_unlock(si_checker* checker);
// Unlocks, frees the record and nulls the pointer; null pointers are ignored.
void sic_destroy(si_checker** checker);
