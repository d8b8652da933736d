// kelvra-avi run as a user runs it, on recordings the library wrote:
// finished, unfinished (a copy taken before the release), repaired and
// damaged. Its text, its JSON (parsed) and its exit statuses are checked.
#include <gtest/gtest.h>

#include <cstdio>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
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

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void Put32At(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

uint32_t Get32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)])} << (8 * i);
    return v;
}

std::string Le32(uint32_t v) {
    std::string bytes(4, '\0');
    Put32At(bytes, 0, v);
    return bytes;
}

// The side data of samples [first, end) (all: -1) as extract --side frames
// it: per sample, its number and length (32-bit little-endian), its bytes.
std::string Framed(const std::vector<std::string>& sides, size_t first = 0, int end = -1) {
    std::string out;
    const size_t stop = end < 0 ? sides.size() : static_cast<size_t>(end);
    for (size_t n = first; n < stop; ++n) {
        out.append(Le32(static_cast<uint32_t>(n)));
        out.append(Le32(static_cast<uint32_t>(sides[n].size())));
        out.append(sides[n]);
    }
    return out;
}

// `riff` (a file of one RIFF) with an 'idx1' chunk added at its end, as
// other programs write one beside the OpenDML indexes: an entry for each
// stream chunk of the movi list whose header is at `movi`, its offset
// counted from the list's type.
std::string WithLegacyIndex(std::string riff, size_t movi) {
    std::string entries;
    const size_t end = movi + 8 + Get32At(riff, movi + 4);
    for (size_t at = movi + 12; at + 8 <= end;) {
        const uint32_t size = Get32At(riff, at + 4);
        if (std::isdigit(static_cast<unsigned char>(riff[at])) != 0) {
            std::string entry(16, '\0');
            entry.replace(0, 4, riff, at, 4);
            Put32At(entry, 4, 0x10);  // a key frame
            Put32At(entry, 8, static_cast<uint32_t>(at - (movi + 8)));
            Put32At(entry, 12, size);
            entries += entry;
        }
        at += 8 + size + (size & 1);
    }
    std::string chunk = "idx1" + std::string(4, '\0') + entries;
    Put32At(chunk, 4, static_cast<uint32_t>(entries.size()));
    riff += chunk;
    Put32At(riff, 4, static_cast<uint32_t>(riff.size() - 8));
    return riff;
}

class ToolTest : public ::testing::Test {
protected:
    ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, dir.path()); }

    // info --json, with `more` options.
    json Info(const std::string& path, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"info", path, "--json"});
        const ToolRun run = Run(more);
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out);
    }

    // A finished recording, and the copy of it taken after 20 of its 30
    // frames, when the headers were last updated after frame 14.
    void MakeFiles() {
        RecordingPlan plan;
        plan.updateEvery = 7;
        plan.copyBeforeRelease = unfinished;
        plan.copyAfterFrames = 20;
        rec = WriteRecording(finished, plan);
    }

    TempDir dir;
    std::string finished = dir.File("finished.avi");
    std::string unfinished = dir.File("unfinished.avi");
    Recording rec;
};

