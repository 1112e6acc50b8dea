// commands.h: dibtool's two commands, as the command line hands them over.
#pragma once

#include <string>
#include <vector>

#include "module.h"

namespace dibtool {

enum class InfoFormat { kWords, kTsv, kModule };

// One line (or row) per file on stdout; 1 when any file does not convert.
int Info(const Exports& module,
         const std::vector<std::string>& files,
         InfoFormat format);

// topng IN OUT (OUT may be "-"), or with outDir set, every file into it.
int ToPngOne(const Exports& module,
             const std::string& in,
             const std::string& out);
int ToPngBatch(const Exports& module,
               const std::string& outDir,
               const std::vector<std::string>& files,
               bool quiet);

}  // namespace dibtool
