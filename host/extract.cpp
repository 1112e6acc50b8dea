// extract.cpp: dibtool extract, the bitmaps, icons and cursors where they
// live: the RT_BITMAP, RT_GROUP_ICON and RT_GROUP_CURSOR resources of PE
// files (pe/), and the images of .ico and .cur files (icon/), each to a PNG
// in the output folder. Bitmaps and the pictures of icons go through the
// library as any packed DIB does; an icon's AND mask becomes the alpha of
// an RGBA PNG (a 32-bit picture with alpha of its own keeps it), and an
// image stored as a PNG is written as that stream. Reading the inputs is
// container.cpp's; the lines info prints for such files resource_info.cpp's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/container.h"
#include "host/describe.h"
#include "host/messages.h"
#include "host/output.h"
#include "host/png_out.h"
#include "host/progress.h"
#include "icon/icon_image.h"
#include "pe/pe_resources.h"

namespace dibtool {
namespace icon = dib::icon;
namespace pe = dib::pe;
namespace {

using Bytes = std::span<const std::uint8_t>;

// A resource name as a file name takes it: what could leave the folder or
// break a line ('/', '\', control characters) becomes '_'.
std::string FilePart(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F || c == '/' || c == '\\') ? '_' : c;
  }
  return out.empty() || out == "." || out == ".." ? "_" + out : out;
}

// One picture to write: where, and either a decoded image or PNG bytes.
struct Piece {
  std::string label;  // for messages: "RT_BITMAP 101", "icon MAIN 32x32"
  std::string name;   // the output's file name
  Bytes dib;          // a packed DIB for the library, or
  const icon::Image* iconImage = nullptr;  // an icon's image
};

struct Counts {
  std::size_t found = 0;
  std::size_t written = 0;
  std::map<std::string, std::size_t> refused;  // by reason
};

class Extractor {
 public:
  Extractor(const dibload::Module& module,
            const Folder& folder,
            std::vector<FileId> inputs,
            bool largest,
            std::uint64_t maxPixels)
      : module_(module),
        folder_(folder),
        inputs_(std::move(inputs)),
        largest_(largest),
        maxPixels_(maxPixels) {}

  // Every picture of one input; false when any was refused.
  bool File(const std::string& path, ProgressBar* bar);
  const Counts& counts() const { return counts_; }

 private:
  bool Pe(const std::string& path, const std::string& base, Bytes file);
  bool Icons(const std::string& path, const std::string& base, Bytes file);
  // The images of one group or icon file, each to base-WxH[-Nbit].png, or
  // only the largest.
  struct Member {
    std::string label;
    Bytes bytes;          // the image (a cursor resource without its hotspot)
    std::string missing;  // why there is no image, when not empty
  };
  bool Group(const std::string& path,
             const std::string& base,
             const std::vector<Member>& members);
  bool Write(const std::string& path, const Piece& piece);
  bool Refuse(const std::string& path,
              const std::string& label,
              const std::string& reason);

  const dibload::Module& module_;
  const Folder& folder_;  // held open for the run, as topng -o holds it
  std::vector<FileId> inputs_;
  bool largest_;
  std::uint64_t maxPixels_;
  Counts counts_;
  std::map<std::string, std::string> written_;  // output -> its input
};

bool Extractor::Refuse(const std::string& path,
                       const std::string& label,
                       const std::string& reason) {
  Complain(path, label + ": " + reason);
  ++counts_.refused[reason];
  return false;
}

bool Extractor::File(const std::string& path, ProgressBar* bar) {
  const WholeFile whole = ReadWholeFile(path);
  bar->Clear();
  if (!whole.ok) {
    Complain(path, whole.reason);
    return false;
  }
  inputs_.push_back(whole.id);
  const Bytes file(whole.bytes);
  const std::string base =
      FilePart(std::filesystem::path(path).filename().string());
  switch (ContainerOf(file)) {
    case Container::kPe:
      return Pe(path, base, file);
    case Container::kIcons:
      return Icons(path, base, file);
    case Container::kNone:
      break;
  }
  Complain(path, "not a PE file (.exe, .dll, ...), nor an icon or a cursor");
  return false;
}

