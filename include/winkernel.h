/*
 * winkernel.h: the few Windows kernel functions that the dib module calls,
 * as provided on Linux by libwinkernel.so, the project's stand-in for
 * kernel32. Signatures follow Win32: LONG, UINT and HFILE are 32 bits on
 * every build, handles are pointer-sized and opaque.
 *
 * A host on Linux makes its FileRecord with these functions, exactly as a
 * Windows host does with kernel32's.
 */
#ifndef WINKERNEL_H
#define WINKERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WINKERNEL_BUILDING)
#define WINKERNEL_API __attribute__((visibility("default")))
#else
#define WINKERNEL_API
#endif

typedef void* HGLOBAL;
typedef void* HLOCAL;
typedef int32_t HFILE;

#define HFILE_ERROR ((HFILE)-1)

/* GlobalAlloc flags. The obsolete ones are accepted and change nothing;
 * a bit outside GMEM_VALID_FLAGS fails the call. */
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_NOT_BANKED 0x1000u
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GMEM_NOTIFY 0x4000u
#define GMEM_VALID_FLAGS 0x7F72u

/* LocalAlloc flags, likewise. */
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LMEM_NOCOMPACT 0x0010u
#define LMEM_NODISCARD 0x0020u
#define LMEM_DISCARDABLE 0x0F00u
#define LMEM_VALID_FLAGS 0x0F72u

/* _lopen access and share flags. Access 3 opens with no access at all; the
 * share values 0x50 to 0x70 share as OF_SHARE_DENY_NONE; every bit outside
 * 0x73 is ignored. Share modes bind every open made through _lopen, in this
 * process and in others that use this library, but not opens made any
 * other way (open(), fopen()): unlike the Windows kernel, the stand-in
 * cannot refuse those. Only regular files open, and a FIFO or a device is
 * refused at once, without waiting. */
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040

/* _llseek origins. */
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

WINKERNEL_API HGLOBAL GlobalAlloc(uint32_t flags, size_t bytes);
WINKERNEL_API void* GlobalLock(HGLOBAL block);
WINKERNEL_API int32_t
GlobalUnlock(HGLOBAL block); /* nonzero while still locked */
/* Bytes of the block; 0 for a handle that is none. */
WINKERNEL_API size_t GlobalSize(HGLOBAL block);
WINKERNEL_API HGLOBAL GlobalFree(HGLOBAL block); /* null on success */

/* Local blocks live in the same heap as global ones: GlobalLock locks a
 * movable local block, and each free releases the other's blocks. */
WINKERNEL_API HLOCAL LocalAlloc(uint32_t flags, size_t bytes);
WINKERNEL_API HLOCAL LocalFree(HLOCAL block); /* null on success */

WINKERNEL_API HFILE _lopen(const char* path, int32_t mode); /* -1 on failure */
WINKERNEL_API int32_t _llseek(HFILE file, int32_t offset, int32_t origin);
WINKERNEL_API uint32_t _lread(HFILE file,
                              void* buffer,
                              uint32_t count); /* 0xFFFFFFFF on failure */
WINKERNEL_API int32_t _lclose(HFILE file);     /* 0 on success */

#ifdef __cplusplus
}
#endif

#endif /* WINKERNEL_H */