TEST_F(ToolTest, InfoDescribesTheFinishedFileAsJsonAndText) {
    MakeFiles();
    const json j = Info(finished);
    EXPECT_EQ(j["size"].get<int64_t>(), FileSize(finished));
    EXPECT_TRUE(j["finished"].get<bool>());
    std::vector<std::string> forms;
    for (const json& r : j["riffs"]) forms.push_back(r["form"]);
    EXPECT_EQ(forms, (std::vector<std::string>{"AVI ", "EXTN", "END "}));
    EXPECT_EQ(j["riffs"][2]["end"].get<int64_t>(), FileSize(finished));
    EXPECT_EQ(j["main_header"]["total_frames"], 30);
    EXPECT_EQ(j["extended_header"]["total_frames"], 30);
    ASSERT_EQ(j["streams"].size(), 2u);

    const json& v = j["streams"][0];
    EXPECT_EQ(v["type"], "vids");
    EXPECT_EQ(v["handler"], "TST1");
    EXPECT_EQ(v["name"], "camera");
    EXPECT_EQ(v["scale"], 1001);
    EXPECT_EQ(v["rate"], 30000);
    EXPECT_NEAR(v["rate_value"].get<double>(), 29.97, 0.001);
    EXPECT_EQ(v["length"], 30);
    EXPECT_NEAR(v["seconds"].get<double>(), 30 * 1001 / 30000.0, 1e-9);
    EXPECT_EQ(v["frame"]["right"], 40);
    EXPECT_EQ(v["frame"]["bottom"], 25);
    EXPECT_EQ(v["format_size"], 40);
    EXPECT_EQ(v["bitmap_info"]["biWidth"], 40);
    EXPECT_EQ(v["bitmap_info"]["biHeight"], 25);
    EXPECT_EQ(v["bitmap_info"]["biBitCount"], 24);
    EXPECT_EQ(v["bitmap_info"]["biCompression"], "TST1");
    EXPECT_EQ(v["bitmap_info"]["biSizeImage"], 4001);
    EXPECT_FALSE(v.contains("wave_format"));
    EXPECT_EQ(v["index"]["entries"], 30);
    EXPECT_EQ(v["index"]["key_entries"], rec.keyFrames);
    EXPECT_EQ(v["index"]["bytes"], 30 * 4001);

    const json& a = j["streams"][1];
    EXPECT_EQ(a["type"], "auds");
    EXPECT_EQ(a["sample_size"], 4);
    EXPECT_EQ(a["length"], 30 * 441);
    EXPECT_EQ(a["wave_format"]["nChannels"], 2);
    EXPECT_EQ(a["wave_format"]["nSamplesPerSec"], 44100);
    EXPECT_EQ(a["wave_format"]["nBlockAlign"], 4);
    EXPECT_EQ(a["wave_format"]["wBitsPerSample"], 16);
    EXPECT_EQ(a["index"]["duration"], 30 * 441);

    ASSERT_EQ(j["data_chunks"].size(), 1u);
    EXPECT_EQ(j["data_chunks"][0]["id"], "ICMT");
    EXPECT_EQ(j["data_chunks"][0]["size"], rec.note.size());
    EXPECT_EQ(j["data_chunks"][0]["riff"], "EXTN");
    EXPECT_TRUE(j["problems"].empty()) << j["problems"].dump();

    const ToolRun text = Run({"info", finished});
    EXPECT_EQ(text.status, 0);
    for (const char* line : {
             "state:         finished",
             "stream 0: vids, handler TST1",
             "30 entries, 6 key samples",
             "compression 'TST1'",
             "2 channels, 44100 Hz",
         }) {
        EXPECT_TRUE(Has(text.out, line)) << line << "\n" << text.out;
    }
    EXPECT_TRUE(Has(text.out, "'ICMT' " + std::to_string(rec.note.size()) + " bytes")) << text.out;
}

TEST_F(ToolTest, InfoOnAnUnfinishedCopyCountsWhatTheIndexesHold) {
    MakeFiles();
    const json j = Info(unfinished);
    EXPECT_FALSE(j["finished"].get<bool>());
    for (const json& r : j["riffs"]) {
        EXPECT_NE(r["form"], "END ");
    }
    // The indexes are current with every sample, the headers only with
    // the last update.
    EXPECT_EQ(j["streams"][0]["index"]["entries"], 20);
    EXPECT_EQ(j["streams"][1]["index"]["duration"], 20 * 441);
    EXPECT_EQ(j["streams"][0]["length"], 14);
    EXPECT_FALSE(j["problems"].empty());
    EXPECT_TRUE(Has(Run({"info", unfinished}).out, "state:         unfinished"));
}

