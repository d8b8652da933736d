// kelvra-avi's listing and scripting habits, run as a user runs them:
// --version, packets, verify --json, several files per run with the worst
// exit status, extract's stream and sample choices, side-data framing and
// refusal of a terminal, demo's refusal to overwrite, the file a writer
// holds, and the example host's command line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraAVI2.h"
#include "recording.h"
#include "support/stopped_files.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace kelvra::avi::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Low byte first, as RIFF stores numbers: 7500 is 0x1D4C and gives 4C 1D 00 00. The tests use it
// both to patch header fields and to build the expected side-data records.
std::string Le32(uint32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return bytes;
}

// Lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line end and adds no empty line after a final one, so a message of one
    // terminated line counts as 1 and empty output as 0. The checks for exactly one error line
    // rest on this.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Any failure of stat counts as absent, not just a missing file.
bool Exists(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0;
}

// Googletest builds a new fixture for each test, so the tests share no files or recordings. The
// two paths are set at once, but nothing is at them until a test calls MakeFiles.
class ToolCommandsTest : public ::testing::Test {
protected:
    ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, dir.path()); }

    // A finished recording (30 frames, 30 audio chunks) and the copy of it
    // taken after 20 frames, before the release.
    void MakeFiles() {
        // The headers are updated after frames 7 and 14, and the copy is taken after frame 20. The
        // copy's stream header therefore still says 14 samples while 20 frames are in the file, a
        // gap the verify test looks for.
        RecordingPlan plan;
        plan.updateEvery = 7;
        plan.copyBeforeRelease = unfinished;
        plan.copyAfterFrames = 20;
        rec = WriteRecording(finished, plan);
    }

    // The video frame time and the audio chunk time of sample n.
    static double VideoTime(uint64_t n) { return static_cast<double>(n) * 1001 / 30000; }
    // A chunk of 441 samples lasts 0.01 s, so chunk 5 starts at 0.05 s.
    static double AudioTime(uint64_t n) { return static_cast<double>(n) * 441 / 44100; }

    // The directory must be declared before the two paths: members are initialised in order of
    // declaration, and the paths are made from it.
    TempDir dir;
    std::string finished = dir.File("finished.avi");
    std::string unfinished = dir.File("unfinished.avi");
    // What MakeFiles wrote, as the expected bytes. It describes the whole recording of 30 frames,
    // so for the unfinished copy only the first 20 entries apply.
    Recording rec;
};

