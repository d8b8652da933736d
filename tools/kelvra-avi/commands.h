// The subcommands of kelvra-avi, each returning the process exit status.
#pragma once

#include <string>
#include <vector>

namespace kelvra::tool {

// Exit statuses, one table for every command. A run over several files
// exits with the highest status of its files.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProblems = 1;    // verify: not sound; repair: refused
inline constexpr int kExitUsage = 2;       // a wrong command line: nothing was done
inline constexpr int kExitUnreadable = 3;  // the file cannot be opened or is no AVI file
// An output cannot be made (a terminal, an existing file, no room), or a
// read or write failed part-way.
inline constexpr int kExitFailed = 4;
// The file is held by a writer: verify does not judge it, repair leaves it.
inline constexpr int kExitBeingWritten = 5;

// The exit status table as --help shows it.
extern const char* const kExitHelp;
// The JSON of verify --json, and the columns of packets, as --help shows them.
extern const char* const kVerifyJsonHelp;
extern const char* const kPacketsHelp;

// `chunks`: walk the chunks of the movi lists even of a finished file.
int RunInfo(const std::vector<std::string>& files, bool json, bool chunks);
int RunVerify(const std::vector<std::string>& files, bool json);
int RunRepair(const std::string& file);

struct PacketsOptions {
    std::string file;
    std::string stream;  // "" for every stream; else as ExtractOptions::stream
    bool json = false;
    bool csv = false;
};
int RunPackets(const PacketsOptions& options);

struct ExtractOptions {
    std::string file;
    std::string stream;    // "vids", "auds:1", any FOURCC[:N], or a stream number
    std::string frames;    // "" for all; "A:B" sample numbers or "5s:10s" times
    std::string sideFile;  // "" for none
    std::string sideDir;   // "" for none
    std::string outFile;   // "" for standard output
};
int RunExtract(const ExtractOptions& options);

int RunDemo(const std::string& out, bool force);

}  // namespace kelvra::tool
