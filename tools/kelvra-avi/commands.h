// The subcommands of kelvra-avi, each returning the process exit status.
#pragma once

#include <string>

namespace kelvra::tool {

// Exit statuses shared by the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProblems = 1;    // verify: not sound; repair: refused; others: failed
inline constexpr int kExitUnreadable = 2;  // the file cannot be opened or is no AVI file

// `chunks`: walk the chunks of the movi lists even of a finished file.
int RunInfo(const std::string& file, bool json, bool chunks);
int RunVerify(const std::string& file);
int RunRepair(const std::string& file);

struct ExtractOptions {
    std::string file;
    std::string streamType;  // "vids", "auds" or any FOURCC
    std::string sideFile;    // "" for none
    std::string outFile;     // "" for standard output
};
int RunExtract(const ExtractOptions& options);

int RunDemo(const std::string& out);

}  // namespace kelvra::tool
