// describe.h: what a file is and what converting it does, in words, for
// info's lines and rows and for the notes topng prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "load/load.h"

namespace dibtool {

// "4-bit palette, 140 x 92, 16 colours, uncompressed, bottom-up,
// delivered as 8-bit; converted: RLE8, decoded"
std::string DescribeConvertible(const dibload::Loaded& r);

// "72 dpi", "300 x 150 dpi" from pixels a metre; empty when the file gives
// none (0 or less).
std::string DpiWords(std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter);

// The change a PNG image in place of a DIB's rows makes: it is written
// out as it stands. topng notes it, and info says it ahead.
std::string PngStreamChange(std::size_t bytes);

// "a; b; c", as the library joins them for dib_facts.notes.
using dibload::JoinChanges;

// One row of info --format=tsv, and its header line. Inside a field a
// backslash is written \\, a tab, line feed and carriage return \t, \n
// and \r, and every other control character (C0, DEL, C1) \xHH, byte by
// byte, so that no field breaks a row or reaches a terminal raw.
std::string TsvHeader();
std::string TsvRow(const std::string& name, const dibload::Loaded& r);

// One object of info --format=json (JSON Lines: one line per file), with
// the fields of the TSV row; a number the file did not show is null.
// Strings are escaped as RFC 8259 says, and DEL and C1 as well; a byte of
// a name that is no UTF-8 is written \udcXX (XX the byte), as Python's
// surrogateescape reads it back.
std::string JsonRow(const std::string& name, const dibload::Loaded& r);

}  // namespace dibtool