TEST_F(ToolTest, VerifyFindsWhatIsWrongAndOnlyThat) {
    MakeFiles();
    const json layout = Info(finished);
    const std::string good = ReadWholeFile(finished);
    // Where frame 3's chunk header is: its bytes are known.
    const size_t frame3 = good.find(rec.frames[3]) - 8;
    ASSERT_EQ(good.substr(frame3 + 2, 2), "dc");
    const size_t avihTotal = layout["main_header"]["offset"].get<size_t>() + 8 + 16;

    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        int status;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"finished", [&] { return good; }, 0, {"sound: 3 RIFFs, 2 streams, 60 index entries"}},
        {"unfinished",
         [&] { return ReadWholeFile(unfinished); },
         1,
         {"NOT sound", "in no RIFF", "says 14 samples (strh dwLength), its index holds 20",
          "the extended header says 14 frames", "note: the file's RIFFs reach no 'END ' RIFF"}},
        {"repaired",
         [&] {
             const std::string copy = dir.File("repaired.avi");
             EXPECT_TRUE(CopyFile(unfinished, copy));
             EXPECT_EQ(AVIFileRepairA(copy.c_str()), S_OK);
             return ReadWholeFile(copy);
         },
         0,
         {"sound"}},
        {"chunk id of another stream",
         [&] {
             std::string b = good;
             b[frame3] = '9';
             return b;
         },
         1,
         {"stream 0: entry 3 of standard index 0 points at a chunk 90dc"}},
        {"chunk size changed",
         [&] {
             std::string b = good;
             Put32At(b, frame3 + 4, 4000);
             return b;
         },
         1,
         {"stream 0: entry 3 of standard index 0 says 4001 bytes, its chunk 00dc holds 4000",
          "the sizes do not add up"}},
        {"cut in the movie data",
         [&] { return good.substr(0, frame3 + 100); },
         1,
         {"runs ", "past the end of the file", "entries that do not match their chunks"}},
        {"frame count changed",
         [&] {
             std::string b = good;
             Put32At(b, avihTotal, 31);
             return b;
         },
         1,
         {"the main header says 31 frames (avih dwTotalFrames), the video indexes hold 30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("verify.avi");
        ASSERT_TRUE(WriteWholeFile(path, c.bytes()));
        const ToolRun run = Run({"verify", path});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const std::string& e : c.expected) {
            EXPECT_TRUE(Has(run.out, e)) << e << "\n" << run.out;
        }
        if (c.status == 0) {
            EXPECT_TRUE(Has(run.out, " 0 problems")) << run.out;
        }
    }
    // What is no AVI file at all cannot be verified.
    std::string notAvi = good;
    notAvi.replace(8, 4, "WAVE");
    const std::string path = dir.File("wave.avi");
    ASSERT_TRUE(WriteWholeFile(path, notAvi));
    const ToolRun run = Run({"verify", path});
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(Has(run.err, "0x80400001 E_AVI_BADFORMAT")) << run.err;
}

TEST_F(ToolTest, RepairSaysWhatItDid) {
    MakeFiles();
    const std::string before = ReadWholeFile(finished);
    ToolRun run = Run({"repair", finished});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Has(run.out, "already finished")) << run.out;
    EXPECT_EQ(ReadWholeFile(finished), before);

    run = Run({"repair", unfinished});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "repaired")) << run.out;
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileOpenA(&file, unfinished.c_str(), 0, nullptr), S_OK);
    if (file != nullptr) {
        EXPECT_EQ(AVIFileRelease(file), S_OK);
    }
    EXPECT_EQ(Info(unfinished)["streams"][0]["length"], 20);

    // A refusal names what the repair refused, and where.
    const std::string indexed = dir.File("indexed.avi");
    std::string bytes = ReadWholeFile(unfinished);
    const uint64_t idx1 = bytes.size();
    bytes += std::string("idx1") + std::string("\x10\0\0\0", 4) + std::string(16, '\x01');
    ASSERT_TRUE(WriteWholeFile(indexed, bytes));
    run = Run({"repair", indexed});
    EXPECT_EQ(run.status, 1);
    char at[32];
    std::snprintf(at, sizeof at, "(at 0x%08llX)", static_cast<unsigned long long>(idx1));
    EXPECT_TRUE(Has(run.err, "a chunk 'idx1' after the last movi list")) << run.err;
    EXPECT_TRUE(Has(run.err, at)) << run.err;
    EXPECT_TRUE(ReadWholeFile(indexed) == bytes) << "a refused repair wrote";

    const std::string garbage = dir.File("garbage.avi");
    ASSERT_TRUE(WriteWholeFile(garbage, std::string(1000, 'x')));
    run = Run({"repair", garbage});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "kelvra-avi: " + garbage +
                           ": reading it as an AVI file (no 'AVI ' RIFF) failed: 0x80400001 "
                           "E_AVI_BADFORMAT\n");
    EXPECT_EQ(ReadWholeFile(garbage), std::string(1000, 'x'));
}

