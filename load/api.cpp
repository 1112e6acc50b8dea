// api.cpp: the C functions of dibload.h over the C++ import. Nothing
// thrown crosses: a refused allocation comes back as DIB_LOAD_NO_MEMORY.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dibload.h"
#include "load/load.h"

namespace dibload {
namespace {

// What a picture owns besides its pixels' pointer.
struct Owned {
  // The picture handed to the caller only borrows from here: its pixels, its notes and the texts
  // they point to last until dib_picture_free deletes this object.
  PixelBuffer pixels;
  std::vector<std::string> notes;
  // Each entry is the c_str of the note at the same index, giving C callers a plain array. It is
  // filled once and goes stale if notes is changed afterwards.
  std::vector<const char*> pointers;
};

const char kAdvice[] =
    "; give the module's path in module_path, or set DIB_MODULE";

// snprintf cuts a text that is too long and still ends it with a zero byte: with size 8,
// "compression" becomes "compres". The text goes through "%s", so a percent sign in a path or
// reason is not taken as a format.
void CopyText(char* to, std::size_t size, const std::string& from) {
  std::snprintf(to, size, "%s", from.c_str());
}

// Returns the code it was given, so a caller can refuse in one return statement. The record is
// optional: with a null error the code alone tells the result.
int Fail(dib_error* error, int code, const std::string& message) {
  if (error != nullptr) {
    error->code = code;
    CopyText(error->message, sizeof error->message, message);
  }
  return code;
}

void Succeed(dib_error* error) {
  if (error != nullptr) {
    error->code = DIB_LOAD_OK;
    error->message[0] = '\0';
  }
}

// The values in force once the options are read. The pixel limit starts at the default and changes
// only when the caller gives a nonzero one.
struct Settings {
  std::string modulePath;
  std::uint64_t maxPixels = DIB_LOAD_DEFAULT_MAX_PIXELS;
};

// The options as given, or false: a struct_size that is not one this
// library knows the fields of.
bool ReadOptions(const dib_load_options* options, Settings* s) {
  if (options == nullptr) {
    s->modulePath = DefaultModulePath();
    return true;
  }
  // The size is checked before any other field is read, since it tells how far the caller's struct
  // reaches. It must cover max_pixels to its end; a larger struct is accepted and its further
  // fields are ignored. A struct_size of 0 is refused.
  const std::size_t size = options->struct_size;
  if (size < offsetof(dib_load_options, max_pixels) + sizeof(std::uint64_t))
    return false;
  s->modulePath = options->module_path != nullptr
                      ? AsGiven(options->module_path)
                      : DefaultModulePath();
  if (options->max_pixels != 0)
    s->maxPixels = options->max_pixels;
  return true;
}

// The options read and their module loaded: DIB_LOAD_OK, or the code of
// the refusal, with *error filled.
int Prepare(const dib_load_options* options,
            Settings* s,
            const Module** module,
            dib_error* error) {
  if (!ReadOptions(options, s))
    return Fail(error, DIB_LOAD_ARGUMENT,
                "options of an unknown size (struct_size); fill them with "
                "dib_load_options_init");
  const auto loaded = LoadModule(s->modulePath, kAdvice);
  if (!loaded)
    return Fail(error, DIB_LOAD_MODULE, loaded.reason());
  *module = *loaded;
  return DIB_LOAD_OK;
}

// Fills a picture from whatever take delivers. take is a callable, not a finished snapshot, so the
// input is read only after the options and module are accepted, and inside the try. Being
// noexcept, the function ends the program on any exception other than bad_alloc. The picture is
// emptied at once without releasing what it held, so a filled one must go through dib_picture_free
// before it is reused.
template <typename Take>
int LoadWith(Take take,
             const dib_load_options* options,
             dib_picture* picture,
             dib_error* error) noexcept {
  if (picture == nullptr)
    return Fail(error, DIB_LOAD_ARGUMENT,
                "no picture to fill (a null pointer)");
  *picture = dib_picture{};
  try {
    Settings s;
    const Module* module = nullptr;
    if (const int code = Prepare(options, &s, &module, error);
        code != DIB_LOAD_OK)
      return code;
    Loaded l = Load(*module, take(), s.maxPixels);
    if (!l.ok)
      return Fail(error, l.code, l.reason);
    auto* owned = new Owned;
    owned->pixels = std::move(l.image.pixels);
    owned->notes = std::move(l.changes);
    // The pointers are taken once the notes are in their final place. A short string may keep its
    // characters inside the string object, so adding a note later could move them and leave these
    // pointers dangling.
    for (const std::string& n : owned->notes)
      owned->pointers.push_back(n.c_str());
    picture->width = l.image.width;
    picture->height = l.image.height;
    picture->kind = l.image.kind;
    picture->bits_stored = l.facts.bitsStored;
    picture->pixels = owned->pixels.get();
    picture->stride = l.image.stride;
    // Other kinds keep the zeroed palette and palette_size of the reset above. The whole array is
    // copied, whatever the number of entries in use.
    if (l.image.kind == DIB_INDEXED) {
      picture->palette_size = l.image.paletteSize;
      std::memcpy(picture->palette, l.image.palette, sizeof picture->palette);
    }
    picture->x_pixels_per_metre = l.xPelsPerMeter;
    picture->y_pixels_per_metre = l.yPelsPerMeter;
    picture->note_count = owned->pointers.size();
    picture->notes = owned->pointers.empty() ? nullptr : owned->pointers.data();
    // From here the picture owns the object; dib_picture_free finds it through this pointer.
    picture->internal_ = owned;
    Succeed(error);
    return DIB_LOAD_OK;
  } catch (const std::bad_alloc&) {
    *picture = dib_picture{};
    return Fail(error, DIB_LOAD_NO_MEMORY, "not enough memory");
  }
}

// Works like LoadWith but stops at the probe step and hands out no memory to free. A file that was
// read but cannot be converted still counts as success here: the reason goes into facts->refusal,
// and error is cleared.
template <typename Take>
int ProbeWith(Take take,
              const dib_load_options* options,
              dib_facts* facts,
              dib_error* error) noexcept {
  if (facts == nullptr)
    return Fail(error, DIB_LOAD_ARGUMENT, "no facts to fill (a null pointer)");
  // Unlike the picture, facts is also input: the caller sets struct_size beforehand. A larger size
  // passes, but only sizeof(dib_facts) bytes are written.
  const std::size_t size = facts->struct_size;
  if (size < sizeof(dib_facts))
    return Fail(error, DIB_LOAD_ARGUMENT,
                "facts of an unknown size (struct_size); set it to "
                "sizeof(dib_facts)");
  try {
    Settings s;
    const Module* module = nullptr;
    if (const int code = Prepare(options, &s, &module, error);
        code != DIB_LOAD_OK)
      return code;
    const Loaded l = Load(*module, take(), s.maxPixels, LastStep::kProbe);
    if (!l.read)
      return Fail(error, l.code, l.reason);
    // Collected in a local and copied out at the end, so a failed probe leaves the caller's facts
    // as they were. The caller's own struct_size is put back, which lets the same struct serve for
    // the next call.
    dib_facts f{};
    f.struct_size = size;
    const DibFacts& d = l.facts;
    CopyText(f.container, sizeof f.container, d.container);
    CopyText(f.header_name, sizeof f.header_name, d.headerName);
    CopyText(f.compression_name, sizeof f.compression_name, d.compressionName);
    f.header_bytes = d.headerBytes;
    f.width = d.width;
    f.height = d.height;
    f.bits_stored = d.bitsStored;
    // The kind follows the delivered depth, not the stored one: 8 or less is indexed even with
    // alpha set, while 24 gives DIB_RGBA or DIB_RGB by the alpha flag. Without a conversion it
    // stays zero, so converts must be checked first.
    if (l.ok)
      f.kind = l.delivered <= 8 ? DIB_INDEXED : d.alpha ? DIB_RGBA : DIB_RGB;
    f.colours = d.colours;
    f.compression = d.compression;
    f.top_down = d.topDown ? 1 : 0;
    f.alpha = d.alpha ? 1 : 0;
    f.truncated = d.truncated ? 1 : 0;
    f.x_pixels_per_metre = l.xPelsPerMeter;
    f.y_pixels_per_metre = l.yPelsPerMeter;
    f.converts = l.ok ? 1 : 0;
    if (!l.ok) {
      f.refusal.code = l.code;
      CopyText(f.refusal.message, sizeof f.refusal.message, l.reason);
    }
    CopyText(f.notes, sizeof f.notes, JoinChanges(l.changes));
    *facts = f;
    Succeed(error);
    return DIB_LOAD_OK;
  } catch (const std::bad_alloc&) {
    return Fail(error, DIB_LOAD_NO_MEMORY, "not enough memory");
  }
}

// The closure keeps the pointer, not a copy of the path. That is enough because it runs before the
// C function returns.
auto FromPath(const char* path, Extent extent = Extent::kPicture) {
  return [path, extent] { return TakeSnapshot(path, extent); };
}

// Empty memory may come as a null pointer; the copy reads from a byte.
auto FromMemory(const void* data,
                std::size_t size,
                Extent extent = Extent::kPicture) {
  // Static, because the returned closure still points at it after this function has ended. A null
  // pointer arrives here only with size 0; the callers refuse the rest.
  static const std::uint8_t kNothing = 0;
  const auto* bytes =
      data != nullptr ? static_cast<const std::uint8_t*>(data) : &kNothing;
  return [bytes, size, extent] { return SnapshotOfBytes(bytes, size, extent); };
}

const char kNoPath[] = "no path (a null pointer)";
const char kNoData[] = "no data (a null pointer with a size)";

}  // namespace
}  // namespace dibload