// The whole output is compared, so an extra line or a missing line end fails as well.
TEST_F(ToolCommandsTest, VersionIsTheProjectsOnOneLine) {
    const ToolRun run = Run({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("kelvra-avi ") + KELVRA_EXPECTED_VERSION + "\n");
}

// Every sample of both streams, from the indexes of the finished file and
// from the forward walk of the unfinished copy: each packet's fields
// against what was written, its offset against the bytes there, and the
// three forms (text, CSV, JSON) against each other.
TEST_F(ToolCommandsTest, PacketsListsEverySampleFromTheIndexesOrTheWalk) {
    MakeFiles();
    struct Case {
        const char* name;
        std::string path;
        int frames;
        std::string source;  // JSON
        std::string firstLine;
    };
    // The sample counts cover both streams: 2 * 30 = 60 and 2 * 20 = 40. The second text stops
    // inside its parenthesis, so whatever the tool says after "unfinished" is left open.
    const std::vector<Case> cases = {
        {"finished", finished, 30, "indexes", ": 60 samples, from the indexes"},
        {"unfinished", unfinished, 20, "forward_walk",
         ": 40 samples, from a forward walk through the movi lists (the file is unfinished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = ReadWholeFile(c.path);
        const ToolRun run = Run({"packets", c.path, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const json j = json::parse(run.out);
        EXPECT_EQ(j["source"], c.source);
        const json& packets = j["packets"];
        ASSERT_EQ(packets.size(), static_cast<size_t>(2 * c.frames));
        // The packets of the two streams come interleaved, so the file offset is followed across
        // both while the sample numbers are counted for each stream apart.
        uint64_t lastOffset = 0;
        uint64_t counts[2] = {0, 0};
        for (const json& p : packets) {
            const auto stream = p["stream"].get<uint32_t>();
            ASSERT_LT(stream, 2u);
            const uint64_t n = p["number"].get<uint64_t>();
            // The numbers must run 0, 1, 2 without a gap or a repeat within a stream; together
            // with the total checked above, this shows that no sample was left out.
            EXPECT_EQ(n, counts[stream]++);
            const auto offset = p["offset"].get<uint64_t>();
            EXPECT_GT(offset, lastOffset) << "not in file order";
            lastOffset = offset;
            const auto size = p["size"].get<size_t>();
            // Must stop the test when it fails: the substr below throws for an offset beyond the
            // end of the file. The 8 is the chunk header, FOURCC and size, which `offset` points
            // at.
            ASSERT_LE(offset + 8 + size, bytes.size());
            const std::string& written = stream == 0 ? rec.frames[static_cast<size_t>(n)]
                                                     : rec.audio[static_cast<size_t>(n)];
            // This library writes a key frame as '##db', others as '##dc'.
            const bool key = stream == 1 || n % 5 == 0;
            // Key frames fall on multiples of 5, the default interval of the plan. Audio chunks
            // were all written with the key flag and have one FOURCC.
            EXPECT_EQ(bytes.substr(offset, 4), stream == 1 ? "01wb" : key ? "00db" : "00dc");
            // Compared as a bool, so that a failure prints the stream and number instead of
            // thousands of binary bytes.
            EXPECT_TRUE(bytes.compare(offset + 8, size, written) == 0) << stream << " " << n;
            EXPECT_EQ(p["key"].get<bool>(), key) << stream << " " << n;
            // A position counts the stream's own samples: video frame 3 is at 3, audio chunk 3 at
            // 3 * 441 = 1323.
            EXPECT_EQ(p["position"].get<uint64_t>(), stream == 0 ? n : n * 441);
            EXPECT_NEAR(p["time"].get<double>(), stream == 0 ? VideoTime(n) : AudioTime(n), 1e-6);
            EXPECT_EQ(p["side_size"].get<size_t>(),
                      stream == 0 ? rec.sides[static_cast<size_t>(n)].size() : 0u);
        }
        // CSV: a header row, then the JSON's packets in the same order.
        const ToolRun csv = Run({"packets", c.path, "--csv"});
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::vector<std::string> rows = Lines(csv.out);
        ASSERT_EQ(rows.size(), packets.size() + 1);
        EXPECT_EQ(rows[0], "stream,number,position,offset,size,key,time,side_size");
        for (size_t i = 0; i < packets.size(); ++i) {
            const json& p = packets[i];
            char time[32];
            // The CSV has six decimals where the JSON has the full number, so the JSON's time is
            // rounded the same way before the rows are compared as text: frame 1, at 1001 / 30000
            // s, becomes 0.033367.
            std::snprintf(time, sizeof time, "%.6f", p["time"].get<double>());
            const std::string expected = std::to_string(p["stream"].get<int>()) + "," +
                                         std::to_string(p["number"].get<int>()) + "," +
                                         std::to_string(p["position"].get<int>()) + "," +
                                         std::to_string(p["offset"].get<int64_t>()) + "," +
                                         std::to_string(p["size"].get<int>()) + "," +
                                         (p["key"].get<bool>() ? "1" : "0") + "," + time + "," +
                                         std::to_string(p["side_size"].get<int>());
            EXPECT_EQ(rows[i + 1], expected) << i;
        }
        // Text: the source line, a column header, a row per packet.
        const ToolRun text = Run({"packets", c.path});
        ASSERT_EQ(text.status, 0) << text.err;
        const std::vector<std::string> lines = Lines(text.out);
        // The two extra lines are the source line and the column header.
        ASSERT_EQ(lines.size(), packets.size() + 2);
        EXPECT_TRUE(Has(lines[0], c.path + c.firstLine)) << lines[0];
        EXPECT_TRUE(Has(lines[1], "stream") && Has(lines[1], "side_size")) << lines[1];
    }
}

// packets against ffprobe's list of the same files: another writer's file
// with only an idx1 index, and this library's own. ffprobe gives the
// payload's offset, 8 bytes after the chunk header packets gives.
TEST_F(ToolCommandsTest, PacketsAgreesWithFfprobe) {
    // The programs come from the machine's PATH; without both of them the test is skipped and not
    // failed.
    if (std::system("command -v ffmpeg > /dev/null 2>&1 && command -v ffprobe > /dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "no ffmpeg or ffprobe";
    MakeFiles();
    const std::string other = dir.File("other.avi");
    // Two seconds at 10 frames a second: 20 uncompressed video frames, with a PCM stream beside
    // them.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -f "
                           "lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:v rawvideo "
                           "-pix_fmt bgr24 -c:a pcm_s16le " +
                           other)
                              .c_str()),
              0);
    for (const std::string& path : {other, finished}) {
        SCOPED_TRACE(path);
        const std::string listed = dir.File("ffprobe.csv");
        ASSERT_EQ(std::system(("ffprobe -v error -show_entries "
                               "packet=stream_index,pts_time,size,pos,flags -of csv=p=0 " +
                               path + " > " + listed)
                                  .c_str()),
                  0);
        // stream,time,size,pos,flags per packet, in file order.
        std::vector<std::string> theirs;
        // Both lists are turned into strings of the same shape, "stream time size offset key", so
        // that one comparison covers all the fields and a failure shows the packets that differ.
        for (const std::string& line : Lines(ReadWholeFile(listed))) {
            std::vector<std::string> f;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, ',');) f.push_back(field);
            // Guards the indexing below, which goes up to f[4].
            ASSERT_GE(f.size(), 5u) << line;
            // ffprobe's position is that of the payload; taking off the 8 bytes of the chunk
            // header gives the offset the tool reports. A position of 1000 is compared as 992.
            theirs.push_back(f[0] + " " + f[1] + " " + f[2] + " " +
                             std::to_string(std::stoll(f[3]) - 8) + " " +
                             (f[4].find('K') != std::string::npos ? "key" : "-"));
        }
        const ToolRun run = Run({"packets", path, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> ours;
        const json listing = json::parse(run.out);
        for (const json& p : listing["packets"]) {
            char time[32];
            // ffprobe prints times with six decimals, and the strings must match to the character.
            std::snprintf(time, sizeof time, "%.6f", p["time"].get<double>());
            ours.push_back(std::to_string(p["stream"].get<int>()) + " " + time + " " +
                           std::to_string(p["size"].get<int>()) + " " +
                           std::to_string(p["offset"].get<int64_t>()) + " " +
                           (p["key"].get<bool>() ? "key" : "-"));
        }
        // Two empty lists would compare equal. The generated file has just 20 video frames, so
        // passing 30 takes audio packets too.
        EXPECT_GT(ours.size(), 30u);
        // ffprobe gives them in the order it would play them, not always
        // in file order: the same packets, sorted alike.
        std::sort(ours.begin(), ours.end());
        // The sort is by text and not by time or offset. That is enough, since it only has to
        // bring equal lists into the same order.
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(ToolCommandsTest, PacketsOfOneStreamByNumberOrType) {
    MakeFiles();
    struct Case {
        std::string stream;
        int status;
        int streamListed;  // -1: none
    };
    // The status tells two kinds of wrong choice apart. A well-formed choice that this file has no
    // stream for, such as vids:1 when there is one video stream, gives 3; one that cannot be read
    // as a choice, such as auds:x or toolong, gives 2. Both carry the same error code.
    const std::vector<Case> cases = {
        {"1", 0, 1},       {"auds", 0, 1}, {"auds:0", 0, 1}, {"vids", 0, 0},    {"0", 0, 0},
        {"vids:1", 3, -1}, {"7", 3, -1},   {"txts", 3, -1},  {"auds:x", 2, -1}, {"toolong", 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const ToolRun run = Run({"packets", finished, "--stream", c.stream, "--json"});
        EXPECT_EQ(run.status, c.status) << run.err;
        // A refused choice prints no document to parse, so the case ends with the check of its
        // error line.
        if (c.streamListed < 0) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_TRUE(Has(run.err, "0x80070057 E_INVALIDARG")) << run.err;
            continue;
        }
        const json j = json::parse(run.out);
        // Each stream has 30 samples, half of the 60 that the listing gives without --stream.
        ASSERT_EQ(j["packets"].size(), 30u);
        for (const json& p : j["packets"]) EXPECT_EQ(p["stream"], c.streamListed);
    }
}

// verify --json and info with several files: one array, a document per
// file in order, an error object for one that cannot be read, and the
// highest exit status of them; text with a header line per file.
TEST_F(ToolCommandsTest, SeveralFilesGiveOneArrayAndTheWorstStatus) {
    MakeFiles();
    const std::string missing = dir.File("missing.avi");
    const std::string notAvi = dir.File("not.avi");
    ASSERT_TRUE(WriteWholeFile(notAvi, std::string(64, 'x')));
    struct Case {
        std::vector<std::string> files;
        int verifyStatus;
        int infoStatus;
    };
    // An unfinished file makes verify return 1 but is no error for info. A file that cannot be
    // read gives 3 from both, wherever it stands in the list: the last file in one case, the first
    // in the other.
    const std::vector<Case> cases = {
        {{finished, finished}, 0, 0},
        {{finished, unfinished}, 1, 0},
        {{unfinished, finished, missing}, 3, 3},
        {{notAvi, unfinished}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        for (const std::string command : {"verify", "info"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args{command};
            args.insert(args.end(), c.files.begin(), c.files.end());
            // Kept as the last argument, because the text run further down drops it again with
            // pop_back.
            args.push_back("--json");
            const ToolRun run = Run(args);
            EXPECT_EQ(run.status, command == std::string("verify") ? c.verifyStatus : c.infoStatus);
            const json j = json::parse(run.out);
            ASSERT_TRUE(j.is_array());
            ASSERT_EQ(j.size(), c.files.size());
            size_t errors = 0;
            for (size_t i = 0; i < c.files.size(); ++i) {
                // The documents keep the order of the command line, and a file that cannot be read
                // still takes its place, so index i stands for the same file in both lists.
                EXPECT_EQ(j[i]["file"], c.files[i]);
                const bool readable = c.files[i] != missing && c.files[i] != notAvi;
                EXPECT_EQ(j[i].contains("error"), !readable) << i;
                if (!readable) {
                    ++errors;
                    EXPECT_EQ(j[i]["error"]["code"],
                              c.files[i] == missing ? "0x80070002" : "0x80400001");
                    EXPECT_EQ(j[i]["error"]["name"],
                              c.files[i] == missing ? "file not found" : "E_AVI_BADFORMAT");
                } else if (command == std::string("verify")) {
                    EXPECT_EQ(j[i]["sound"].get<bool>(), c.files[i] == finished) << i;
                    EXPECT_EQ(j[i]["state"], c.files[i] == finished ? "finished" : "unfinished");
                }
            }
            // One line on standard error for each unreadable file and none for the others; in the
            // first two cases standard error must be empty.
            EXPECT_EQ(Lines(run.err).size(), errors) << run.err;
            args.pop_back();
            const ToolRun text = Run(args);
            EXPECT_EQ(text.status, run.status);
            size_t headers = 0;
            // Adds 1 for each line that begins with the marker. Unreadable files get no such
            // header: with three files of which one is missing, two are expected.
            for (const std::string& line : Lines(text.out)) headers += line.rfind("==> ", 0) == 0;
            EXPECT_EQ(headers, c.files.size() - errors) << text.out;
        }
    }
    // One file: its document alone, not an array.
    const ToolRun one = Run({"verify", finished, "--json"});
    EXPECT_EQ(one.status, 0);
    const json j = json::parse(one.out);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["riffs"], 3);
    EXPECT_EQ(j["streams"], 2);
    // 30 video frames and 30 audio chunks, one index entry each.
    EXPECT_EQ(j["index_entries_checked"], 60);
    EXPECT_TRUE(j["problems"].empty());
    // A problem of the text form is in the JSON too, with its offset.
    const ToolRun bad = Run({"verify", unfinished, "--json"});
    EXPECT_EQ(bad.status, 1);
    const json b = json::parse(bad.out);
    // The copy's header was last updated after frame 14 and the copy taken after frame 20, hence
    // the two numbers. The problem is searched for among all of them, so others may stand beside
    // it in any order.
    bool found = false;
    for (const json& p : b["problems"])
        found = found || (Has(p["text"], "says 14 samples (strh dwLength), its index holds 20") &&
                          p["offset"].get<uint64_t>() > 0);
    EXPECT_TRUE(found) << b["problems"].dump();
    EXPECT_EQ(b["notes"].size(), 1u);
}

// The documents' keys come in the order the schema gives; FOURCCs are
// text, an all-zero one empty; an unset quality is -1; the rate is given
// four ways.
TEST_F(ToolCommandsTest, JsonKeysComeInTheDocumentedOrder) {
    MakeFiles();
    const ToolRun info = Run({"info", finished, "--json"});
    ASSERT_EQ(info.status, 0);
    // ordered_json keeps the keys as they stand in the text; the plain json type would sort them
    // by name and hide a change of order.
    const ordered_json j = ordered_json::parse(info.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "size", "finished", "indexes_cover_movi",
                                              "state", "being_written", "riffs", "main_header",
                                              "extended_header", "legacy_index", "movi_lists",
                                              "streams", "data_chunks", "problems"}));
    std::vector<std::string> streamKeys;
    // Stream 1 is the audio stream, so the list holds wave_format. The order for the video stream
    // is compared with the help text in another test.
    for (const auto& [key, value] : j["streams"][1].items()) streamKeys.push_back(key);
    EXPECT_EQ(streamKeys, (std::vector<std::string>{"number",
                                                    "offset",
                                                    "type",
                                                    "handler",
                                                    "scale",
                                                    "rate",
                                                    "rate_value",
                                                    "frame_rate",
                                                    "start",
                                                    "length",
                                                    "seconds",
                                                    "sample_size",
                                                    "suggested_buffer_size",
                                                    "quality",
                                                    "frame",
                                                    "name",
                                                    "format_size",
                                                    "wave_format",
                                                    "index_used",
                                                    "index"}));
    // WriteRecording starts from zeroed stream infos and sets a handler for the video stream
    // alone. That is why the audio handler is empty and the video quality is a real 0, not the
    // unset -1.
    EXPECT_EQ(j["streams"][0]["handler"], "TST1");
    EXPECT_EQ(j["streams"][1]["handler"], "");
    EXPECT_EQ(j["streams"][0]["quality"], 0);
    EXPECT_EQ(j["streams"][0]["frame_rate"], "30000/1001");
    EXPECT_EQ(j["streams"][0]["rate"], 30000);
    EXPECT_EQ(j["streams"][0]["scale"], 1001);
    EXPECT_EQ(j["streams"][1]["frame_rate"], "44100/1");

    // dwQuality as the file holds it: 0xFFFFFFFF is unset, -1.
    const std::string bytes = ReadWholeFile(finished);
    // The stream's offset is that of its LIST chunk. 12 bytes on, after the FOURCC, the size and
    // the list type, comes the strh chunk; the assertion confirms it before anything is patched
    // relative to it.
    const size_t strh = j["streams"][0]["offset"].get<size_t>() + 12;
    ASSERT_EQ(bytes.substr(strh, 4), "strh");
    for (const auto& [stored, shown] : std::vector<std::pair<std::string, int64_t>>{
             {Le32(0xFFFFFFFFu), -1}, {Le32(7500), 7500}, {Le32(0x80000000u), 0x80000000LL}}) {
        std::string patched = bytes;
        // 8 bytes of chunk header, then dwQuality at byte 40 of the stream header. Just the value
        // with all bits set is unset: 0x80000000 must come out as the positive 2147483648, which
        // is why the numbers are compared in 64 bits.
        patched.replace(strh + 8 + 40, 4, stored);
        const std::string path = dir.File("quality.avi");
        ASSERT_TRUE(WriteWholeFile(path, patched));
        const ToolRun run = Run({"info", path, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(json::parse(run.out)["streams"][0]["quality"].get<int64_t>(), shown);
    }
    // dwRate and dwScale as stored; the frame rate in lowest terms, as the
    // Python binding's Fraction holds it, and none without a clock.
    struct Clock {
        uint32_t rate, scale;
        json frameRate;
        double rateValue;
    };
    // 50/2 and 48000/1920 both reduce to 25/1, while 30000/1001 is in lowest terms already. With
    // either number 0 there is no frame rate: null in the JSON, and 0.0 as the value, so nothing
    // is divided by zero.
    for (const Clock& c : std::vector<Clock>{{50, 2, "25/1", 25.0},
                                             {30000, 1001, "30000/1001", 30000.0 / 1001},
                                             {48000, 1920, "25/1", 25.0},
                                             {0, 1001, nullptr, 0.0},
                                             {25, 0, nullptr, 0.0}}) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale));
        std::string patched = bytes;
        // dwScale is at byte 20 of the stream header and dwRate at byte 24. Each round patches a
        // fresh copy of the finished file, so no case sees the values of the one before.
        patched.replace(strh + 8 + 20, 4, Le32(c.scale));
        patched.replace(strh + 8 + 24, 4, Le32(c.rate));
        const std::string path = dir.File("clock.avi");
        ASSERT_TRUE(WriteWholeFile(path, patched));
        const ToolRun run = Run({"info", path, "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const json stream = json::parse(run.out)["streams"][0];
        EXPECT_EQ(stream["rate"], c.rate);
        EXPECT_EQ(stream["scale"], c.scale);
        EXPECT_EQ(stream["frame_rate"], c.frameRate);
        EXPECT_DOUBLE_EQ(stream["rate_value"].get<double>(), c.rateValue);
    }

    const ToolRun verify = Run({"verify", finished, "--json"});
    // The list still holds the keys of the info document.
    keys.clear();
    const ordered_json v = ordered_json::parse(verify.out);
    for (const auto& [key, value] : v.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"file", "size", "state", "being_written", "sound", "riffs",
                                        "streams", "index_entries_checked", "problems", "notes"}));
    // And --help gives each key.
    const std::vector<std::pair<std::string, std::vector<std::string>>> helps = {
        {"info", {"being_written", "frame_rate", "quality (-1"}},
        {"verify", {"index_entries_checked", "sound", "notes"}},
        {"packets", {"side_size", "position", "forward_walk"}},
    };
    // These are spot checks for a few telling words; the test after this one goes through all the
    // keys of real documents.
    for (const auto& [command, words] : helps) {
        const ToolRun help = Run({command, "--help"});
        for (const std::string& w : words) EXPECT_TRUE(Has(help.out, w)) << command << ": " << w;
    }
}

// Every key of `j` at any depth, each once.
void CollectKeys(const ordered_json& j, std::vector<std::string>* keys) {
    // Walks arrays and objects recursively and adds to `keys` in the order of first meeting; plain
    // values add nothing. The list is not cleared, so the caller passes an empty one to get the
    // keys of one document.
    if (j.is_array()) {
        for (const ordered_json& e : j) CollectKeys(e, keys);
    } else if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            if (std::find(keys->begin(), keys->end(), key) == keys->end()) keys->push_back(key);
            CollectKeys(value, keys);
        }
    }
}

// Where `word` stands in `text` on its own (not inside a longer name) at
// or after `from`; npos when nowhere.
size_t FindWord(const std::string& text, const std::string& word, size_t from = 0) {
    // The underscore counts as part of a name, so "rate" is not found inside "frame_rate" or
    // "rate_value".
    const auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    // A hit inside a longer name is passed over and the search goes on one character later, so a
    // later mention of the word on its own is still found.
    for (size_t at = text.find(word, from); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !nameChar(text[at - 1]);
        const size_t after = at + word.size();
        if (startsWord && (after == text.size() || !nameChar(text[after]))) return at;
    }
    return std::string::npos;
}

// `keys` named by `help` one after another, in their order.
void ExpectNamedInOrder(const std::string& help, const std::vector<std::string>& keys) {
    // Each search starts behind the previous hit, so a key that stands only before that point is
    // reported like a missing one. After a miss the position stays where it was, and the remaining
    // keys are still checked.
    size_t at = 0;
    for (const std::string& key : keys) {
        const size_t found = FindWord(help, key, at);
        EXPECT_NE(found, std::string::npos) << "'" << key << "' missing or out of order";
        if (found != std::string::npos) at = found + key.size();
    }
}

// The schema --help gives stays the one the commands print: every key of
// the documents, at any depth, is named there, and the keys of the top
// level and of a stream in the order they are printed.
TEST_F(ToolCommandsTest, HelpNamesEveryJsonKeyInItsOrder) {
    MakeFiles();
    // This library's own file is always checked. The second one, added when ffmpeg is there,
    // brings in parts of the documents that the first may not have.
    std::vector<std::string> files = {finished};
    if (std::system("command -v ffmpeg > /dev/null 2>&1") == 0) {
        // Another writer's file, with an idx1 index and a 'JUNK' chunk.
        const std::string other = dir.File("other.avi");
        ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 "
                               "-f lavfi -i sine=sample_rate=8000 -t 1 -c:v rawvideo -pix_fmt "
                               "bgr24 -c:a pcm_s16le " +
                               other)
                                  .c_str()),
                  0);
        files.push_back(other);
    }
    // Each help from where its schema begins.
    const auto Schema = [&](const std::string& command, const std::string& heading) {
        const std::string help = Run({command, "--help"}).out;
        // Text before the heading is cut off, so that a key mentioned in the usage lines does not
        // count as documented. A missing heading fails here and gives an empty schema, in which no
        // key is found.
        const size_t at = help.find(heading);
        EXPECT_NE(at, std::string::npos) << command << ": no '" << heading << "'";
        return at == std::string::npos ? std::string() : help.substr(at);
    };
    const std::string infoHelp = Schema("info", "JSON document (--json)");
    const std::string verifyHelp = Schema("verify", "JSON document (--json)");
    const std::string packetsHelp = Schema("packets", "Columns");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // With --chunks, so the keys this option adds to the document have to be in the help as
        // well.
        const ordered_json info =
            ordered_json::parse(Run({"info", file, "--json", "--chunks"}).out);
        const ordered_json verify = ordered_json::parse(Run({"verify", file, "--json"}).out);
        const ordered_json packets = ordered_json::parse(Run({"packets", file, "--json"}).out);
        // The documents are const, and indexing a const array past its end is undefined, so the
        // [0] accesses below need these two checks.
        ASSERT_FALSE(info["streams"].empty());
        ASSERT_FALSE(packets["packets"].empty());
        // Holds references only; the help texts and the documents outlive the loop that uses it.
        struct Document {
            const std::string& help;
            const ordered_json& json;
            bool topInOrder;  // its top-level keys as a row each, in order
        };
        for (const Document& d :
             {Document{infoHelp, info, true}, Document{verifyHelp, verify, true},
              Document{packetsHelp, packets, false}}) {
            std::vector<std::string> keys;
            CollectKeys(d.json, &keys);
            for (const std::string& key : keys) {
                EXPECT_NE(FindWord(d.help, key), std::string::npos)
                    << "'" << key << "' undocumented";
            }
            // The packets document is left out here: its help begins with the columns, and its
            // top-level keys are looked for below, after "JSON:".
            if (!d.topInOrder) continue;
            std::vector<std::string> top;
            for (const auto& [key, value] : d.json.items()) top.push_back(key);
            ExpectNamedInOrder(d.help, top);
        }
        std::vector<std::string> listingKeys;
        for (const auto& [key, value] : packets.items()) listingKeys.push_back(key);
        // Starts at the last "JSON:" of the help, so that a word in the column descriptions above
        // it cannot stand in for a top-level key.
        ExpectNamedInOrder(packetsHelp.substr(packetsHelp.rfind("JSON:")), listingKeys);
        std::vector<std::string> streamKeys;
        for (const auto& [key, value] : info["streams"][0].items()) streamKeys.push_back(key);
        // Starts at the word "streams", so that a key name which the top level uses earlier is not
        // taken for the stream's.
        ExpectNamedInOrder(infoHelp.substr(FindWord(infoHelp, "streams")), streamKeys);
        std::vector<std::string> packetKeys;
        for (const auto& [key, value] : packets["packets"][0].items()) packetKeys.push_back(key);
        ExpectNamedInOrder(packetsHelp, packetKeys);
    }
}

