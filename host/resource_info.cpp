// resource_info.cpp: the lines info prints for a PE, icon or cursor file:
// a PE file's resources, with the images of its icon and cursor groups,
// and an icon or cursor file's images. Other files are info.cpp's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/container.h"
#include "host/describe.h"
#include "host/messages.h"
#include "icon/icon_image.h"
#include "pe/pe_resources.h"

namespace dibtool {
namespace icon = dib::icon;
namespace pe = dib::pe;
namespace {

using Bytes = std::span<const std::uint8_t>;

}  // namespace

// Prints what a PE, icon or cursor file holds and tells the caller whether it took the file on. A
// short look at the signature comes first, then the whole file is read and the container type
// picks the branch that prints. A return of false means no line was printed here, so the file can
// be described another way; true means the output is done, and *read then says whether the
// contents could be read.
bool ResourceInfo(const std::string& path, bool* read) {
  // The signature first, so that a DIB or BMP file, which info describes
  // from its headers, is not read whole for it.
  std::uint8_t first[6] = {};
  ssize_t got = -1;
  // O_NONBLOCK keeps open from waiting for a writer on a named pipe; the S_ISREG check then leaves
  // got at -1, so a pipe is never read from here.
  if (const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      got = pread(fd, first, sizeof first, 0);
    close(fd);
  }
  if (got <= 0 || ContainerOf(Bytes(first, first + got)) == Container::kNone)
    return false;
  const WholeFile whole = ReadWholeFile(path);
  if (!whole.ok)
    return false;
  *read = false;
  // A view into whole.bytes, which must stay alive and unchanged for the rest of the function.
  const Bytes file(whole.bytes);
  const std::string shown = DisplayName(path);
  // Judged again from the full contents, since the file may have changed after its first six bytes
  // were read.
  switch (ContainerOf(file)) {
    case Container::kNone:
      return false;
    case Container::kPe: {
      const pe::ResourceList list = pe::ReadResources(file.data(), file.size());
      if (!list.ok) {
        std::printf("%s: a PE file, not read: %s\n", shown.c_str(),
                    list.error.c_str());
        return true;
      }
      *read = true;
      std::printf("%s: a %s file with %zu resources\n", shown.c_str(),
                  list.is64 ? "PE32+" : "PE32", list.resources.size());
      for (const pe::Resource& r : list.resources) {
        std::printf("%s: %s %s, language %u, %u bytes", shown.c_str(),
                    pe::TypeText(r.type).c_str(), Quoted(r.name.Text()).c_str(),
                    r.language, r.size);
        const Bytes bytes = pe::ResourceBytes(file.data(), file.size(), r);
        // The type must be a number before its id is compared; a group then adds its images, or
        // why they cannot be read, to the resource's still open line.
        if (r.type.isId &&
            (r.type.id == pe::kGroupIcon || r.type.id == pe::kGroupCursor)) {
          const pe::Group g =
              pe::ReadGroup(bytes, r.type.id == pe::kGroupCursor);
          if (g.ok) {
            std::printf(":");
            for (const pe::GroupEntry& e : g.entries)
              std::printf(" %dx%d %d-bit (%u)", e.width, e.height, e.bitCount,
                          e.id);
          } else {
            std::printf(": %s", g.error.c_str());
          }
        }
        std::printf("\n");
      }
      return true;
    }
    case Container::kIcons: {
      const icon::Directory d = icon::ReadDirectory(file.data(), file.size());
      if (!d.ok) {
        std::printf("%s: not read: %s\n", shown.c_str(), d.error.c_str());
        return true;
      }
      *read = true;
      std::printf("%s: %s file of %zu images:", shown.c_str(),
                  d.cursor ? "a cursor" : "an icon", d.entries.size());
      for (const icon::DirectoryEntry& e : d.entries) {
        const icon::Image image =
            icon::ReadImage(icon::EntryBytes(file.data(), file.size(), e));
        if (!image.ok) {
          // One bad image turns *read false, but the loop goes on, so the remaining images are
          // still listed.
          std::printf(" (%s)", image.error.c_str());
          *read = false;
        } else if (image.kind == icon::ImageKind::Png)
          std::printf(" %dx%d PNG", image.width, image.height);
        else
          std::printf(" %dx%d %d-bit", image.width, image.height,
                      image.bitCount);
      }
      std::printf("\n");
      return true;
    }
  }
  return false;
}

}  // namespace dibtool
