// kelvra-avi: the command line over the library: info, verify, repair,
// extract and demo. This file holds the command line only; each command
// is in its own file.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "commands.h"
#include "report_json.h"

namespace {

constexpr const char* kExitHelp =
    "Exit status: 0 success; 1 problems found (verify: the file is not sound; repair: "
    "refused; extract, demo: a read or write failed part-way); 2 the file cannot be opened or "
    "read as an AVI file, or a wrong command line.";

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvra::tool;
    CLI::App app{"kelvra-avi: looks at, checks, repairs and extracts AVI 2.0 files"};
    app.footer(kExitHelp);
    app.require_subcommand(1);

    std::string file;
    bool json = false;
    CLI::App* info = app.add_subcommand(
        "info",
        "Shows the file's structure: RIFFs, its state (finished: its RIFFs reach an END RIFF; "
        "complete: no END RIFF, as other programs write files, but its indexes cover every "
        "chunk of its movi lists; unfinished: neither), each stream with its format and the "
        "index its figures come from, the file-level data chunks.");
    info->add_option("FILE", file, "The AVI file")->required();
    info->add_flag("--json", json, "Print one JSON document instead of text");
    bool chunks = false;
    info->add_flag("--chunks", chunks,
                   "Walk the chunks of the movi lists of a finished file too, to count them and "
                   "to say whether the indexes cover them (an unfinished file's are always "
                   "walked, as its state depends on them)");
    info->footer(std::string(kJsonSchemaHelp) + "\n\n" + kExitHelp);

    CLI::App* verify = app.add_subcommand(
        "verify",
        "Checks every index entry against the chunk it points at (inside the file, the "
        "stream's chunk id, the same size), that the sizes of every RIFF and movi list add "
        "up, and the header counters (strh dwLength, avih/dmlh total frames) against the "
        "indexes. Prints each problem with its offset, then a summary.");
    verify->add_option("FILE", file, "The AVI file")->required();
    verify->footer("Exit status: 0 sound; 1 not sound; 2 the file cannot be read.");

    CLI::App* repair = app.add_subcommand(
        "repair",
        "Makes a recording whose writer died consistent again (AVIFileRepairA), and "
        "says whether it repaired it, found it finished, or refused and why.");
    repair->add_option("FILE", file, "The AVI file, changed in place")->required();
    repair->footer(
        "Exit status: 0 repaired, or already finished and left alone; 1 refused by the repair "
        "(nothing written); 2 the file cannot be opened or written.");

    ExtractOptions extract;
    CLI::App* extractCommand = app.add_subcommand(
        "extract",
        "Writes the samples of the first stream of a type, in order, to standard output or "
        "--out. Finished and complete files (see info) are read with the index reader; "
        "unfinished ones, and files the index reader refuses, with the forward reader; either "
        "way each sample "
        "is written with exactly the size its chunk holds, without a pad byte. Says on stderr "
        "which reader it used.");
    extractCommand->add_option("FILE", extract.file, "The AVI file")->required();
    extractCommand
        ->add_option("--stream", extract.streamType, "Stream type: vids, auds or any FOURCC")
        ->required();
    extractCommand->add_option("--side", extract.sideFile,
                               "Also write the side data ('SxS ' chunks) of the samples, "
                               "concatenated in sample order, to this file");
    extractCommand->add_option("--out", extract.outFile, "Write the samples here, not to stdout");
    extractCommand->footer(kExitHelp);

    std::string out;
    CLI::App* demo = app.add_subcommand(
        "demo",
        "Records the synthetic session of record_session (video with side-data time "
        "stamps, a PCM tone, a file note) into a new file.");
    demo->add_option("OUT", out, "The file to create")->required();
    demo->footer("Exit status: 0 recorded; 1 the recording failed.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kExitUnreadable;
    }
    if (info->parsed()) return RunInfo(file, json, chunks);
    if (verify->parsed()) return RunVerify(file);
    if (repair->parsed()) return RunRepair(file);
    if (extractCommand->parsed()) return RunExtract(extract);
    if (demo->parsed()) return RunDemo(out);
    return kExitUnreadable;
}