// A file a writer holds open: the tool probes with the library's own
// sharing and says so; verify gives no verdict on it, repair leaves it.
TEST_F(ToolCommandsTest, AFileBeingWrittenIsSaidToBeSo) {
    const std::string path = dir.File("held.avi");
    // The writer stays open over all the commands up to its Release near the end; that is what
    // makes the file a held one.
    SetupWriter w(path, Streams(1));
    w.DoAll({Plain(0, 1001, 1), Plain(0, 1002, 2), Plain(0, 1003, 3)});
    // Read once the samples are written, to show later that repair changed nothing.
    const std::string before = ReadWholeFile(path);

    const ToolRun info = Run({"info", path});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(Has(info.out, "state:         being written by another program")) << info.out;
    const json j = json::parse(Run({"info", path, "--json"}).out);
    EXPECT_EQ(j["state"], "being_written");
    EXPECT_EQ(j["being_written"], true);

    const ToolRun verify = Run({"verify", path});
    // Status 5 is for a file that a writer holds. verify and repair return it, while info and
    // packets still list what is there and return 0.
    EXPECT_EQ(verify.status, 5);
    EXPECT_FALSE(Has(verify.out, "NOT sound")) << verify.out;
    EXPECT_TRUE(Has(verify.out, path + ": being written by another program, not judged"))
        << verify.out;
    const json v = json::parse(Run({"verify", path, "--json"}).out);
    // Null and not false: the file was not judged, which a script must be able to tell from a file
    // found broken.
    EXPECT_TRUE(v["sound"].is_null());
    EXPECT_EQ(v["state"], "being_written");

    const ToolRun repair = Run({"repair", path});
    EXPECT_EQ(repair.status, 5);
    EXPECT_EQ(Lines(repair.err).size(), 1u);
    EXPECT_TRUE(Has(repair.err, "0x80070020 sharing violation")) << repair.err;
    EXPECT_TRUE(ReadWholeFile(path) == before) << "the held file was changed";

    const ToolRun packets = Run({"packets", path});
    EXPECT_EQ(packets.status, 0) << packets.err;
    EXPECT_TRUE(Has(packets.out, "being written by another program")) << packets.out;

    // Several files: the worst of a sound file and the held one.
    const std::string sound = dir.File("sound.avi");
    WriteRecording(sound, RecordingPlan{});
    // The sound file alone would give 0; the held one raises the status of the run to 5.
    EXPECT_EQ(Run({"verify", sound, path}).status, 5);

    // Once released, the same file is sound.
    ASSERT_EQ(w.Release(), S_OK);
    // Nothing but the release lies between this run and the refusals above, so the open writer was
    // their reason and not the file's content.
    const ToolRun after = Run({"verify", path});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_TRUE(Has(Run({"info", path}).out, "state:         finished")) << after.out;
}