using namespace dibload;

extern "C" {

// Zeroing leaves module_path null and max_pixels 0, which ReadOptions takes as the default module
// and the default limit.
DIBLOAD_API void dib_load_options_init(dib_load_options* options) {
  if (options == nullptr)
    return;
  *options = dib_load_options{};
  options->struct_size = sizeof *options;
}

DIBLOAD_API int dib_load_path(const char* path,
                              const dib_load_options* options,
                              dib_picture* picture,
                              dib_error* error) {
  if (path == nullptr) {
    // The picture is emptied on this early refusal too, as LoadWith does, so calling
    // dib_picture_free after any failed load does nothing.
    if (picture != nullptr)
      *picture = dib_picture{};
    return Fail(error, DIB_LOAD_ARGUMENT, kNoPath);
  }
  return LoadWith(FromPath(path), options, picture, error);
}

DIBLOAD_API int dib_load_memory(const void* data,
                                size_t size,
                                const dib_load_options* options,
                                dib_picture* picture,
                                dib_error* error) {
  // A null pointer with size 0 is let through as empty input, so that Load gives the verdict on
  // it.
  if (data == nullptr && size != 0) {
    if (picture != nullptr)
      *picture = dib_picture{};
    return Fail(error, DIB_LOAD_ARGUMENT, kNoData);
  }
  return LoadWith(FromMemory(data, size), options, picture, error);
}

#ifndef _WIN32
DIBLOAD_API int dib_load_fd(int fd,
                            const dib_load_options* options,
                            dib_picture* picture,
                            dib_error* error) {
  return LoadWith([fd] { return SnapshotOfDescriptor(fd); }, options, picture,
                  error);
}
#endif

DIBLOAD_API int dib_probe_path(const char* path,
                               const dib_load_options* options,
                               dib_facts* facts,
                               dib_error* error) {
  if (path == nullptr)
    return Fail(error, DIB_LOAD_ARGUMENT, kNoPath);
  // A probe asks for the headers' extent only, in step with the kProbe step at which ProbeWith
  // stops.
  return ProbeWith(FromPath(path, Extent::kHeaders), options, facts, error);
}

DIBLOAD_API int dib_probe_memory(const void* data,
                                 size_t size,
                                 const dib_load_options* options,
                                 dib_facts* facts,
                                 dib_error* error) {
  if (data == nullptr && size != 0)
    return Fail(error, DIB_LOAD_ARGUMENT, kNoData);
  return ProbeWith(FromMemory(data, size, Extent::kHeaders), options, facts,
                   error);
}

DIBLOAD_API void dib_picture_free(dib_picture* picture) {
  if (picture == nullptr)
    return;
  // The cast back to Owned makes delete run the destructors that release pixels and notes. The
  // reset after it makes a second free of the same struct harmless, but a copy of the struct would
  // still hold the dead pointers.
  delete static_cast<Owned*>(picture->internal_);
  *picture = dib_picture{};
}

// Returns string literals, so the caller frees nothing and the text stays valid. A code not listed
// gets a text too, not null.
DIBLOAD_API const char* dib_code_name(int code) {
  switch (code) {
    case DIB_LOAD_OK:
      return "success";
    case DIB_LOAD_ARGUMENT:
      return "a null pointer or an option out of range";
    case DIB_LOAD_MODULE:
      return "the module could not be loaded";
    case DIB_LOAD_UNREADABLE:
      return "the input could not be opened or read";
    case DIB_LOAD_NOT_DIB:
      return "not a DIB or BMP file";
    case DIB_LOAD_REFUSED:
      return "a DIB shape this library does not read";
    case DIB_LOAD_DAMAGED:
      return "a damaged DIB";
    case DIB_LOAD_TOO_LARGE:
      return "over the input or pixel limit";
    case DIB_LOAD_CHANGED:
      return "the input kept changing while it was read";
    case DIB_LOAD_MODULE_FAILED:
      return "the module refused or misreported the file";
    case DIB_LOAD_NO_MEMORY:
      return "not enough memory";
    default:
      return "unknown code";
  }
}

}  // extern "C"
