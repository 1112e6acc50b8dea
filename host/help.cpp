// help.cpp: the help texts.
#include "help.h"

#include <cstdio>

#include "dib.h"

namespace dibtool {

// Holds the help texts as constant strings and prints the version line. Each text is one literal,
// joined by the compiler from adjacent pieces, so a line ends only where \n is written; the piece
// ending in "reads " runs on into "standard". The constants would be private to this source file
// without an extern declaration seen before them, which is why the header must come first. Nothing
// ties the wording to the code it describes, so a change to an option, a supported shape or an
// exit status has to be carried over by hand.
const char* const kHelp =
    "Usage: dibtool [OPTION]... COMMAND [ARG]...\n"
    "Describe DIB and BMP files, or convert them to PNG, through the dib\n"
    "import module, loaded at run time as any host loads it.\n"
    "\n"
    "Commands:\n"
    "  info FILE...              one line per file: what it is, and what\n"
    "                            converting it does or why it will not\n"
    "  topng IN OUT.png          convert one file (\"-\" for IN reads "
    "standard\n"
    "                            input, for OUT writes standard output)\n"
    "  topng -o DIR FILE...      convert every FILE to DIR/NAME.png\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir=DIR      (topng) write into DIR, made if missing\n"
    "      --format=FORMAT       (info) words (the default), tsv, or module\n"
    "  -q, --quiet               no progress bar and no summary line\n"
    "      --module=PATH         the module to load (default: $DIB_MODULE,\n"
    "                            else libdib.so next to dibtool, else the\n"
    "                            installed module in the library path)\n"
    "  -h, --help                this help; dibtool COMMAND --help for one\n"
    "  -V, --version             the versions of dibtool and of dib.h\n"
    "\n"
    "What converts. The module reads packed DIBs: a 40-byte header, the\n"
    "colour table, bottom-up rows of 1, 4, 8 or 24 bits, uncompressed. Such\n"
    "a file goes to the module as it is. Other shapes are first turned into\n"
    "a private packed DIB that the module reads as the same picture, and\n"
    "dibtool says on stderr what it changed:\n"
    "  a BMP file (the 14-byte \"BM\" file header in front)  header removed\n"
    "  an OS/2 header (12, 16 or 64 bytes), or a header\n"
    "    of 52, 56, 108 or 124 bytes (V4, V5)              made 40 bytes\n"
    "  a 24-bit file with a colour table                   table dropped\n"
    "  RLE8 and RLE4 compression                           decoded (runs\n"
    "    past the edge clipped, skipped pixels index 0)\n"
    "  top-down rows                                       reordered\n"
    "  2-bit pixels                                        made 4-bit\n"
    "  16- and 32-bit pixels, bit fields included          made 24-bit\n"
    "  32-bit pixels with alpha                            an RGBA PNG: the\n"
    "    colours from the module, the alpha from the file\n"
    "Refused, with the reason: PNG, JPEG and other data, PNG or JPEG inside\n"
    "a DIB, other compressions, 64-bit pixels, damaged headers, colour\n"
    "tables or rows that run past the end of the file, pictures beyond the\n"
    "module's 32767 x 32767. Indexed pictures become palette PNGs of their\n"
    "own depth, 24-bit ones RGB PNGs.\n"
    "\n"
    "Each input is read once, into a private copy that nothing can change\n"
    "while the module reads it; only regular files and standard input are\n"
    "read. An output is written beside its name and renamed over it when\n"
    "complete, keeping the old file's mode; dibtool never replaces an\n"
    "input, a symbolic link, a device, anything but a regular file, nor a\n"
    "file you may not write.\n"
    "\n"
    "Exit status: 0 when every file converted (or, for info, would),\n"
    "1 when any did not, 2 for a usage error or a module that does not\n"
    "load.\n";

// The sample line follows the order in which DescribeConvertible joins its parts: 4 stored bits
// give "4-bit palette", then come size, colours, compression and row order, and "delivered as
// 8-bit" stands near the end because 8 differs from 4. A change of order or wording there needs
// the same change here. Backslashes are doubled for the compiler, so \\t in the source shows the
// user \t, and the four in a row show two, which is what TsvEscape writes for one backslash.
const char* const kInfoHelp =
    "Usage: dibtool info [--format=FORMAT] FILE...\n"
    "Describes each FILE (\"-\" reads standard input), one line per file.\n"
    "\n"
    "  --format=words  (the default) what the file is, then what the module\n"
    "                  will deliver where it differs and what converting\n"
    "                  does:\n"
    "      photo.dib: 4-bit palette, 140 x 92, 16 colours, uncompressed,\n"
    "      bottom-up, delivered as 8-bit\n"
    "                  or, for a file that will not convert,\n"
    "      notes.txt: not converted: REASON\n"
    "  --format=tsv    a header line, then one row per file, tab-separated:\n"
    "                  path, valid (1 or 0), width, height, bits_stored,\n"
    "                  bits_delivered, colours, compression, status (\"ok\",\n"
    "                  \"ok; converted: ...\" or the reason); a field the\n"
    "                  file did not show is empty; tabs, line ends and\n"
    "                  backslashes in a field are written \\t, \\n, \\r, \\\\\n"
    "  --format=module the module's own answers for the file as it stands,\n"
    "                  not normalised: GETBITMAPVALID, then the width,\n"
    "                  height and depth GETBITMAPINFO reports, and its status\n"
    "\n"
    "A file that cannot be read gets a message on stderr instead. Exits with\n"
    "1 when any file will not convert (for module: is not valid, or its\n"
    "GETBITMAPINFO fails).\n";

// The two usage lines are the two forms of the command, a single file or a folder of outputs, and
// the paragraphs below keep that order. The shapes that convert are left to kHelp, so that the
// list is kept in one place. Lines are broken by hand to fit a terminal of 80 columns; new text
// has to be wrapped the same way.
const char* const kToPngHelp =
    "Usage: dibtool topng [-q] IN OUT.png\n"
    "       dibtool topng [-q] -o DIR FILE...\n"
    "Converts DIB and BMP files to PNG through the module: GETBITMAPVALID,\n"
    "GETBITMAPINFO, buffers sized from its answer, READBITMAP, on a private\n"
    "copy of the file (see dibtool --help for the shapes that convert).\n"
    "\n"
    "IN may be \"-\" for standard input, OUT \"-\" for standard output. With\n"
    "-o, each FILE becomes DIR/NAME.png; a progress bar shows on stderr when\n"
    "it is a terminal, and one summary line on stdout ends the run (-q: no\n"
    "bar, no summary). A file that does not convert gets one line on stderr\n"
    "naming it and the reason, and the others still convert; a file that\n"
    "converts through a changed copy gets one line saying what changed.\n"
    "Exits with 1 when any file failed.\n";

void PrintVersion() {
  // Both macros must expand to C strings, since each fills a %s. They are fixed when the program
  // is built, so the second line tells which dib.h it was compiled with, not which module would be
  // loaded at run time; no module is needed to print it. The text goes to standard output.
  std::printf("dibtool %s\nbuilt against dib.h %s\n", DIBTOOL_VERSION,
              DIB_VERSION_STRING);
}

}  // namespace dibtool