// Counts of one take the singular, as "1 RIFF" and not "1 RIFFs".
TEST_F(ToolCommandsTest, ACountOfOneIsSingular) {
    const std::string path = dir.File("one.avi");
    {
        // The scope ends the writer's life before the tool reads the file, which would otherwise
        // be reported as being written.
        SetupWriter w(path, Streams(1));
        w.DoAll({Plain(0, 1000, 1)});
        ASSERT_EQ(w.Release(), S_OK);
    }
    const ToolRun verify = Run({"verify", path});
    EXPECT_EQ(verify.status, 0) << verify.out;
    // (A finished file of this library has its END RIFF too; "1 RIFF" is
    // tested with the idx1 file of another writer.)
    EXPECT_TRUE(Has(verify.out, " RIFFs, 1 stream, 1 index entry checked, 0 problems\n"))
        << verify.out;
    const ToolRun info = Run({"info", path});
    EXPECT_EQ(info.status, 0);
    for (const char* said :
         {"main header:   1 frame, 1 stream, ", "1 standard index chunk, 1 entry, ",
          "extended hdr:  1 frame in all RIFFs"}) {
        EXPECT_TRUE(Has(info.out, said)) << said << "\n" << info.out;
    }
    // The evasive form "sample(s)" is not accepted anywhere in the listing either.
    EXPECT_FALSE(Has(info.out, "(s)")) << info.out;
    EXPECT_TRUE(Has(Run({"packets", path}).out, ": 1 sample, from the indexes")) << info.out;
}

