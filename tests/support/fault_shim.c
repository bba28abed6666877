/* A library preloaded (LD_PRELOAD) into a program under test to make the disk refuse chosen
 * operations, as a full or failing disk does; every other call goes to the C library as it is.
 *
 *   TARVIC_FAULT_MKDTEMP=TEXT        mkdtemp of a template holding TEXT fails with ENOSPC
 *   TARVIC_FAULT_RENAME=TEXT:SUFFIX  a rename (rename, renameat, renameat2) of a path holding TEXT
 *                                    and ending with SUFFIX fails with EIO
 *   TARVIC_FAULT_FSYNC=SUFFIX        fsync or fdatasync of a file or folder whose path ends with
 *                                    SUFFIX fails with EIO
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int holds(const char* variable, const char* path) {
    const char* text = getenv(variable);
    return text != NULL && *text != '\0' && path != NULL && strstr(path, text) != NULL;
}

static int refused_rename(const char* from) {
    const char* rule = getenv("TARVIC_FAULT_RENAME");
    const char* colon = rule != NULL ? strchr(rule, ':') : NULL;
    char part[256];
    const size_t size = colon != NULL ? (size_t)(colon - rule) : 0;
    if (size == 0 || size >= sizeof part || from == NULL) return 0;
    memcpy(part, rule, size);
    part[size] = '\0';
    const size_t length = strlen(from);
    const size_t tail = strlen(colon + 1);
    if (tail > length || strcmp(from + length - tail, colon + 1) != 0 || !strstr(from, part)) {
        return 0;
    }
    errno = EIO;
    return 1;
}

char* mkdtemp(char* pattern) {
    static char* (*real)(char*);
    if (holds("TARVIC_FAULT_MKDTEMP", pattern)) {
        errno = ENOSPC;
        return NULL;
    }
    if (real == NULL) real = (char* (*)(char*))dlsym(RTLD_NEXT, "mkdtemp");
    return real(pattern);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (refused_rename(from)) return -1;
    if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (refused_rename(from)) return -1;
    if (real == NULL)
        real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static int (*real)(int, const char*, int, const char*, unsigned int);
    if (refused_rename(from)) return -1;
    if (real == NULL) {
        real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT,
                                                                                "renameat2");
    }
    return real(from_dir, from, to_dir, to, flags);
}

/* Whether the open file `fd` is one whose sync is to fail: its path, as the process's descriptor
 * table names it, ends with the suffix asked for. */
static int refused_sync(int fd) {
    const char* suffix = getenv("TARVIC_FAULT_FSYNC");
    char link[64];
    char path[4096];
    if (suffix == NULL || *suffix == '\0') return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    const size_t tail = strlen(suffix);
    if (length < 0 || (size_t)length < tail || memcmp(path + length - tail, suffix, tail) != 0) {
        return 0;
    }
    errno = EIO;
    return 1;
}

int fsync(int fd) {
    static int (*real)(int);
    if (refused_sync(fd)) return -1;
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (refused_sync(fd)) return -1;
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return real(fd);
}
