// Files built byte by byte rather than by the library's writer: small
// seeds for the fuzz drivers and fixtures for tests that need a layout
// the writer never makes (more streams than it allows, a file with only a
// legacy index). Index chunks are only as large as their entries, so a
// whole two-level-indexed file takes a few hundred bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra::avi::fuzz {

using Blob = std::vector<uint8_t>;

// Appends a chunk (id, size, data and the pad byte of an odd size).
void PutChunk(Blob* b, const char* id, const Blob& data);
// Appends a list or RIFF: `kind` ("LIST" or "RIFF"), size, `type`, body.
void PutList(Blob* b, const char* kind, const char* type, const Blob& body);

// `size` bytes that differ with `seed`.
Blob Payload(size_t size, int seed);

// An unfinished recording with a two-level index: `streams` streams
// (stream 0 video, its samples followed by side chunks when `side`; the
// others audio) in `riffs` RIFFs ("AVI " then "AVIX"), each RIFF with one
// movi list holding three samples of every stream and one standard index
// per stream. Stream numbers above 99 reuse two-digit ids (the file is
// then no longer one the library's writer could make).
Blob CompactFile(int streams, int riffs, bool side);

// A file indexed only by a legacy idx1: main header, one video stream,
// a movi list of two samples.
Blob LegacyFile();

// A recording as a writer that cannot seek back leaves it (one written to
// a pipe): one "AVI " RIFF holding the main header, a video stream (00dc,
// samples of odd and even sizes) and an audio stream (01wb), a JUNK chunk
// and a movi list of `frames` samples of each, in turn; no idx1, no indx,
// no odml list. The RIFF's and the movi list's size fields both hold
// `sizeField` (0xFFFFFFFF, or 0 as other writers leave it). The samples
// go into `video` and `audio` when they are given, with exactly their
// data (no pad bytes).
Blob PipedFile(int frames, uint32_t sizeField, std::vector<Blob>* video = nullptr,
               std::vector<Blob>* audio = nullptr);

}  // namespace kelvra::avi::fuzz
