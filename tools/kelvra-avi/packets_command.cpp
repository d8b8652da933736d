// kelvra-avi packets: every sample of every stream, or of one, a line
// each, as text, CSV or JSON, written through one large buffer.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "commands.h"
#include "fourcc_text.h"
#include "loaded_file.h"
#include "packet_list.h"
#include "platform/system_error.h"
#include "result_names.h"
#include "stream_choice.h"

namespace kelvra::tool {

// Checks the stream choice, loads the file's report, has ListPackets gather the samples and
// formats them one by one into a buffered writer. The row functions only append; a write error is
// kept in the writer and looked at once, after the last row. The columns are spelled out in this
// help, in the text and CSV header lines and in the three row functions, which have to change
// together.
const char* const kPacketsHelp =
    R"(Columns (text and --csv, in this order; the JSON keys of each packet):
  stream     the stream number
  number     the sample's number in its stream, from 0
  position   its first time unit in the stream (the sample number for
             video; for audio with a sample size, blocks from the start)
  offset     the file offset of its chunk header (the data begins 8 bytes
             later); -1 for an index entry that points nowhere
  size       its bytes, without the pad byte
  key        key sample: "key"/"-" in text, 1/0 in CSV, true/false in JSON;
             "?", empty, null: not known (a chunk of an unfinished file that
             no index entry names and whose id does not make it one)
  time       seconds: (start + position) * scale / rate, from the stream
             header; -1 when its rate or scale is 0
  side_size  bytes of the side data ('SxS ' chunk) that follows it; 0: none
Order: file order, the streams interleaved as their chunks lie. A finished
or complete file's samples come from its indexes; an unfinished one's from
a forward walk through its movi lists, which the first line (text), the
"source" key (JSON) or a line on stderr (CSV) says.
JSON: {"file", "state", "source" ("indexes" or "forward_walk"), "packets":
[{stream, number, position, offset, size, key, time, side_size}, ...]}.)";

