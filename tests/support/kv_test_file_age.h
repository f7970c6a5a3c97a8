// Backdating files, for tests of what is cleared once it is old enough.
#ifndef TESTS_SUPPORT_KV_TEST_FILE_AGE_H
#define TESTS_SUPPORT_KV_TEST_FILE_AGE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

// Sets the access and modification times of a file (not of a link's target) `seconds` into the
// past; false when they cannot be set.
inline bool KV_TestBackdateFile(const char* path, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0;
}

#endif
