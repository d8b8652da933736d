// kelvra-avi: the command line over the library: info, verify, packets,
// repair, extract and demo. This file holds the command line only; each
// command is in its own file.
#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <string>

#include "commands.h"
#include "report_json.h"
#include "result_names.h"

#ifndef KELVRA_VERSION
#error "the build gives KELVRA_VERSION"
#endif

namespace kelvra::tool {

// Declares the command line, parses it and passes the result to the one command that was named.
// The options are bound to local variables of main, which hold the user's values only after the
// parse, so the commands are started below it. The exit status is the command's own, or kExitUsage
// for a command line that does not parse. This table of statuses ends the help of the program and
// of every subcommand, so it has to change together with what the commands return.
const char* const kExitHelp =
    R"(Exit status, the same for every command; with several files, the highest
status of any of them:
  0  success (verify: sound; repair: repaired, or finished and left alone)
  1  problems found: verify: not sound; repair: refused (nothing written)
  2  a wrong command line (an unknown option, a malformed --stream or
     --frames, times for a stream without a clock): nothing was done
  3  a file cannot be opened, or is no AVI file, or has no stream that
     --stream names
  4  an output cannot be made (a terminal for binary samples, an existing
     file for demo without --force, a missing directory) or a read or
     write failed part-way
  5  the file is being written by another program: verify does not judge
     it, repair leaves it alone (info and packets show it as it stands))";

}  // namespace kelvra::tool