bool Extractor::Pe(const std::string& path,
                   const std::string& base,
                   Bytes file) {
  const pe::ResourceList list = pe::ReadResources(file.data(), file.size());
  if (!list.ok) {
    Complain(path, list.error);
    return false;
  }
  // A language in the name only where one name has several.
  std::map<std::pair<std::string, std::string>, int> languages;
  for (const pe::Resource& r : list.resources)
    ++languages[{pe::TypeText(r.type), r.name.Text()}];
  bool ok = true;
  for (const pe::Resource& r : list.resources) {
    if (!r.type.isId)
      continue;
    const bool bitmap = r.type.id == pe::kBitmap;
    const bool icons = r.type.id == pe::kGroupIcon;
    const bool cursors = r.type.id == pe::kGroupCursor;
    if (!bitmap && !icons && !cursors)
      continue;
    std::string stem = base + "-" +
                       (bitmap  ? "bitmap"
                        : icons ? "icon"
                                : "cursor") +
                       "-" + FilePart(r.name.Text());
    if (languages[{pe::TypeText(r.type), r.name.Text()}] > 1)
      stem += "-" + std::to_string(r.language);
    const std::string label = pe::TypeText(r.type) + " " + r.name.Text() +
                              " (language " + std::to_string(r.language) + ")";
    const Bytes bytes = pe::ResourceBytes(file.data(), file.size(), r);
    if (bitmap) {
      ++counts_.found;
      ok = Write(path, {label, stem + ".png", bytes, nullptr}) && ok;
      continue;
    }
    const pe::Group group = pe::ReadGroup(bytes, cursors);
    if (!group.ok) {
      ++counts_.found;
      ok = Refuse(path, label, group.error) && ok;
      continue;
    }
    std::vector<Member> members;
    for (const pe::GroupEntry& e : group.entries) {
      Member m;
      m.label = label + " image " + std::to_string(e.id);
      const pe::Resource* image = pe::FindResource(
          list, cursors ? pe::kCursor : pe::kIcon, e.id, &r.language);
      if (image == nullptr) {
        m.missing = std::string("no ") + (cursors ? "RT_CURSOR " : "RT_ICON ") +
                    std::to_string(e.id) + " in the file";
      } else if (cursors) {
        const pe::CursorResource c = pe::ReadCursorResource(
            pe::ResourceBytes(file.data(), file.size(), *image));
        if (c.ok)
          m.bytes = c.image;
        else
          m.missing = c.error;
      } else {
        m.bytes = pe::ResourceBytes(file.data(), file.size(), *image);
      }
      members.push_back(m);
    }
    ok = Group(path, stem, members) && ok;
  }
  return ok;
}

bool Extractor::Icons(const std::string& path,
                      const std::string& base,
                      Bytes file) {
  const icon::Directory d = icon::ReadDirectory(file.data(), file.size());
  if (!d.ok) {
    Complain(path, d.error);
    return false;
  }
  std::vector<Member> members;
  for (std::size_t i = 0; i < d.entries.size(); ++i)
    members.push_back({"image " + std::to_string(i + 1),
                       icon::EntryBytes(file.data(), file.size(), d.entries[i]),
                       ""});
  return Group(path, base, members);
}

bool Extractor::Group(const std::string& path,
                      const std::string& stem,
                      const std::vector<Member>& members) {
  bool ok = true;
  std::vector<icon::Image> images;
  std::vector<std::string> labels;
  for (const Member& m : members) {
    if (!m.missing.empty()) {
      ++counts_.found;
      ok = Refuse(path, m.label, m.missing) && ok;
      continue;
    }
    icon::Image image = icon::ReadImage(m.bytes);
    if (!image.ok) {
      ++counts_.found;
      ok = Refuse(path, m.label, image.error) && ok;
      continue;
    }
    images.push_back(std::move(image));
    labels.push_back(m.label);
  }
  if (images.empty())
    return ok;
  // Choice: the largest is the most pixels, then the most bits (a PNG
  // counts as 32).
  auto bits = [](const icon::Image& i) {
    return i.kind == icon::ImageKind::Png ? 32 : i.bitCount;
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < images.size(); ++i) {
    const auto area = [&](std::size_t k) {
      return std::int64_t{images[k].width} * images[k].height;
    };
    if (area(i) > area(best) ||
        (area(i) == area(best) && bits(images[i]) > bits(images[best])))
      best = i;
  }
  std::map<std::string, int> sizes;
  for (const icon::Image& i : images)
    ++sizes[std::to_string(i.width) + "x" + std::to_string(i.height)];
  std::set<std::string> names;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (largest_ && i != best)
      continue;
    ++counts_.found;
    const icon::Image& image = images[i];
    const std::string size =
        std::to_string(image.width) + "x" + std::to_string(image.height);
    std::string name = stem;
    name += "-";
    name += size;
    // Images of one size apart by their depth, then by their place.
    if (!largest_ && sizes[size] > 1) {
      name += "-" + std::to_string(bits(image)) + "bit";
      for (int n = 2; names.count(name) != 0; ++n)
        name += "-" + std::to_string(n);
    }
    names.insert(name);
    ok = Write(path,
               {labels[i] + " (" + size + ")", name + ".png", {}, &image}) &&
         ok;
  }
  return ok;
}