// One exit status for the same input from every command that reads it.
TEST_F(ToolCommandsTest, TheSameInputGivesTheSameStatusFromEveryCommand) {
    const std::string notAvi = dir.File("not.avi");
    ASSERT_TRUE(WriteWholeFile(notAvi, "RIFF\4\0\0\0WAVE" + std::string(100, '\0')));
    const std::string missing = dir.File("missing.avi");
    for (const std::string& path : {notAvi, missing}) {
        // Each command gets the arguments it needs to be well formed, so that the input file is
        // the only thing left to refuse.
        const std::vector<std::vector<std::string>> commands = {
            {"info", path},
            {"verify", path},
            {"repair", path},
            {"extract", path, "--stream", "vids", "--out", dir.File("o")},
            {"packets", path},
            {"info", path, "--json"},
            {"verify", path, "--json"}};
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(path + " " + args[0]);
            const ToolRun run = Run(args);
            // A missing file and one that is no AVI share status 3; the error code in the line
            // tells them apart.
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_TRUE(Has(run.err, "kelvra-avi: " + path + ": ")) << run.err;
            EXPECT_TRUE(Has(run.err, path == missing ? "0x80070002 file not found"
                                                     : "0x80400001 E_AVI_BADFORMAT"))
                << run.err;
        }
    }
    // A wrong command line is 2, whatever the command.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info"},
             {"extract", missing},
             {"nosuch"},
             {"packets", missing, "--json", "--csv"},
             {"extract", missing, "--stream", "vids", "--frames", "9:3"}}) {
        const ToolRun run = Run(args);
        // Three of these lines name a file that does not exist and still give 2, not 3: the
        // command line is judged before the file is opened. The range 9:3 is refused for running
        // backwards.
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(Has(run.err, "kelvra-avi: ")) << run.err;
        EXPECT_TRUE(Has(run.err, " failed: 0x80070057 E_INVALIDARG\n")) << run.err;
    }
}