// Whether a file is finished is one judgement: its RIFFs, walked by their
// sizes, reach an "END " RIFF, whatever follows it. info, repair and
// extract agree on it.
TEST_F(ToolTest, InfoRepairAndExtractJudgeAFileFinishedAlike) {
    MakeFiles();
    const std::string good = ReadWholeFile(finished);
    const std::string end = good.substr(good.size() - 12);
    ASSERT_EQ(end.substr(0, 4) + end.substr(8), "RIFFEND ");
    const std::string junk = std::string("JUNK\4\0\0\0abcd", 12);
    struct Case {
        const char* name;
        std::string bytes;
        bool finished;
        const char* reader;
    };
    const std::vector<Case> cases = {
        {"junk after the END RIFF", good + junk, true, "reading with the index reader"},
        {"junk before the END RIFF", good.substr(0, good.size() - 12) + junk + end, false,
         "reading with the forward reader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("judged.avi");
        ASSERT_TRUE(WriteWholeFile(path, c.bytes));
        EXPECT_EQ(Info(path)["finished"].get<bool>(), c.finished);
        EXPECT_TRUE(Has(Run({"info", path}).out,
                        c.finished ? "state:         finished" : "state:         unfinished"));

        const ToolRun repair = Run({"repair", path});
        if (c.finished) {
            // Bytes after the END RIFF are what a release that stopped
            // part-way leaves: the repair takes them off.
            EXPECT_EQ(repair.status, 0);
            EXPECT_TRUE(Has(repair.out, "repaired")) << repair.out;
            EXPECT_TRUE(ReadWholeFile(path) == good) << "the bytes after the END RIFF stayed";
        } else {
            // Not finished, and not a recording the repair can stretch: a
            // trailer was begun after its movie data.
            EXPECT_EQ(repair.status, 1);
            EXPECT_TRUE(Has(repair.err, "repair refused")) << repair.err;
            EXPECT_TRUE(ReadWholeFile(path) == c.bytes) << "the file was changed";
        }

        const std::string out = dir.File("judged.bin");
        const ToolRun extract = Run({"extract", path, "--stream", "auds", "--out", out});
        EXPECT_EQ(extract.status, 0) << extract.err;
        EXPECT_TRUE(Has(extract.err, c.reader)) << extract.err;
        EXPECT_TRUE(ReadWholeFile(out) == Joined(rec.audio)) << "the samples differ";
    }
}

// The tool opens files without the library's sharing claims: it looks at
// a recording its writer still holds, which the library's readers refuse.
TEST_F(ToolTest, InfoLooksAtAFileItsWriterStillHolds) {
    const std::string path = dir.File("held.avi");
    SetupWriter w(path, Streams(1));
    w.DoAll({Plain(0, 1001, 1), Plain(0, 1002, 2), Plain(0, 1003, 3)});
    PAVIFILE reader = nullptr;
    EXPECT_EQ(AVIFileOpenA(&reader, path.c_str(), 0, nullptr), KELVRA_HRESULT_FROM_SYSTEM(32));
    const json j = Info(path);
    EXPECT_FALSE(j["finished"].get<bool>());
    ASSERT_EQ(j["streams"].size(), 1u);
    EXPECT_EQ(j["streams"][0]["index"]["entries"], 3);
    // The writer is not disturbed: it writes on and finishes the file.
    w.DoAll({Plain(0, 1004, 4)});
    ASSERT_EQ(w.Release(), S_OK);
    EXPECT_EQ(Info(path)["streams"][0]["index"]["entries"], 4);
}

TEST_F(ToolTest, ExtractPicksTheReaderAndDeliversEverySample) {
    MakeFiles();
    const json layout = Info(finished);
    const std::string good = ReadWholeFile(finished);
    // The index reader refuses a file whose audio super index is no index
    // of indexes; the forward reader needs no index.
    std::string badIndex = good;
    badIndex[layout["streams"][1]["index"]["offset"].get<size_t>() + 11] = 7;
    // Another writer's file: the AVI RIFF alone, no EXTN or END.
    const std::string bare = good.substr(0, layout["riffs"][0]["end"].get<size_t>());

    struct Case {
        const char* name;
        std::string bytes;
        const char* stream;
        bool side;
        std::string reader;
        std::string samples;
        std::string sides;
    };
    const std::vector<Case> cases = {
        {"finished video", good, "vids", true, "with the index reader", Joined(rec.frames),
         Framed(rec.sides)},
        {"finished audio", good, "auds", false, "with the index reader", Joined(rec.audio), ""},
        {"unfinished audio", ReadWholeFile(unfinished), "auds", false,
         "unfinished (its RIFFs reach no END RIFF): reading with the forward reader",
         Joined(rec.audio, 20), ""},
        // Frames of an odd size: the forward reader writes them out without
        // their pad bytes, as the index reader does.
        {"unfinished video", ReadWholeFile(unfinished), "vids", true,
         "unfinished (its RIFFs reach no END RIFF): reading with the forward reader",
         Joined(rec.frames, 20), Framed(rec.sides, 0, 20)},
        {"index refused", badIndex, "auds", false,
         "the index reader refused the stream: 0x80400001 E_AVI_BADFORMAT; reading with the "
         "forward reader",
         Joined(rec.audio), ""},
        // Its indexes cover its movie data: complete without an END RIFF.
        {"no trailer", bare, "auds", false,
         "complete, written without an END RIFF\nkelvra-avi: " + dir.File("extract.avi") +
             ": reading with the index reader",
         Joined(rec.audio), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("extract.avi");
        const std::string out = dir.File("samples.bin");
        const std::string side = dir.File("side.bin");
        ASSERT_TRUE(WriteWholeFile(path, c.bytes));
        std::vector<std::string> args = {"extract", path, "--stream", c.stream, "--out", out};
        if (c.side) args.insert(args.end(), {"--side", side});
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Has(run.err, c.reader)) << run.err;
        EXPECT_TRUE(ReadWholeFile(out) == c.samples) << "the samples differ";
        if (c.side) {
            EXPECT_TRUE(ReadWholeFile(side) == c.sides) << "the side data differs";
        }
    }
    // Standard output is the default.
    const ToolRun run = Run({"extract", finished, "--stream", "auds"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == Joined(rec.audio));
    const ToolRun none = Run({"extract", finished, "--stream", "txts"});
    EXPECT_EQ(none.status, 3);
    EXPECT_TRUE(Has(none.err, "finding a stream of type 'txts' failed")) << none.err;
}

// A file without an END RIFF whose indexes account for every chunk of its
// movi lists is complete; one whose indexes do not is unfinished. info
// (text and JSON) and verify say which, and info says which index each
// stream's figures come from.
TEST_F(ToolTest, InfoTellsCompleteFilesFromUnfinishedOnesAndNamesEachStreamsIndex) {
    MakeFiles();
    const json layout = Info(finished);
    const std::string good = ReadWholeFile(finished);
    // The AVI RIFF alone, as a program that writes no END RIFF leaves it.
    const std::string bare = good.substr(0, layout["riffs"][0]["end"].get<size_t>());
    // Entry 3 of the video's standard index one byte short of its chunk.
    std::string shortEntry = bare;
    const size_t ix00 = bare.find("ix00", layout["movi_lists"][0]["offset"].get<size_t>());
    ASSERT_NE(ix00, std::string::npos);
    const size_t entry3Size = ix00 + 32 + 3 * 8 + 4;
    ASSERT_EQ(Get32At(bare, entry3Size) & 0x7FFFFFFFu, 4001u);
    Put32At(shortEntry, entry3Size, Get32At(bare, entry3Size) - 1);
    // Entries 2 and 3 of the video's standard index swapped: each still
    // points at its chunk, the entries just not in file order.
    std::string swapped = bare;
    swapped.replace(ix00 + 32 + 2 * 8, 8, bare, ix00 + 32 + 3 * 8, 8);
    swapped.replace(ix00 + 32 + 3 * 8, 8, bare, ix00 + 32 + 2 * 8, 8);
    // Entry 3 a copy of entry 1: as many entries as chunks, one chunk twice
    // and chunk 3 not at all.
    std::string twice = bare;
    twice.replace(ix00 + 32 + 3 * 8, 8, bare, ix00 + 32 + 1 * 8, 8);
    // The audio super index no index of indexes: that stream has no index.
    std::string noAudioIndex = bare;
    noAudioIndex[layout["streams"][1]["index"]["offset"].get<size_t>() + 11] = 7;

    struct Case {
        const char* name;
        std::string bytes;
        const char* state;
        const char* stateLine;
        const char* verifyNote;  // "" for none
        std::vector<std::string> indexUsed;
    };
    const std::vector<Case> cases = {
        {"finished",
         good,
         "finished",
         "state:         finished (its RIFFs reach its END RIFF)",
         "",
         {"super_index", "super_index"}},
        {"no END RIFF, every chunk indexed",
         bare,
         "complete",
         "state:         complete, written without an END RIFF",
         "note: complete, written without an END RIFF",
         {"super_index", "super_index"}},
        {"an entry of another size than its chunk",
         shortEntry,
         "unfinished",
         "state:         unfinished",
         "note: the file's RIFFs reach no 'END ' RIFF",
         {"super_index", "super_index"}},
        {"entries out of file order, every chunk indexed",
         swapped,
         "complete",
         "state:         complete, written without an END RIFF",
         "note: complete, written without an END RIFF",
         {"super_index", "super_index"}},
        {"one chunk indexed twice, another not at all",
         twice,
         "unfinished",
         "state:         unfinished",
         "note: the file's RIFFs reach no 'END ' RIFF",
         {"super_index", "super_index"}},
        {"a stream without a readable index",
         noAudioIndex,
         "unfinished",
         "state:         unfinished",
         "note: the file's RIFFs reach no 'END ' RIFF",
         {"super_index", "none"}},
        {"stopped recording",
         ReadWholeFile(unfinished),
         "unfinished",
         "state:         unfinished",
         "note: the file's RIFFs reach no 'END ' RIFF",
         {"super_index", "super_index"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("state.avi");
        ASSERT_TRUE(WriteWholeFile(path, c.bytes));
        const json j = Info(path);
        EXPECT_EQ(j["state"], c.state);
        // A finished file's chunks are walked only with --chunks.
        const bool finished = std::string(c.state) == "finished";
        EXPECT_EQ(j["indexes_cover_movi"].is_null(), finished);
        EXPECT_EQ(j["movi_lists"][0]["chunks"].is_null(), finished);
        const json walked = finished ? Info(path, {"--chunks"}) : j;
        EXPECT_EQ(walked["state"], c.state);
        EXPECT_EQ(walked["indexes_cover_movi"].get<bool>(), std::string(c.state) != "unfinished");
        ASSERT_EQ(j["streams"].size(), c.indexUsed.size());
        for (size_t n = 0; n < c.indexUsed.size(); ++n) {
            EXPECT_EQ(j["streams"][n]["index_used"], c.indexUsed[n]) << n;
            EXPECT_EQ(j["streams"][n]["index"].is_null(), c.indexUsed[n] == "none") << n;
        }
        const std::string text = Run({"info", path}).out;
        EXPECT_TRUE(Has(text, c.stateLine)) << text;
        EXPECT_TRUE(Has(text, "index used:  the OpenDML indexes (its super index 'indx'")) << text;
        EXPECT_EQ(Has(text, "index used:  none (only a forward walk"), c.indexUsed.back() == "none")
            << text;
        const ToolRun verify = Run({"verify", path});
        EXPECT_EQ(Has(verify.out, "note: "), *c.verifyNote != '\0') << verify.out;
        if (*c.verifyNote != '\0') {
            EXPECT_TRUE(Has(verify.out, c.verifyNote)) << verify.out;
        }
    }
}

// The walk inside a movi list: each child counted, a 'rec ' list entered,
// a child that runs past the list's end stops the walk there.
TEST_F(ToolTest, InfoWalksEachChildOfTheMoviList) {
    MakeFiles();
    const json layout = Info(finished, {"--chunks"});
    const std::string good = ReadWholeFile(finished);
    const size_t movi = layout["movi_lists"][0]["offset"].get<size_t>();
    const uint64_t chunks = layout["movi_lists"][0]["chunks"].get<uint64_t>();
    // The list's first video chunk (a standard index may come before it).
    size_t first = movi + 12;
    uint64_t before = 0;  // children before it
    for (; first + 8 <= good.size() && good.compare(first, 2, "00") != 0; ++before)
        first += 8 + Get32At(good, first + 4) + (Get32At(good, first + 4) & 1);
    ASSERT_LT(first + 8, good.size());
    const uint32_t firstSize = Get32At(good, first + 4);
    const auto Hex = [](size_t offset) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%08zX", offset);
        return std::string(text);
    };
    const std::string at = Hex(first);
    // That chunk too long for the list.
    std::string tooLong = good;
    Put32At(tooLong, first + 4, 0x7FFFFFF0u);
    // That chunk a 'rec ' list whose own first chunk is too long for it.
    ASSERT_GE(firstSize, 12u);
    std::string rec = good;
    rec.replace(first, 4, "LIST");
    rec.replace(first + 8, 4, "rec ");
    Put32At(rec, first + 16, 0x7FFFFFF0u);
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t chunks;
        std::string problem;  // "" for none
    };
    const std::vector<Case> cases = {
        {"as written", good, chunks, ""},
        {"a chunk past the list's end", tooLong, before,
         "a chunk in the 'movi' list at " + Hex(movi) + " runs past the end of it"},
        {"a 'rec ' list", rec, chunks, std::string("a chunk in the 'rec ' list at ") + at},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("walk.avi");
        ASSERT_TRUE(WriteWholeFile(path, c.bytes));
        const json j = Info(path, {"--chunks"});
        EXPECT_EQ(j["movi_lists"][0]["chunks"].get<uint64_t>(), c.chunks);
        bool found = false;
        for (const json& p : j["problems"]) {
            const std::string text = p["text"].get<std::string>();
            found = found || (!c.problem.empty() && Has(text, c.problem));
        }
        EXPECT_EQ(found, !c.problem.empty()) << j["problems"].dump();
        if (c.problem.empty()) {
            EXPECT_TRUE(j["problems"].empty()) << j["problems"].dump();
        }
    }
}

// Thousands of small chunks, more than one batch of them and many windows
// read ahead, with headers across the windows' edges: every child of the
// movi list is counted, and an entry that no longer matches its chunk far
// into the file is found.
TEST_F(ToolTest, InfoChunksCountsEveryChildOfALargeMoviList) {
    RecordingPlan plan;
    plan.frames = 3000;
    plan.frameBytes = 15;
    plan.keepSamples = false;
    WriteRecording(finished, plan);
    const std::string good = ReadWholeFile(finished);
    const json layout = Info(finished, {"--chunks"});
    EXPECT_EQ(layout["indexes_cover_movi"], true);
    // The children of the movi list counted here, by their sizes.
    const size_t movi = layout["movi_lists"][0]["offset"].get<size_t>();
    const size_t end = movi + 8 + Get32At(good, movi + 4);
    uint64_t children = 0;
    size_t lastVideo = 0;
    for (size_t at = movi + 12; at + 8 <= end; ++children) {
        if (good.compare(at, 4, "00db") == 0 || good.compare(at, 4, "00dc") == 0) lastVideo = at;
        const uint32_t size = Get32At(good, at + 4);
        at += 8 + size + (size & 1);
    }
    EXPECT_GT(children, 2u * 4096);
    EXPECT_EQ(layout["movi_lists"][0]["chunks"].get<uint64_t>(), children);
    // Without its END RIFF the file is complete; with its last video chunk
    // one byte longer than its entry (the pad byte taken in), unfinished.
    const std::string bare = good.substr(0, layout["riffs"][0]["end"].get<size_t>());
    ASSERT_EQ(Get32At(bare, lastVideo + 4), 15u);
    std::string longer = bare;
    Put32At(longer, lastVideo + 4, 16);
    for (const auto& [bytes, state] : {std::pair{bare, "complete"}, {longer, "unfinished"}}) {
        const std::string path = dir.File("many.avi");
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        const json j = Info(path);
        EXPECT_EQ(j["state"], state);
        EXPECT_EQ(j["movi_lists"][0]["chunks"].get<uint64_t>(), children);
    }
}

// Other programs write an idx1 index beside the OpenDML ones. The streams
// with a super index keep the figures their own indexes give: the audio's
// duration counts its samples, and the file is sound.
TEST_F(ToolTest, ALegacyIndexBesideTheSuperIndexesLeavesTheirFigures) {
    MakeFiles();
    const json layout = Info(finished);
    const std::string good = ReadWholeFile(finished);
    const std::string path = dir.File("both.avi");
    ASSERT_TRUE(WriteWholeFile(
        path, WithLegacyIndex(good.substr(0, layout["riffs"][0]["end"].get<size_t>()),
                              layout["movi_lists"][0]["offset"].get<size_t>())));
    const json j = Info(path);
    ASSERT_FALSE(j["legacy_index"].is_null());
    EXPECT_EQ(j["legacy_index"]["size"], 60 * 16);
    for (int n : {0, 1}) {
        EXPECT_EQ(j["streams"][n]["index_used"], "super_index") << n;
        EXPECT_EQ(j["streams"][n]["index"]["entries"], 30) << n;
    }
    EXPECT_EQ(j["streams"][0]["index"]["duration"], 30);
    EXPECT_EQ(j["streams"][1]["index"]["duration"], 30 * 441);
    EXPECT_EQ(j["state"], "complete");
    const ToolRun run = Run({"verify", path});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "sound: 1 RIFF, 2 streams, 60 index entries checked, 0 problems"))
        << run.out;
}