// The decoded picture as RGBA rows, top-down.
dibload::Image ToRgba(const dibload::Image& from) {
  dibload::Image to;
  to.width = from.width;
  to.height = from.height;
  to.kind = DIB_RGBA;
  to.packedBits = 32;
  to.stride = 4 * static_cast<std::size_t>(from.width);
  to.pixels.reset(static_cast<std::uint8_t*>(
      std::malloc(to.stride * static_cast<std::size_t>(from.height))));
  if (to.pixels == nullptr)
    return {};
  for (std::int32_t y = 0; y < from.height; ++y) {
    const std::uint8_t* in =
        from.pixels.get() + static_cast<std::size_t>(y) * from.stride;
    std::uint8_t* out =
        to.pixels.get() + static_cast<std::size_t>(y) * to.stride;
    for (std::int32_t x = 0; x < from.width; ++x, out += 4) {
      const auto i = static_cast<std::size_t>(x);
      if (from.kind == DIB_INDEXED) {
        std::memcpy(out, from.palette[in[i]], 3);
        out[3] = 255;
      } else if (from.kind == DIB_RGB) {
        std::memcpy(out, in + 3 * i, 3);
        out[3] = 255;
      } else {
        std::memcpy(out, in + 4 * i, 4);
      }
    }
  }
  return to;
}

bool Extractor::Write(const std::string& path, const Piece& piece) {
  const std::string out = folder_.PathOf(piece.name);
  if (const auto it = written_.find(out); it != written_.end())
    return Refuse(path, piece.label,
                  "would overwrite " + Quoted(out) + ", already made from " +
                      Quoted(it->second));
  const icon::Image* image = piece.iconImage;
  const bool png = image != nullptr && image->kind == icon::ImageKind::Png;
  dibload::Image picture;
  if (!png) {
    const Bytes bytes = image != nullptr ? Bytes(image->xorDib) : piece.dib;
    dibload::Loaded read = dibload::Load(
        module_, dibload::SnapshotOfBytes(bytes.data(), bytes.size()),
        maxPixels_, dibload::LastStep::kImport, kRaiseMaxPixels);
    if (!read.ok)
      return Refuse(path, piece.label, read.reason);
    picture = std::move(read.image);
    if (image != nullptr) {
      picture = ToRgba(picture);
      if (picture.pixels == nullptr)
        return Refuse(path, piece.label, "out of memory");
      if (!icon::ApplyAndMask(*image, picture.pixels.get(), picture.stride,
                              picture.stride, picture.height))
        return Refuse(path, piece.label,
                      "the picture and its mask differ in size");
    }
  }
  OutputRules rules;
  rules.inBatch = true;
  auto opened = Output::Open(folder_, piece.name, out, inputs_, rules);
  if (!opened)
    return Refuse(path, piece.label, opened.reason());
  const std::unique_ptr<Output> output = std::move(opened).value();
  const auto encoded = png ? WriteMadePng(image->png.data(), image->png.size(),
                                          &output->writer())
                           : EncodePng(picture, &output->writer());
  if (!encoded)
    return Refuse(path, piece.label, output->GiveUp(encoded.reason()));
  if (const auto committed = output->Commit(); !committed)
    return Refuse(path, piece.label, committed.reason());
  written_.emplace(out, path);
  ++counts_.written;
  return true;
}

}  // namespace

int Extract(const dibload::Module& module,
            const std::string& dir,
            const std::vector<std::string>& files,
            bool largest,
            std::uint64_t maxPixels) {
  const auto opened = Folder::Open(dir, true);
  if (!opened) {
    Say(opened.reason());
    return kExitFileFailed;
  }
  const std::unique_ptr<Folder>& folder = opened.value();
  Extractor extractor(module, *folder, InputIds(files), largest, maxPixels);
  const bool quiet = CurrentLoudness() == Loudness::kQuiet;
  ProgressBar bar(files.size(), !quiet);
  bool ok = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    bar.Show(i, files[i]);
    ok = extractor.File(files[i], &bar) && ok;
  }
  bar.Show(files.size(), "");
  bar.Clear();
  if (!quiet) {
    const Counts& c = extractor.counts();
    std::size_t refused = 0;
    for (const auto& [why, n] : c.refused)
      refused += n;
    std::printf("dibtool: %zu pictures found in %zu files, %zu written into %s",
                c.found, files.size(), c.written, Quoted(dir).c_str());
    if (refused != 0)
      std::printf(", %zu refused", refused);
    std::printf("\n");
  }
  return ok ? kExitOk : kExitFileFailed;
}

}  // namespace dibtool
