/*
 * dibload.h: the safe import, as a library. One call turns a file, an open
 * descriptor or a block of memory holding a DIB or BMP file into a picture:
 * top-down rows of palette indices, RGB or RGBA bytes, one allocation the
 * caller frees with dib_picture_free.
 *
 * The library loads the dib module as any host does (its seven exports),
 * reads the input once into a private copy that nothing can change during
 * the import, turns every shape it reads into the one packed DIB the module
 * reads (or refuses it in words), checks the module's answers against the
 * file, and sizes every buffer itself. No file, however damaged or changed
 * while it is read, makes it write outside its own buffers.
 *
 * C89 and C++ alike. Every function may be called from several threads at
 * once for different pictures; a picture belongs to the caller.
 */
#ifndef DIBLOAD_H
#define DIBLOAD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DIBLOAD_BUILDING) && !defined(_WIN32)
#define DIBLOAD_API __attribute__((visibility("default")))
#elif defined(DIBLOAD_BUILDING) && defined(_WIN32)
#define DIBLOAD_API __declspec(dllexport)
#else
#define DIBLOAD_API
#endif

#define DIBLOAD_VERSION_MAJOR 0
#define DIBLOAD_VERSION_MINOR 1

/* Stable error codes: a host may switch on them; the numbers never change
 * meaning. The words of dib_error.message may change between versions. */
typedef enum dib_code {
  DIB_LOAD_OK = 0,
  DIB_LOAD_ARGUMENT = 1,   /* a null pointer or an option out of range */
  DIB_LOAD_MODULE = 2,     /* the module could not be loaded or initialised */
  DIB_LOAD_UNREADABLE = 3, /* the input could not be opened or read */
  DIB_LOAD_NOT_DIB = 4,    /* not a DIB or BMP file (another format, empty) */
  DIB_LOAD_REFUSED = 5,    /* a DIB shape this library does not read */
  DIB_LOAD_DAMAGED = 6,    /* a DIB whose sizes or data do not add up */
  DIB_LOAD_TOO_LARGE = 7,  /* over the input or pixel limit */
  DIB_LOAD_CHANGED = 8,    /* the input kept changing while it was read */
  DIB_LOAD_MODULE_FAILED = 9, /* the module refused or misreported the file */
  DIB_LOAD_NO_MEMORY = 10
} dib_code;

typedef struct dib_error {
  int code; /* a dib_code */
  /* One line in words: what was found and what to do; no file name (the
   * caller knows which file it passed). */
  char message[512];
} dib_error;

typedef enum dib_kind {
  DIB_INDEXED = 1, /* one byte a pixel: an index into palette */
  DIB_RGB = 2,     /* three bytes a pixel: red, green, blue */
  DIB_RGBA = 3     /* four bytes a pixel: red, green, blue, alpha */
} dib_kind;

/* A picture's layout is fixed: unlike dib_load_options and dib_facts it has
 * no struct_size and gains no fields. Whatever a later version adds about a
 * picture comes as functions that take the picture (and reach the rest
 * through internal_), so code built against this header keeps working. */
typedef struct dib_picture {
  int32_t width;   /* > 0 */
  int32_t height;  /* > 0 */
  int kind;        /* a dib_kind */
  int bits_stored; /* bits per pixel as the file stores them */
  uint8_t* pixels; /* height rows, top row first, stride bytes apart */
  size_t stride;   /* >= width * bytes a pixel */
  /* DIB_INDEXED: palette_size meaningful entries (1 .. 256), R, G, B each;
   * the indices in pixels are below palette_size. */
  uint32_t palette_size;
  uint8_t palette[256][3];
  /* Pixels per metre as the file gives them; 0 where it gives none. */
  int32_t x_pixels_per_metre;
  int32_t y_pixels_per_metre;
  /* What was changed to read the file, in words ("RLE8, decoded"),
   * note_count of them; null when there are none. */
  size_t note_count;
  const char* const* notes;
  void* internal_; /* the library's; dib_picture_free releases it */
} dib_picture;

typedef struct dib_load_options {
  /* sizeof(dib_load_options), so that fields added later are told apart. */
  size_t struct_size;
  /* The module to load: this path; null for the DIB_MODULE environment
   * variable, else the module installed beside the library. */
  const char* module_path;
  /* The most pixels (width * height) a picture may have; 0 for the
   * default, DIB_LOAD_DEFAULT_MAX_PIXELS. */
  uint64_t max_pixels;
} dib_load_options;

#define DIB_LOAD_DEFAULT_MAX_PIXELS ((uint64_t)178956970u)

/* Fills *options with the defaults (struct_size set). */
DIBLOAD_API void dib_load_options_init(dib_load_options* options);

/* Each fills *picture and returns DIB_LOAD_OK, or clears *picture, fills
 * *error (when not null) and returns its code. options may be null for the
 * defaults. */
DIBLOAD_API int dib_load_path(const char* path,
                              const dib_load_options* options,
                              dib_picture* picture,
                              dib_error* error);
DIBLOAD_API int dib_load_memory(const void* data,
                                size_t size,
                                const dib_load_options* options,
                                dib_picture* picture,
                                dib_error* error);
#ifndef _WIN32
/* Reads fd from its current position to its end; fd stays open. */
DIBLOAD_API int dib_load_fd(int fd,
                            const dib_load_options* options,
                            dib_picture* picture,
                            dib_error* error);
#endif

/* What a file is, as far as its headers tell, without its pixels where the
 * headers tell all (an RLE file is decoded to learn whether it is whole). */
typedef struct dib_facts {
  size_t struct_size;        /* sizeof(dib_facts), set by the caller */
  char container[48];        /* "packed DIB", "BMP file", "PNG file", ... */
  char header_name[48];      /* "BITMAPINFOHEADER", "V5 header (124 bytes)" */
  char compression_name[32]; /* "uncompressed", "RLE8", "bit fields", ... */
  uint32_t header_bytes;     /* the info header's size as found */
  int64_t width;             /* as stored */
  int64_t height;            /* as stored; negative: top-down */
  int bits_stored;           /* bits per pixel as stored */
  int kind;                  /* the dib_kind a load gives; 0 when refused */
  uint32_t colours;          /* meaningful palette entries; 0 for none */
  uint32_t compression;      /* as stored */
  int top_down;
  int alpha;     /* the picture carries alpha */
  int truncated; /* data ends early; the rest reads as 0 */
  int32_t x_pixels_per_metre;
  int32_t y_pixels_per_metre;
  int converts;      /* a load of it would succeed */
  dib_error refusal; /* when !converts: why, as a load says it */
  char notes[512];   /* what a load changes, "; " between */
} dib_facts;

/* Fills *facts (struct_size set by the caller) and returns DIB_LOAD_OK when
 * the input could be read at all, whether or not it converts (see
 * facts->converts); else the code of why it could not be read, with
 * *error. */
DIBLOAD_API int dib_probe_path(const char* path,
                               const dib_load_options* options,
                               dib_facts* facts,
                               dib_error* error);
DIBLOAD_API int dib_probe_memory(const void* data,
                                 size_t size,
                                 const dib_load_options* options,
                                 dib_facts* facts,
                                 dib_error* error);

/* Frees what a load put in *picture and clears it; a cleared picture is
 * no error. */
DIBLOAD_API void dib_picture_free(dib_picture* picture);

/* The words of a code, for hosts that keep only the number. */
DIBLOAD_API const char* dib_code_name(int code);

#ifdef __cplusplus
}
#endif

#endif /* DIBLOAD_H */
