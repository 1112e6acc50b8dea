// describe.h: what a file is and what converting it does, in words, for
// info's lines and rows and for the notes topng prints.
#pragma once

#include <string>
#include <vector>

#include "load.h"

namespace dibtool {

// "4-bit palette, 140 x 92, 16 colours, uncompressed, bottom-up,
// delivered as 8-bit; converted: RLE8, decoded"
std::string DescribeConvertible(const dibload::Loaded& r);

// "a; b; c", as the library joins them for dib_facts.notes.
using dibload::JoinChanges;

// One row of info --format=tsv, and its header line. Tabs, line ends and
// backslashes inside a field are written as \t, \n, \r and \\.
std::string TsvHeader();
std::string TsvRow(const std::string& name, const dibload::Loaded& r);

// How a path is named in messages and info lines: "standard input" for
// "-", else Quoted.
std::string DisplayName(const std::string& path);

}  // namespace dibtool