// The exit table of the README, status -> meaning, its backticks and
// spacing dropped.
std::map<int, std::string> ReadmeExitTable() {
    std::map<int, std::string> table;
    std::istringstream in(ReadWholeFile(KELVRA_README_PATH));
    // Reading starts at the exact heading row and ends at the first empty line after it, so other
    // tables of the README are not taken in.
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| Status | Meaning |") inTable = true;
        if (!inTable) continue;
        if (line.empty()) break;
        // Keeps rows of the form "| 3 | text |", with the digit at index 2 and a blank at index 3.
        // The heading row and the dashes below it have no digit there and are skipped. A status of
        // two digits would be skipped too.
        if (line.size() < 6 || line[2] < '0' || line[2] > '9' || line[3] != ' ') continue;
        // Index 6 is the first character behind "| 3 | ".
        std::string meaning = line.substr(6);
        if (meaning.size() >= 2) meaning.resize(meaning.size() - 2);  // " |"
        meaning.erase(std::remove(meaning.begin(), meaning.end(), '`'), meaning.end());
        table[line[2] - '0'] = meaning;
    }
    return table;
}

// The exit table at the end of a --help text: rows "  N  meaning" and
// their indented continuation lines, joined with single spaces.
std::map<int, std::string> HelpExitTable(const std::string& help) {
    std::map<int, std::string> table;
    // The last mention is taken, since the table ends the help text and the words may occur
    // earlier in it.
    const size_t at = help.rfind("Exit status");
    if (at == std::string::npos) return table;
    int row = -1;
    for (const std::string& line : Lines(help.substr(at))) {
        // A row has its digit at index 2 between two pairs of blanks and its text from index 5 on.
        // A continuation line is blank up to index 5, so the two forms cannot be confused.
        if (line.size() > 5 && line.compare(0, 2, "  ") == 0 && line[2] >= '0' && line[2] <= '9' &&
            line.compare(3, 2, "  ") == 0) {
            row = line[2] - '0';
            table[row] = line.substr(5);
        } else if (row >= 0 && line.compare(0, 5, "     ") == 0) {
            table[row].append(" ").append(line.substr(5));
        } else {
            // Any other line closes the row, so indented text further down is not joined to the
            // last meaning.
            row = -1;
        }
    }
    return table;
}

// One exit table: the README's is what the tool's and every command's
// --help print.
TEST_F(ToolCommandsTest, TheExitTableIsTheSameInTheReadmeAndEveryHelp) {
    const std::map<int, std::string> readme = ReadmeExitTable();
    // Six rows, for the statuses 0 to 5. Stopping here keeps an empty README table from matching
    // helps in which no table was found.
    ASSERT_EQ(readme.size(), 6u) << "the README's exit table was not found whole";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"info", "--help"},
                                               {"verify", "--help"},
                                               {"packets", "--help"},
                                               {"repair", "--help"},
                                               {"extract", "--help"},
                                               {"demo", "--help"}}) {
        SCOPED_TRACE(args.front());
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(HelpExitTable(run.out), readme) << run.out;
    }
}