TEST_F(ToolTest, ReadsAnotherWritersFileWithOnlyALegacyIndex) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    const std::string path = dir.File("other.avi");
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
        "sine=frequency=440:sample_rate=8000 -t 2 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le " +
        path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const json j = Info(path);
    EXPECT_FALSE(j["finished"].get<bool>());
    // No END RIFF, but its idx1 indexes every chunk: complete.
    EXPECT_EQ(j["state"], "complete");
    ASSERT_FALSE(j["legacy_index"].is_null());
    ASSERT_EQ(j["streams"].size(), 2u);
    EXPECT_EQ(j["streams"][0]["index_used"], "legacy_index");
    EXPECT_EQ(j["streams"][1]["index_used"], "legacy_index");
    EXPECT_EQ(j["streams"][0]["index"]["entries"], 20);
    EXPECT_EQ(j["streams"][1]["index"]["bytes"], 32000);
    EXPECT_TRUE(Has(Run({"info", path}).out, "index used:  the legacy index 'idx1'"));
    ToolRun run = Run({"verify", path});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Has(run.out, "note: complete, written without an END RIFF")) << run.out;

    // Its last idx1 entry taken off: one chunk is indexed by none.
    std::string shorter = ReadWholeFile(path);
    const size_t idx1 = j["legacy_index"]["offset"].get<size_t>();
    ASSERT_EQ(idx1 + 8 + j["legacy_index"]["size"].get<size_t>(), shorter.size());
    shorter.resize(shorter.size() - 16);
    Put32At(shorter, idx1 + 4, Get32At(shorter, idx1 + 4) - 16);
    Put32At(shorter, 4, Get32At(shorter, 4) - 16);
    const std::string cut = dir.File("other-short-index.avi");
    ASSERT_TRUE(WriteWholeFile(cut, shorter));
    EXPECT_EQ(Info(cut)["state"], "unfinished");

    // One audio chunk's size one byte off: its idx1 entry no longer fits.
    std::string bytes = ReadWholeFile(path);
    const size_t audio = bytes.find("01wb", j["movi_lists"][0]["offset"].get<size_t>());
    ASSERT_NE(audio, std::string::npos);
    bytes[audio + 4] = static_cast<char>(bytes[audio + 4] ^ 1);
    const std::string bad = dir.File("other-bad.avi");
    ASSERT_TRUE(WriteWholeFile(bad, bytes));
    run = Run({"verify", bad});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.out, "stream 1: 'idx1' entry ")) << run.out;

    // A complete file is read by the index reader, through its idx1; the
    // samples are those ffmpeg reads back.
    const std::string pcm = dir.File("other-audio.pcm");
    const std::string back =
        "ffmpeg -loglevel error -y -i " + path + " -map 0:a -c copy -f s16le " + pcm;
    ASSERT_EQ(std::system(back.c_str()), 0);
    const std::string bytesOfAudio = ReadWholeFile(pcm);
    ASSERT_EQ(bytesOfAudio.size(), 32000u);
    const std::string out = dir.File("other-audio.bin");
    run = Run({"extract", path, "--stream", "auds", "--out", out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.err, "complete, written without an END RIFF\n")) << run.err;
    EXPECT_TRUE(Has(run.err, "reading with the index reader")) << run.err;
    EXPECT_TRUE(ReadWholeFile(out) == bytesOfAudio) << "the samples differ";
}

