// describe.cpp: the words.
#include "describe.h"

#include "messages.h"

namespace dibtool {
namespace {

std::string Bits(int bits) {
  return std::to_string(bits) + "-bit";
}

std::int64_t Magnitude(std::int64_t v) {
  return v < 0 ? -v : v;
}

std::string Escape(const std::string& field) {
  std::string out;
  for (const char c : field) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string DescribeConvertible(const dibload::Loaded& r) {
  const dibtool::DibFacts& f = r.facts;
  std::vector<std::string> parts;
  if (!f.container.empty() && f.container != "packed DIB")
    parts.push_back(f.container);
  if (f.headerBytes != 40 && !f.headerName.empty())
    parts.push_back(f.headerName);
  if (f.bitsStored <= 8)
    parts.push_back(Bits(f.bitsStored) + " palette");
  else if (f.alpha)
    parts.push_back(Bits(f.bitsStored) + " with alpha");
  else
    parts.push_back(Bits(f.bitsStored));
  parts.push_back(std::to_string(Magnitude(f.width)) + " x " +
                  std::to_string(Magnitude(f.height)));
  if (f.colours > 0)
    parts.push_back(std::to_string(f.colours) +
                    (f.colours == 1 ? " colour" : " colours"));
  parts.push_back(f.compressionName.empty() ? "uncompressed"
                                            : f.compressionName);
  parts.push_back(f.topDown ? "top-down" : "bottom-up");
  if (f.truncated)
    parts.push_back("truncated");
  if (r.delivered != 0 && r.delivered != f.bitsStored)
    parts.push_back("delivered as " + Bits(r.delivered));
  std::string line;
  for (const std::string& p : parts)
    line += (line.empty() ? "" : ", ") + p;
  if (!r.changes.empty())
    line += "; converted: " + JoinChanges(r.changes);
  return line;
}

std::string TsvHeader() {
  return "path\tvalid\twidth\theight\tbits_stored\tbits_delivered\tcolours\t"
         "compression\tstatus";
}

std::string TsvRow(const std::string& name, const dibload::Loaded& r) {
  const dibtool::DibFacts& f = r.facts;
  // Numbers only where the file showed them.
  const bool known = r.read && f.bitsStored != 0;
  auto number = [known](std::int64_t v) {
    return known ? std::to_string(v) : std::string();
  };
  std::string status = "ok";
  if (!r.ok)
    status = r.reason;
  else if (!r.changes.empty())
    status = "ok; converted: " + JoinChanges(r.changes);
  return Escape(name) + "\t" + (r.ok ? "1" : "0") + "\t" +
         number(Magnitude(f.width)) + "\t" + number(Magnitude(f.height)) +
         "\t" + number(f.bitsStored) + "\t" +
         (r.ok ? std::to_string(r.delivered) : std::string()) + "\t" +
         number(f.colours) + "\t" +
         Escape(known ? f.compressionName : std::string()) + "\t" +
         Escape(status);
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? "standard input" : Quoted(path);
}

}  // namespace dibtool
