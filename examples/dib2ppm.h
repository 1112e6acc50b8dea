/*
 * dib2ppm.h: what the three files of dib2ppm share. dib2ppm.c makes the
 * module's calls and checks what it is given and told; dib2ppm_input.c
 * (Linux) checks the input and copies it into a sealed memfd that the
 * import then holds; dib2ppm_output.c writes the PPM beside OUT and renames
 * it over OUT when complete. Include it first: it sets the feature macros
 * the system headers read.
 */
#ifndef DIB2PPM_H
#define DIB2PPM_H

#ifdef __linux__
/* memfd_create, mkstemp, fdopen, lstat, sigaction, CLOCK_REALTIME_COARSE */
#define _GNU_SOURCE
/* 64-bit file sizes on 32-bit builds too: a file past 2 GiB is measured and
 * refused in words, where it would fail to open. */
#define _FILE_OFFSET_BITS 64
#endif

#include <stddef.h>
#ifndef _WIN32
#include <sys/types.h>
#endif

#include "dib.h"

/* Prints "dib2ppm: PATH: " and the words on one line of stderr; 1. */
int Fail(const char* path, const char* format, ...);

#ifdef _WIN32
typedef unsigned long Permissions; /* unused: Windows keeps its own */
#else
typedef mode_t Permissions;
/* A file's kind in words, for one that is not a regular file. */
const char* FileKind(mode_t mode);
#endif

/* May the PPM stand at OUT? 0 with the permissions it gets, or 1 after a
 * message: only a regular file the user may write is ever replaced. */
int CheckOutput(const char* out, Permissions* mode);

/* Writes the image the module read, top row first, as a binary PPM at OUT
 * (through a temporary file renamed over it): 0, or 1 after a message. */
int WritePpm(const char* out,
             Permissions mode,
             const ImageRecord* image,
             size_t depth,
             size_t width,
             size_t height);

#ifdef __linux__
/* Refuses, before anything is opened, an input that is not a regular file
 * and an output that is the input: 0, or 1 after a message. */
int CheckInput(const char* in, const char* out);

/* The input copied into a sealed memfd whose name, /proc/self/fd/N, goes
 * to path: the descriptor, or -1 after a message. */
int Snapshot(const char* in, char* path, size_t size);
#endif

#endif
