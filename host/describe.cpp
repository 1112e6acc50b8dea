// describe.cpp: the words.
#include "host/describe.h"

#include <cstdio>

#include "host/messages.h"

namespace dibtool {
namespace {

// Turns what a load reported into text: a comma-joined line for people from DescribeConvertible,
// and a tab-separated or JSON row for programs. Both rows take their values from FieldsOf, so they
// agree on which ones are blank, and then each escapes text its own way. TsvEscape and JsonString
// walk a string by the lengths CharacterAt gives, so a character of several bytes is judged whole.
// No state is kept between calls.
std::string Bits(int bits) {
  return std::to_string(bits) + "-bit";
}

// A negative size is shown without its sign. The 64-bit type leaves room for the magnitude of the
// lowest 32-bit value, 2147483648, which would overflow in 32 bits.
std::int64_t Magnitude(std::int64_t v) {
  return v < 0 ? -v : v;
}

std::string Hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string TsvEscape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size();) {
    bool control = false;
    const std::size_t n = CharacterAt(field, i, &control);
    for (std::size_t k = i; k < i + n; ++k) {
      const char c = field[k];
      // The named escapes are tested before control, because a tab or a line end is a control
      // character too and would otherwise come out as \x09 or \x0a. A C1 character such as C2 85
      // becomes \xc2\x85, one escape for each byte.
      if (c == '\\')
        out += "\\\\";
      else if (c == '\t')
        out += "\\t";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (control)
        out += Hex("\\x%02x", static_cast<unsigned char>(c));
      else
        out += c;
    }
    i += n;
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    bool control = false;
    bool wellFormed = false;
    const std::size_t n = CharacterAt(text, i, &control, &wellFormed);
    const auto c = static_cast<unsigned char>(text[i]);
    if (!wellFormed) {
      out += Hex("\\udc%02x", c);
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (control) {
      // U+0000-U+001F, U+007F, or U+0080-U+009F written as C2 xx.
      const unsigned code =
          n == 2 ? static_cast<unsigned char>(text[i + 1]) : c;
      out += Hex("\\u%04x", code);
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

// The fields both rows give, as text: empty where the file did not show
// the value.
struct Fields {
  std::string width, height, bitsStored, bitsDelivered, colours;
  std::string compression, status;
};

Fields FieldsOf(const dibload::Loaded& r) {
  const dibtool::DibFacts& f = r.facts;
  // Numbers only where the file showed them.
  const bool known = r.read && (f.bitsStored != 0 || r.ok);
  auto number = [known](std::int64_t v) {
    return known ? std::to_string(v) : std::string();
  };
  Fields out;
  out.width = number(Magnitude(f.width));
  out.height = number(Magnitude(f.height));
  out.bitsStored = number(f.bitsStored);
  out.bitsDelivered = r.ok ? std::to_string(r.delivered) : std::string();
  out.colours = number(f.colours);
  out.compression = known ? f.compressionName : std::string();
  out.status = "ok";
  if (!r.ok)
    out.status = r.reason;
  else if (!r.changes.empty())
    out.status = "ok; converted: " + JoinChanges(r.changes);
  return out;
}

}  // namespace

std::string PngStreamChange(std::size_t bytes) {
  return "a PNG image of " + std::to_string(bytes) +
         " bytes inside the DIB, written out as it stands";
}

std::string DpiWords(std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter) {
  if (xPelsPerMeter <= 0 || yPelsPerMeter <= 0)
    return {};
  // An inch is 0.0254 metres; whole dots an inch, or two decimals below
  // 10 (a file may claim a pixel a metre).
  auto dpi = [](std::int32_t perMetre) {
    // 2835 pixels a metre is 72.009 and prints as 72; 1 is 0.0254 and prints as 0.03, where whole
    // dots would show 0.
    const double v = perMetre * 0.0254;
    char text[32];
    std::snprintf(text, sizeof text, v < 10 ? "%.2f" : "%.0f", v);
    return std::string(text);
  };
  const std::string x = dpi(xPelsPerMeter);
  const std::string y = dpi(yPelsPerMeter);
  // The rounded texts are compared, not the inputs, so 2835 and 2836 still give a single "72 dpi".
  return (x == y ? x : x + " x " + y) + " dpi";
}

std::string DescribeConvertible(const dibload::Loaded& r) {
  const dibtool::DibFacts& f = r.facts;
  std::vector<std::string> parts;
  // The plain case goes unsaid: a packed DIB, and below it a 40-byte header, add no words.
  if (!f.container.empty() && f.container != "packed DIB")
    parts.push_back(f.container);
  if (f.headerBytes != 40 && !f.headerName.empty())
    parts.push_back(f.headerName);
  // A JPEG or PNG image in place of the rows stores no bits of its own.
  if (f.bitsStored == 0)
    ;
  else if (f.bitsStored <= 8)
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
  // A delivered depth of 0 adds nothing, nor does one equal to the stored depth; 4 bits stored and
  // 8 delivered add "delivered as 8-bit".
  if (r.delivered != 0 && r.delivered != f.bitsStored)
    parts.push_back("delivered as " + Bits(r.delivered));
  if (const std::string dpi = DpiWords(r.xPelsPerMeter, r.yPelsPerMeter);
      !dpi.empty())
    parts.push_back(dpi);
  std::string line;
  for (const std::string& p : parts)
    line += (line.empty() ? "" : ", ") + p;
  if (!r.changes.empty())
    line += "; converted: " + JoinChanges(r.changes);
  return line;
}

std::string TsvHeader() {
  return "path\tconverts\twidth\theight\tbits_stored\tbits_delivered\t"
         "colours\tcompression\tstatus";
}

std::string TsvRow(const std::string& name, const dibload::Loaded& r) {
  const Fields f = FieldsOf(r);
  // The order here must match TsvHeader column for column. The numeric fields are digits, perhaps
  // a minus sign, or empty, so they skip TsvEscape.
  return TsvEscape(name) + "\t" + (r.ok ? "1" : "0") + "\t" + f.width + "\t" +
         f.height + "\t" + f.bitsStored + "\t" + f.bitsDelivered + "\t" +
         f.colours + "\t" + TsvEscape(f.compression) + "\t" +
         TsvEscape(f.status);
}

std::string JsonRow(const std::string& name, const dibload::Loaded& r) {
  const Fields f = FieldsOf(r);
  // JSON has no empty number, so a blank field becomes null; the others go in unquoted.
  auto number = [](const std::string& v) { return v.empty() ? "null" : v; };
  return "{\"path\": " + JsonString(name) +
         ", \"converts\": " + (r.ok ? "true" : "false") +
         ", \"width\": " + number(f.width) +
         ", \"height\": " + number(f.height) +
         ", \"bits_stored\": " + number(f.bitsStored) +
         ", \"bits_delivered\": " + number(f.bitsDelivered) +
         ", \"colours\": " + number(f.colours) + ", \"compression\": " +
         (f.compression.empty() ? std::string("null")
                                : JsonString(f.compression)) +
         ", \"status\": " + JsonString(f.status) + "}";
}

}  // namespace dibtool
