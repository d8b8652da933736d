// Running kelvra-avi (or another program) in a child process, outputs caught in files.
#include "tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child this
// process's environment.
extern char** environ;

namespace kelvra::avi::testing {

ToolRun RunTool(const std::vector<std::string>& args, const std::string& scratchDir) {
    return RunProgram(KELVRA_TOOL_PATH, args, scratchDir);
}

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& scratchDir, const std::string& stdoutPath) {
    ToolRun run;
    // The names are fixed, so a later run in the same directory overwrites these files; runs that
    // overlap need separate directories.
    const std::string outPath = stdoutPath.empty() ? scratchDir + "/tool.stdout" : stdoutPath;
    const std::string errPath = scratchDir + "/tool.stderr";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn.
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // No PATH search happens here: `program` must be a path. Failure comes back as the return
    // value.
    const int spawned =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {}
    // A child killed by a signal leaves status at -1, yet its output is still read below.
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    if (stdoutPath.empty()) run.out = ReadWholeFile(outPath);
    run.err = ReadWholeFile(errPath);
    return run;
}

}  // namespace kelvra::avi::testing