namespace {

// Standard output through a buffer written out a megabyte at a time.
class Out {
public:
    // Room leaves used_ below kFlushAt, so one more piece of up to kLongestAdd bytes fits without
    // a further check: 1048576 + 128 bytes in all.
    Out() : buffer_(new char[kFlushAt + kLongestAdd]) {}
    // Writes what is left on a path that did not flush; an error is lost here, so RunPackets
    // flushes itself first.
    ~Out() { (void)Flush(); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    // Text of any length.
    void Add(std::string_view text) {
        while (!text.empty()) {
            // Longer text goes in pieces, each after its own Room: 300 bytes as 128, 128 and 44.
            const size_t n = std::min(text.size(), kLongestAdd);
            Room();
            std::memcpy(buffer_.get() + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
    }
    // A number, right-aligned in `width` characters (0: as it is).
    void Add(uint64_t value, size_t width = 0) { AddNumber(value, width); }
    // Keeps the sign of an offset of -1, which Add would print as 18446744073709551615.
    void AddSigned(int64_t value, size_t width = 0) { AddNumber(value, width); }
    void AddTime(double seconds, size_t width = 0) {
        // A time from PacketTime stays below about 2^96 seconds: 29 digits, the point and 6
        // decimals, 36 characters.
        char digits[64];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 6).ptr;
        Aligned(digits, static_cast<size_t>(end - digits), width);
    }
    // 0, or the errno of the failed write.
    int Flush() {
        size_t done = 0;
        // The first error stays in failed_, and later calls then write nothing.
        while (done < used_ && failed_ == 0) {
            const ssize_t n = write(STDOUT_FILENO, buffer_.get() + done, used_ - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                failed_ = errno;
                break;
            }
            done += static_cast<size_t>(n);
        }
        // Emptied after a failure too: the remaining rows are still formatted and dropped, and the
        // buffer cannot overrun.
        used_ = 0;
        return failed_;
    }
    int failed() const { return failed_; }

private:
    static constexpr size_t kFlushAt = size_t{1} << 20;
    // The most one Add writes: a number or a time with its padding.
    static constexpr size_t kLongestAdd = 128;

    void Room() {
        if (used_ >= kFlushAt) (void)Flush();
    }
    template <typename T>
    void AddNumber(T value, size_t width) {
        // Enough for the 20 characters of the largest uint64_t or the smallest int64_t.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        Aligned(digits, static_cast<size_t>(end - digits), width);
    }
    // With a width of 6, "42" becomes four spaces and "42". A number longer than its width is
    // written whole and pushes the rest of its line to the right.
    void Aligned(const char* digits, size_t length, size_t width) {
        Room();
        // Capped at 64, the size of the largest digits buffer passed in, so that a call stays
        // within kLongestAdd.
        width = std::min(width, kLongestAdd - 64);
        char* at = buffer_.get() + used_;
        if (length < width) {
            std::memset(at, ' ', width - length);
            at += width - length;
        }
        std::memcpy(at, digits, length);
        used_ = static_cast<size_t>(at + length - buffer_.get());
    }

    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    int failed_ = 0;
};

int64_t OffsetValue(const Packet& p) {
    // The marker for an entry that points nowhere is shown as -1, in all three formats.
    return p.offset == UINT64_MAX ? -1 : static_cast<int64_t>(p.offset);
}

// The widths 6, 10, 12, 14, 10, 5 (key), 16 and 11 are those of the header line in RunPackets; a
// change to one needs the same change there.
void AddText(Out& out, const Packet& p, double time) {
    out.Add(uint64_t{p.stream}, 6);
    out.Add(p.number, 10);
    out.Add(p.position, 12);
    out.AddSigned(OffsetValue(p), 14);
    out.Add(uint64_t{p.size}, 10);
    out.Add(p.key == 1 ? "  key" : p.key == 0 ? "    -" : "    ?");
    out.AddTime(time, 16);
    out.Add(uint64_t{p.sideSize}, 11);
    out.Add("\n");
}

void AddCsv(Out& out, const Packet& p, double time) {
    out.Add(uint64_t{p.stream});
    out.Add(",");
    out.Add(p.number);
    out.Add(",");
    out.Add(p.position);
    out.Add(",");
    out.AddSigned(OffsetValue(p));
    out.Add(",");
    out.Add(uint64_t{p.size});
    // The flag brings the commas on both sides, so a key not known leaves an empty field and the
    // column count stays the same.
    out.Add(p.key == 1 ? ",1," : p.key == 0 ? ",0," : ",,");
    out.AddTime(time);
    out.Add(",");
    out.Add(uint64_t{p.sideSize});
    out.Add("\n");
}

void AddJson(Out& out, const Packet& p, double time, bool first) {
    // The comma comes before every packet but the first, so none is left hanging before the
    // closing bracket.
    out.Add(first ? "\n    {\"stream\": " : ",\n    {\"stream\": ");
    out.Add(uint64_t{p.stream});
    out.Add(", \"number\": ");
    out.Add(p.number);
    out.Add(", \"position\": ");
    out.Add(p.position);
    out.Add(", \"offset\": ");
    out.AddSigned(OffsetValue(p));
    out.Add(", \"size\": ");
    out.Add(uint64_t{p.size});
    out.Add(p.key == 1 ? ", \"key\": true" : p.key == 0 ? ", \"key\": false" : ", \"key\": null");
    out.Add(", \"time\": ");
    out.AddTime(time);
    out.Add(", \"side_size\": ");
    out.Add(uint64_t{p.sideSize});
    out.Add("}");
}

// JSON text of `text`, quoted.
std::string Quoted(const std::string& text) {
    std::string q = "\"";
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 on, as in UTF-8 names, do not count as control
        // characters where char is signed; they are copied as they are.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            q.push_back('\\');
            q.push_back(c);
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            q.append(escaped);
        } else {
            q.push_back(c);
        }
    }
    q.push_back('"');
    return q;
}

}  // namespace