int main(int argc, char** argv) {
    using namespace kelvra::tool;
    CLI::App app{"kelvra-avi: looks at, checks, lists, repairs and extracts AVI 2.0 files"};
    app.footer(kExitHelp);
    app.set_version_flag("--version", std::string("kelvra-avi ") + KELVRA_VERSION,
                         "Print the version and exit");
    // Exactly one subcommand is accepted, so running the program with none is a parse error like
    // any other.
    app.require_subcommand(1);
    // A wrong command line is one error line of the same shape as every
    // other (where, what failed, the code and its name); the subcommands
    // made below take this over.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        std::string said = e.what();
        // The text lands in the middle of a sentence, so its capital is lowered; an empty text has
        // no first character to change. The cast matters because tolower does not accept negative
        // values, which a byte above 0x7F is where char is signed.
        if (!said.empty())
            said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
        // Every kind of parse error carries the same code, and the text in brackets tells them
        // apart.
        return "kelvra-avi: the command line: reading it (" + said +
               "; --help shows the usage) failed: " + CodeText(E_INVALIDARG) + "\n";
    });

    // The parse writes through references into these variables, so they live in main until the
    // command returns. info and verify share `files` and `json`, which cannot clash because one
    // run has one subcommand.
    std::vector<std::string> files;
    std::string file;
    bool json = false;
    CLI::App* info = app.add_subcommand(
        "info",
        "Shows each file's structure: RIFFs, its state (finished: its RIFFs reach an END RIFF; "
        "complete: no END RIFF, as other programs write files, but its indexes cover every "
        "chunk of its movi lists; unfinished: neither; being written: another program holds "
        "it open for writing), each stream with its format and the index its figures come "
        "from, the file-level data chunks. With several files, a line '==> FILE <==' before "
        "each.");
    // A missing FILE is a parse error, so RunInfo gets at least one path.
    info->add_option("FILE", files, "The AVI files")->required();
    info->add_flag("--json", json, "Print JSON instead of text");
    bool chunks = false;
    info->add_flag("--chunks", chunks,
                   "Walk the chunks of the movi lists of a finished file too, to count them and "
                   "to say whether the indexes cover them (an unfinished file's are always "
                   "walked, as its state depends on them)");
    // The notes on the JSON come first and the exit statuses last, the order verify's help keeps
    // too.
    info->footer(std::string(kJsonSchemaHelp) + "\n" + kJsonFilesHelp + "\n\n" + kExitHelp);

    CLI::App* verify = app.add_subcommand(
        "verify",
        "Checks every index entry against the chunk it points at (inside the file, the "
        "stream's chunk id, the same size), that the sizes of every RIFF and movi list add "
        "up, and the header counters (strh dwLength, avih/dmlh total frames) against the "
        "indexes. Prints each problem with its offset, then a summary line per file. A file "
        "another program is writing is not judged: what is found is marked as of the file as "
        "it stands.");
    verify->add_option("FILE", files, "The AVI files")->required();
    verify->add_flag("--json", json, "Print JSON instead of text");
    verify->footer(std::string(kVerifyJsonHelp) + "\n\n" + kExitHelp);

    // packets and extract take one file each and carry it in their options, apart from the `files`
    // of info and verify.
    PacketsOptions packets;
    CLI::App* packetsCommand = app.add_subcommand(
        "packets",
        "Lists every sample of every stream (or of one): stream, number, position, file "
        "offset, size, key flag, time, side data size; from the indexes of a finished or "
        "complete file, from a forward walk through the movi lists of an unfinished one.");
    packetsCommand->add_option("FILE", packets.file, "The AVI file")->required();
    // Optional here, as packets lists every stream without it; extract writes a single stream and
    // requires it.
    packetsCommand->add_option("--stream", packets.stream,
                               "Only this stream: its number, or TYPE (vids, auds or any FOURCC: "
                               "the first of that type) or TYPE:N (the N-th of it, from 0)");
    auto* packetsJson = packetsCommand->add_flag("--json", packets.json, "Print JSON");
    // Asking for both formats is refused during the parse, so RunPackets does not have to choose
    // between them.
    packetsCommand->add_flag("--csv", packets.csv, "Print CSV with a header row")
        ->excludes(packetsJson);
    packetsCommand->footer(std::string(kPacketsHelp) + "\n\n" + kExitHelp);

    CLI::App* repair = app.add_subcommand(
        "repair",
        "Makes a recording whose writer died consistent again (AVIFileRepairA), and "
        "says whether it repaired it, found it finished, or refused and why.");
    // A single path, unlike info and verify: a second one is a parse error, and no file is
    // changed.
    repair->add_option("FILE", file, "The AVI file, changed in place")->required();
    repair->footer(kExitHelp);

    ExtractOptions extract;
    CLI::App* extractCommand = app.add_subcommand(
        "extract",
        "Writes the samples of one stream, in order, to --out or a pipe (never to a "
        "terminal). Finished and complete files (see info) are read with the index reader; "
        "unfinished ones, and files the index reader refuses, with the forward reader; either "
        "way each sample is written with exactly the size its chunk holds, without a pad "
        "byte. Says on stderr which reader it used.");
    extractCommand->add_option("FILE", extract.file, "The AVI file")->required();
    extractCommand
        ->add_option("--stream", extract.stream,
                     "The stream: its number, or TYPE (vids, auds or any FOURCC: the first of "
                     "that type) or TYPE:N (the N-th of it, from 0)")
        ->required();
    // The parse takes this text as it comes. FrameRange::Parse judges the form: it refuses 10:5,
    // whose end lies before its start, and 5s:10, which mixes a time with a number.
    extractCommand->add_option(
        "--frames", extract.frames,
        "Only these samples: A:B by sample number (A up to B, B not included; A: to the end, "
        ":B from the start, A alone the one sample), or by time with an 's': 5s:10s the "
        "samples whose time (as packets gives it) is from 5 s up to 10 s, 5s from 5 s on");
    // Kept in a variable because --side-dir names it below: side data goes to one file or to a
    // directory, and giving both is a parse error.
    auto* sideOption = extractCommand->add_option(
        "--side", extract.sideFile,
        "Also write the side data ('SxS ' chunks) to this file, one record per sample that "
        "has a side chunk, in sample order: the sample number (u32 little-endian), the length "
        "(u32 little-endian), then that many bytes");
    extractCommand
        ->add_option("--side-dir", extract.sideDir,
                     "Or write the side data of each sample that has a side chunk to a file of "
                     "its own in this directory (made if missing): NNNNNNNN.side, the sample "
                     "number in 8 digits")
        ->excludes(sideOption);
    extractCommand->add_option("--out", extract.outFile,
                               "Write the samples here, not to standard output ('-': it)");
    extractCommand->footer(kExitHelp);

    std::string out;
    // Stays false unless the flag is given, so overwriting has to be asked for.
    bool force = false;
    CLI::App* demo = app.add_subcommand(
        "demo",
        "Records the synthetic session of record_session (video with side-data time "
        "stamps, a PCM tone, a file note) into a new file.");
    demo->add_option("OUT", out, "The file to create")->required();
    demo->add_flag("--force", force, "Overwrite OUT when it exists");
    demo->footer(kExitHelp);

    // CLI11 also leaves the parse by an exception for --help and --version, so the handler sees
    // successes as well as errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help, the version or the error line and returns CLI11's own code, 0 for the
        // first two. Its other codes are folded into kExitUsage, as callers know only the statuses
        // of the table above.
        const int status = app.exit(e);
        return status == 0 ? kExitOk : kExitUsage;
    }
    // After a parse that succeeded one of these tests holds, so their order does not matter.
    if (info->parsed()) return RunInfo(files, json, chunks);
    if (verify->parsed()) return RunVerify(files, json);
    if (packetsCommand->parsed()) return RunPackets(packets);
    if (repair->parsed()) return RunRepair(file);
    if (extractCommand->parsed()) return RunExtract(extract);
    if (demo->parsed()) return RunDemo(out, force);
    // A subcommand added above without a line of its own here would end up at this return.
    return kExitUsage;
}
