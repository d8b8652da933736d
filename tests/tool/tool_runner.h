// Test support: runs the built kelvra-avi as a user would, with
// posix_spawn, and gives back its exit status and what it printed.
#pragma once

#include <string>
#include <vector>

namespace kelvra::avi::testing {

struct ToolRun {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the tool with `args`, its stdout and stderr caught in files of
// `scratchDir`.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& scratchDir);

// Runs `program` so; its stdout goes to `stdoutPath` instead when that is
// given (a terminal's device, say), and `out` is then empty.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& scratchDir, const std::string& stdoutPath = "");

}  // namespace kelvra::avi::testing