// extract: the stream by number or by type and position, the samples by
// number or time, the side data as records or files, through either reader.
TEST_F(ToolCommandsTest, ExtractChoosesStreamsAndSamples) {
    MakeFiles();
    // The three helpers build the expected bytes from what was written, for samples from `first`
    // up to but not including `end`, the same half-open ranges that --frames takes.
    const auto Frames = [&](size_t first, size_t end) {
        std::string out;
        for (size_t n = first; n < end; ++n) out.append(rec.frames[n]);
        return out;
    };
    const auto Audio = [&](size_t first, size_t end) {
        std::string out;
        for (size_t n = first; n < end; ++n) out.append(rec.audio[n]);
        return out;
    };
    // A record is the sample number, the length and then the side data, both numbers as 32 bits,
    // low byte first. Frame 3 gives 03 00 00 00, 0F 00 00 00 and the 15 bytes of "side of frame
    // 3", 23 bytes in all.
    const auto Records = [&](size_t first, size_t end) {
        std::string out;
        for (size_t n = first; n < end; ++n) {
            out.append(Le32(static_cast<uint32_t>(n)));
            out.append(Le32(static_cast<uint32_t>(rec.sides[n].size())));
            out.append(rec.sides[n]);
        }
        return out;
    };
    struct Case {
        std::string file;
        std::string stream;
        std::string frames;
        std::string samples;
        std::string sides;  // with --side; "" for audio
    };
    // Ranges are half-open in numbers and in times: 0.05s:0.08s takes chunks 5, 6 and 7 and leaves
    // out the one at 0.08 s. A lone number is one sample, but the lone time 0.9s runs on to the
    // end, from frame 27 at 0.9009 s. A range past the last sample, as 40: of 30, gives empty
    // output and status 0.
    const std::vector<Case> cases = {
        {finished, "0", "3:7", Frames(3, 7), Records(3, 7)},
        {finished, "vids:0", "25:", Frames(25, 30), Records(25, 30)},
        {finished, "vids", ":2", Frames(0, 2), Records(0, 2)},
        {finished, "vids", "4", Frames(4, 5), Records(4, 5)},
        // Frame 3 is at 0.1001 s, frame 6 at 0.2002 s.
        {finished, "vids", "0.1s:0.2s", Frames(3, 6), Records(3, 6)},
        {finished, "vids", "0.9s", Frames(27, 30), Records(27, 30)},
        {finished, "1", "2:4", Audio(2, 4), ""},
        {finished, "auds:0", "0.05s:0.08s", Audio(5, 8), ""},
        {finished, "auds", "40:", "", ""},
        {unfinished, "vids", "3:7", Frames(3, 7), Records(3, 7)},
        {unfinished, "1", "18:", Audio(18, 20), ""},
        {unfinished, "vids", "0.1s:0.2s", Frames(3, 6), Records(3, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.stream + " " + c.frames);
        const std::string out = dir.File("samples.bin");
        const std::string side = dir.File("side.bin");
        std::vector<std::string> args = {"extract",  c.file,   "--stream", c.stream,
                                         "--frames", c.frames, "--out",    out};
        // --side is passed for the video cases alone; the audio chunks were written without side
        // data.
        const bool video = !c.sides.empty() || c.stream.rfind("vids", 0) == 0 || c.stream == "0";
        if (video) args.insert(args.end(), {"--side", side});
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadWholeFile(out) == c.samples) << "the samples differ";
        if (video) {
            EXPECT_TRUE(ReadWholeFile(side) == c.sides) << "the side records differ";
        }
    }
    // One file per sample in a directory, named by the sample number.
    const std::string sideDir = dir.File("sides");
    // The files are named by the sample's number in the stream, not by its place in the range, so
    // the first one is 00000008.side.
    const ToolRun run = Run({"extract", finished, "--stream", "vids", "--frames", "8:11",
                             "--side-dir", sideDir, "--out", dir.File("frames.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    // Looks one sample beyond the range on either side: 7 and 11 must have no file, 8 to 10 must
    // have one.
    for (int n = 7; n <= 11; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/%08d.side", n);
        const bool inRange = n >= 8 && n < 11;
        EXPECT_EQ(Exists(sideDir + name), inRange) << n;
        if (inRange) {
            EXPECT_TRUE(ReadWholeFile(sideDir + name) == rec.sides[static_cast<size_t>(n)]) << n;
        }
    }
    // A wrong range or stream is a wrong command line, said on one line.
    for (const char* frames : {"7:3", "a:b", "1s:3", ":", "0.2s:0.1s"}) {
        // In order: backwards, not numbers, a time mixed with a number, neither end given, and
        // times running backwards.
        const ToolRun bad = Run(
            {"extract", finished, "--stream", "vids", "--frames", frames, "--out", dir.File("x")});
        EXPECT_EQ(bad.status, 2) << frames;
        EXPECT_EQ(Lines(bad.err).size(), 1u) << bad.err;
    }
    // Times for a stream without a clock (dwRate 0) choose nothing: refused.
    std::string bytes = ReadWholeFile(finished);
    // The offset of the stream's LIST plus its 12 header bytes gives the strh chunk; the assertion
    // below makes sure of it before the patch.
    const size_t strh =
        json::parse(Run({"info", finished, "--json"}).out)["streams"][0]["offset"].get<size_t>() +
        12;
    ASSERT_EQ(bytes.substr(strh, 4), "strh");
    // Byte 24 of the stream header is dwRate. dwScale keeps its 1001, and the error message is
    // expected to show both.
    bytes.replace(strh + 8 + 24, 4, Le32(0));
    const std::string clockless = dir.File("clockless.avi");
    ASSERT_TRUE(WriteWholeFile(clockless, bytes));
    const ToolRun noClock = Run(
        {"extract", clockless, "--stream", "vids", "--frames", "0s:1s", "--out", dir.File("x")});
    EXPECT_EQ(noClock.status, 2);
    EXPECT_EQ(Lines(noClock.err).size(), 1u) << noClock.err;
    EXPECT_TRUE(Has(noClock.err, "stream 0 has no clock: rate 0, scale 1001")) << noClock.err;
}

// The README's pipe from extract to ffmpeg for uncompressed RGB frames
// (stored bottom-up, blue first) gives the picture ffmpeg decodes from
// the file itself.
TEST_F(ToolCommandsTest, ExtractedRgbFramesReadAsTheReadmeSaysGiveTheFilesPicture) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    const std::string demo = dir.File("demo.avi");
    ASSERT_EQ(Run({"demo", demo}).status, 0);
    const std::string fromFile = dir.File("from_file.rgb");
    const std::string fromExtract = dir.File("from_extract.rgb");
    // The reference picture: ffmpeg reads the AVI itself and writes top-down RGB.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + demo +
                           " -map 0:v -frames:v 3 -f rawvideo -pix_fmt rgb24 " + fromFile)
                              .c_str()),
              0);
    // The same three frames as raw samples: bgr24 names the stored byte order and vflip turns the
    // rows the right way up. Raw input carries no size, so 160x120 has to be the demo's. The shell
    // reports ffmpeg's status, not that of extract; a failed extract shows up in the comparison
    // below.
    ASSERT_EQ(std::system((std::string(KELVRA_TOOL_PATH) + " extract " + demo +
                           " --stream vids --frames 0:3 2> /dev/null | ffmpeg -loglevel error -y "
                           "-f rawvideo -pix_fmt bgr24 -s 160x120 -i - -vf vflip -f rawvideo "
                           "-pix_fmt rgb24 " +
                           fromExtract)
                              .c_str()),
              0);
    const std::string expected = ReadWholeFile(fromFile);
    // 3 frames of 160 x 120 pixels at 3 bytes, 172800 bytes. It also shows that the reference is
    // not empty, since two empty files would compare equal.
    EXPECT_EQ(expected.size(), 3u * 160 * 120 * 3);
    EXPECT_TRUE(ReadWholeFile(fromExtract) == expected) << "the pictures differ";
}

