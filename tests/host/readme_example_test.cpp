// The host example in the README, compiled and run as its reader would:
// built with the C compiler against the public header, run against the
// library built in this tree, it writes a file whose stream has a format,
// and it says so loudly when the library cannot be loaded.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first ```c block of the README.
std::string ExampleSource() {
    const std::string readme = ReadFile(KELVRA_README_PATH);
    const std::string open = "```c\n";
    const size_t begin = readme.find(open);
    if (begin == std::string::npos) return "";
    const size_t end = readme.find("\n```", begin + open.size());
    if (end == std::string::npos) return "";
    return readme.substr(begin + open.size(), end + 1 - begin - open.size());
}

// Runs a shell command; its exit status, or -1 when it did not exit.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadmeExample, BuildsRunsAndWritesAStreamWithItsFormat) {
    char pattern[] = "/tmp/kelvra_readme_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string source = ExampleSource();
    ASSERT_FALSE(source.empty()) << "no C example in the README";
    std::ofstream(dir + "/host.c") << source;

    ASSERT_EQ(Shell("cd '" + dir +
                    "' && cc -std=c11 -Wall -Wextra -Werror -I'" KELVRA_INCLUDE_DIR
                    "' " KELVRA_HOST_CFLAGS " host.c -ldl -o host"),
              0);
    ASSERT_EQ(Shell("cd '" + dir + "' && ./host '" KELVRA_LIBRARY_PATH "' > run.txt 2>&1"), 0)
        << ReadFile(dir + "/run.txt");
    const std::string avi = ReadFile(dir + "/out.avi");
    ASSERT_GT(avi.size(), 100u * 160 * 120 * 3);
    EXPECT_EQ(avi.compare(0, 4, "RIFF"), 0);
    // The stream header list holds a 40-byte format chunk.
    EXPECT_NE(avi.find(std::string("strf\x28\0\0\0\x28\0\0\0", 12)), std::string::npos);
    EXPECT_EQ(avi.compare(avi.size() - 12, 4, "RIFF"), 0);
    EXPECT_EQ(avi.compare(avi.size() - 4, 4, "END "), 0);

    // Without the library it fails, naming what it tried.
    EXPECT_EQ(Shell("cd '" + dir + "' && ./host '" + dir + "/missing.so' > missing.txt 2>&1"), 1);
    EXPECT_NE(ReadFile(dir + "/missing.txt").find("cannot load"), std::string::npos);
    Shell("rm -rf '" + dir + "'");
}

}  // namespace