TEST_F(ToolTest, DemoRecordsTheExampleSession) {
    const std::string path = dir.File("demo.avi");
    const ToolRun run = Run({"demo", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "video frames:  100 ")) << run.out;
    EXPECT_TRUE(Has(run.out, "file size:     " + std::to_string(FileSize(path)) + " bytes"));
    const json j = Info(path);
    EXPECT_TRUE(j["finished"].get<bool>());
    EXPECT_EQ(j["streams"][0]["index"]["entries"], 100);
    EXPECT_EQ(j["streams"][1]["length"], 32000);
    EXPECT_EQ(j["data_chunks"][0]["id"], "ICMT");
    EXPECT_EQ(Run({"verify", path}).status, 0);
}

TEST_F(ToolTest, EveryCommandHasHelpAndReportsAMissingFileOnOneLine) {
    const std::string missing = dir.File("missing.avi");
    const std::vector<std::vector<std::string>> commands = {
        {"info", missing},
        {"verify", missing},
        {"repair", missing},
        {"extract", missing, "--stream", "vids"}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const ToolRun help = Run({args[0], "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(Has(help.out, "Exit status")) << help.out;
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "kelvra-avi: " + missing +
                               ": opening the file failed: 0x80070002 file not found\n");
    }
    EXPECT_EQ(Run({"demo", "--help"}).status, 0);
    EXPECT_EQ(Run({"info"}).status, 2);
    EXPECT_EQ(Run({}).status, 2);
}

}  // namespace
}  // namespace kelvra::avi::testing