// Binary samples are not written to a terminal: one line, status 4.
TEST_F(ToolCommandsTest, ExtractRefusesATerminal) {
    MakeFiles();
    // A pseudo-terminal stands in for a user's. O_NOCTTY keeps it from becoming the controlling
    // terminal of the test process; grantpt and unlockpt have to come before its other end can be
    // opened by name.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
    const std::string terminal = ptsname(master);
    // Standard output a terminal: refused before anything else, one line.
    const ToolRun first = RunProgram(KELVRA_TOOL_PATH, {"extract", finished, "--stream", "auds"},
                                     dir.path(), terminal);
    EXPECT_EQ(first.status, 4);
    // The whole text is compared, so no other message may come before or after this one.
    EXPECT_EQ(first.err,
              "kelvra-avi: standard output: writing the samples to a terminal (binary bytes: use "
              "--out FILE or a pipe) failed: 0x80070057 E_INVALIDARG\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"extract", finished, "--stream", "auds", "--out", terminal},
             {"extract", finished, "--stream", "vids", "--out", dir.File("v.bin"), "--side",
              terminal}}) {
        SCOPED_TRACE(args.size());
        const ToolRun run = RunProgram(KELVRA_TOOL_PATH, args, dir.path(), terminal);
        EXPECT_EQ(run.status, 4);
        const std::vector<std::string> lines = Lines(run.err);
        // Needed before back(), which is undefined on an empty vector. Only the last line is
        // checked here, so earlier lines are allowed, unlike in the run above.
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), "to a terminal")) << run.err;
        EXPECT_TRUE(Has(lines.back(), "0x80070057 E_INVALIDARG")) << run.err;
    }
    // Closed last: the terminal exists for the runs above only as long as this end is open.
    close(master);
}

TEST_F(ToolCommandsTest, DemoRefusesToOverwriteUnlessForced) {
    const std::string path = dir.File("demo.avi");
    ASSERT_TRUE(WriteWholeFile(path, "precious"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;  // "" for none
    };
    // The order matters: the forced run comes last because it replaces the file that the first
    // case must find in place.
    const std::vector<Case> cases = {
        {{"demo", path},
         4,
         path + ": creating the recording (the file exists; --force overwrites it) failed: "
                "0x80070050 file exists"},
        {{"demo", dir.File("no/such/dir/demo.avi")}, 4, "failed: 0x80070003 path not found"},
        {{"demo", path, "--force"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ToolRun run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Handled apart because Has finds an empty text in anything; success must leave standard
        // error empty.
        if (c.error.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_TRUE(Has(run.err, c.error)) << run.err;
            EXPECT_TRUE(Has(run.err, "kelvra-avi: ")) << run.err;
        }
    }
    // The file began as the word "precious", so reading as a finished recording shows that the
    // forced run really replaced it.
    EXPECT_TRUE(json::parse(Run({"info", path, "--json"}).out)["finished"].get<bool>());
}

// The example host overwrites its own output, so its command can be run
// again, but takes no option for a file name.
TEST_F(ToolCommandsTest, TheExampleHostAnswersHelpAndRefusesOptions) {
    const std::string out = dir.File("session.avi");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usageOnStdout;
        bool recorded;
    };
    // Help wins even after a file name and records nothing. An unknown option, or no argument at
    // all, is a usage error with status 2, also when a usable path follows it.
    const std::vector<Case> cases = {
        {{"--help"}, 0, true, false},
        {{"-h"}, 0, true, false},
        {{out, "--help"}, 0, true, false},
        {{"-x"}, 2, false, false},
        {{"--output", out}, 2, false, false},
        {{}, 2, false, false},
        {{out, KELVRA_LIBRARY_PATH}, 0, false, true},
        {{out, KELVRA_LIBRARY_PATH}, 0, false, true},  // again, over its own output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "none" : c.args.front());
        // Removes what the case before left, so that the file's presence after the run speaks for
        // this case alone.
        unlink(out.c_str());
        // The last two cases have equal contents, so the last is told apart by its address, which
        // works because `c` refers to the element itself. It records once beforehand, so the run
        // under test finds its own output in place.
        if (c.recorded && &c == &cases.back()) {
            ASSERT_EQ(RunProgram(KELVRA_RECORD_SESSION_PATH, c.args, dir.path()).status, 0);
        }
        const ToolRun run = RunProgram(KELVRA_RECORD_SESSION_PATH, c.args, dir.path());
        EXPECT_EQ(run.status, c.status) << run.err;
        // Help that was asked for goes to standard output; for a usage error the same text is
        // expected on standard error and must be absent here.
        EXPECT_EQ(Has(run.out, "usage: "), c.usageOnStdout) << run.out;
        if (c.status == 2) {
            EXPECT_TRUE(Has(run.err, "usage: ")) << run.err;
        }
        EXPECT_EQ(Exists(out), c.recorded);
        EXPECT_FALSE(Exists("--help")) << "a file named --help was recorded";
    }
}

}  // namespace
}  // namespace kelvra::avi::testing