int RunPackets(const PacketsOptions& options) {
    StreamChoice choice;
    // Only the form of the choice is checked before the file is loaded, and a bad one is a usage
    // error. Whether the file has such a stream shows in Find below, which ends with
    // kExitUnreadable instead.
    if (!options.stream.empty() && StreamChoice::Parse(options.stream, &choice) < 0) {
        PrintError(options.file,
                   "choosing stream '" + options.stream + "' (a number, or TYPE or TYPE:N)",
                   E_INVALIDARG);
        return kExitUsage;
    }
    LoadedFile loaded;
    HRESULT hr = loaded.Load(options.file, ReportDepth::kHeadersAndIndexes);
    if (hr < 0) {
        loaded.PrintFailure(hr);
        return kExitUnreadable;
    }
    const FileReport& report = loaded.report();
    // -1 asks ListPackets for every stream.
    int64_t only = -1;
    if (!options.stream.empty()) {
        only = choice.Find(report.streams);
        if (only < 0) {
            PrintError(options.file, "finding stream '" + options.stream + "'", E_INVALIDARG);
            return kExitUnreadable;
        }
    }
    PacketList list;
    hr = ListPackets(loaded.examined().source(), loaded.examined().size(), report, only, &list);
    if (hr < 0) {
        PrintError(options.file, "reading the samples", hr);
        return kExitFailed;
    }
    // These go to stderr and leave the exit code alone: the other streams are still listed.
    for (const uint32_t n : list.unindexed) {
        std::cerr << "kelvra-avi: " << options.file << ": stream " << n
                  << " has no readable index: its samples are not listed\n";
    }
    const bool walked = list.source == PacketSource::kForwardWalk;
    const std::string sourceText =
        walked ? std::string("from a forward walk through the movi lists (the file is ") +
                     (loaded.beingWritten() ? "being written by another program" : "unfinished") +
                     ": its indexes do not cover it)"
               : std::string("from the indexes");
    Out out;
    if (options.json) {
        out.Add("{\n  \"file\": ");
        out.Add(Quoted(options.file));
        out.Add(",\n  \"state\": \"");
        out.Add(StateName(report.State(), loaded.beingWritten()));
        // The first quote closes the state value begun above.
        out.Add(walked ? "\",\n  \"source\": \"forward_walk\"" : "\",\n  \"source\": \"indexes\"");
        out.Add(",\n  \"packets\": [");
    } else if (options.csv) {
        if (walked) std::cerr << "kelvra-avi: " << options.file << ": " << sourceText << "\n";
        out.Add("stream,number,position,offset,size,key,time,side_size\n");
    } else {
        out.Add(options.file);
        out.Add(": ");
        out.Add(Counted(list.packets.size(), "sample"));
        out.Add(", ");
        out.Add(sourceText);
        out.Add(
            "\nstream    number    position        offset      size  key            time  "
            "side_size\n");
    }
    bool first = true;
    for (const Packet& p : list.packets) {
        // With a start of 0, a scale of 1001 and a rate of 30000, position 30 gives 1.001 seconds.
        const double time = PacketTime(report.streams[p.stream], p);
        if (options.json) {
            AddJson(out, p, time, first);
        } else if (options.csv) {
            AddCsv(out, p, time);
        } else {
            AddText(out, p, time);
        }
        first = false;
    }
    // An empty list closes on the same line, as "[]".
    if (options.json) out.Add(list.packets.empty() ? "]\n}\n" : "\n  ]\n}\n");
    // An error from an earlier flush, in the middle of the list, is returned here as well. The
    // message takes the errno kept in the writer, since errno itself may have changed since.
    if (out.Flush() != 0 || out.failed() != 0) {
        PrintError(options.file, "writing the list to standard output",
                   avi::platform::HresultFromErrno(out.failed()));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace kelvra::tool
