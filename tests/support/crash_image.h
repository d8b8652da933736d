// A file's bytes as a base file plus the 4 KiB pages changed on top of it:
// the image a crash state describes, built by replaying recorded ops, and
// the working copy on disk that the readers and the repair are run on.
// Only changed pages are held, so a state of a file of a gigabyte costs
// what its last few writes touched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/crash_recorder.h"

namespace kelvra::avi::testing {

inline constexpr int64_t kCrashPage = 4096;

// A file read with pread, whose bytes must not change while it is used.
class BaseFile {
public:
    // Opens `path` for reading; an empty path is an empty base.
    explicit BaseFile(const std::string& path);
    ~BaseFile();
    BaseFile(const BaseFile&) = delete;
    BaseFile& operator=(const BaseFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    int64_t size() const { return size_; }
    // Bytes [offset, offset + n) with zeros past the end.
    void Read(int64_t offset, int64_t n, char* out) const;

private:
    std::string path_;
    int fd_ = -1;
    int64_t size_ = 0;
    bool ok_ = false;
};

class SparseImage {
public:
    explicit SparseImage(std::shared_ptr<const BaseFile> base);

    int64_t size() const { return size_; }
    const BaseFile& base() const { return *base_; }
    std::shared_ptr<const BaseFile> sharedBase() const { return base_; }

    // As the system does: a write past the end extends the file with zeros
    // before it; a smaller size drops the bytes after it.
    void Write(int64_t offset, std::string_view bytes);
    void SetSize(int64_t size);
    // Replays one recorded op (a sync changes nothing).
    void Apply(const FileOp& op);

    std::string Read(int64_t offset, int64_t n) const;
    // Page `index` as it stands, cut at the end of the file.
    std::string Page(int64_t index) const;
    // Page `index` of the base file, cut at `size` and with zeros past the
    // base's end: what the page reads when unchanged.
    std::string BasePage(int64_t index, int64_t size) const;
    // The pages that may differ from the base (cut at the end of the file).
    std::vector<int64_t> ChangedPages() const;
    // Page `index` of `other` replaces this image's, as far as this
    // image's size reaches (the size stays).
    void TakePage(const SparseImage& other, int64_t index);

    // The same for two images with the same base exactly when their bytes
    // are equal: the size and each page that differs from the base.
    uint64_t Key() const;
    // The whole image; for small files.
    std::string Whole() const;

private:
    std::string& MutablePage(int64_t index);

    std::shared_ptr<const BaseFile> base_;
    std::map<int64_t, std::string> pages_;  // full pages; zeros past size_
    int64_t size_ = 0;
    int64_t floor_ = 0;  // base bytes at and after this were cut away once
};

// The file the readers and the repair are run on: the base file's copy,
// into which a state's changed pages are written, and from which they are
// taken back out afterwards, together with whatever the repair wrote, by
// copying those regions back from the base. The base file itself is never
// written.
class WorkingCopy {
public:
    WorkingCopy(std::shared_ptr<const BaseFile> base, const std::string& path);
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

    // Puts the file back as the base, then writes `state` over it.
    void Load(const SparseImage& state);
    // Regions changed by ops run on the file since Load, to restore later.
    void Touched(const std::vector<FileOp>& ops);
    // The file's bytes, for small files.
    std::string Whole() const;

private:
    void Restore();

    std::shared_ptr<const BaseFile> base_;
    std::string path_;
    bool ok_ = false;
    std::set<int64_t> dirtyPages_;
    int64_t lowestSize_ = 0;  // the smallest size the file had since Load
};

}  // namespace kelvra::avi::testing
