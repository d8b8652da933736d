// Sparse file images over a base file, and the working copy they are
// written to.
#include "support/crash_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kelvra::avi::testing {

namespace {

// The result depends on argument order, so Key can chain size, page number and content and tell
// the same bytes on another page apart.
uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

// FNV-1a over the bytes, then folded into h together with the length.
uint64_t HashBytes(uint64_t h, std::string_view bytes) {
    uint64_t f = 0xCBF29CE484222325ull;
    for (unsigned char c : bytes) f = (f ^ c) * 0x100000001B3ull;
    return Mix(Mix(h, f), bytes.size());
}

// pread may return fewer bytes than asked, so this loops until n are in. End of file counts as
// failure, since a return of 0 would otherwise loop for good.
bool PreadAll(int fd, int64_t offset, int64_t n, char* out) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, out + done, static_cast<size_t>(n - done),
                                  static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += got;
    }
    return true;
}

bool PwriteAll(int fd, int64_t offset, const char* data, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(fd, data + done, static_cast<size_t>(n - done),
                                   static_cast<off_t>(offset + done));
        if (put <= 0) return false;
        done += put;
    }
    return true;
}

}  // namespace

// The size is taken once here and every later bound rests on it. An empty path leaves fd_ at -1
// with size 0 and still counts as ok.
BaseFile::BaseFile(const std::string& path) : path_(path) {
    if (path.empty()) {
        ok_ = true;
        return;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd_ >= 0 && fstat(fd_, &info) == 0) {
        size_ = static_cast<int64_t>(info.st_size);
        ok_ = true;
    }
}

BaseFile::~BaseFile() {
    if (fd_ >= 0) close(fd_);
}

void BaseFile::Read(int64_t offset, int64_t n, char* out) const {
    std::memset(out, 0, static_cast<size_t>(n));
    if (offset >= size_ || fd_ < 0) return;
    const int64_t inBase = std::min(n, size_ - offset);
    (void)PreadAll(fd_, offset, inBase, out);
}

// size_ and floor_ read the member base_, not the moved-from parameter, which relies on base_
// being declared before them.
SparseImage::SparseImage(std::shared_ptr<const BaseFile> base)
    : base_(std::move(base)), size_(base_->size()), floor_(base_->size()) {}

// Copy on write: the first change to a page pulls in its base bytes, but only those below floor_.
// With floor_ at 5000, page 1 gets 904 base bytes and zeros after them. The returned reference
// survives later insertions, as std::map does not move its nodes.
std::string& SparseImage::MutablePage(int64_t index) {
    auto it = pages_.find(index);
    if (it != pages_.end()) return it->second;
    std::string page(kCrashPage, '\0');
    const int64_t start = index * kCrashPage;
    const int64_t valid = std::min({floor_, size_, base_->size()});
    if (start < valid) base_->Read(start, std::min(kCrashPage, valid - start), page.data());
    return pages_.emplace(index, std::move(page)).first->second;
}

void SparseImage::Write(int64_t offset, std::string_view bytes) {
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    if (offset > size_) SetSize(offset);  // the gap reads as zeros
    int64_t at = offset;
    while (at < end) {
        const int64_t index = at / kCrashPage;
        const int64_t in = at % kCrashPage;
        // Splits the write at page borders: 200 bytes at offset 4000 put 96 into page 0 and 104
        // into page 1.
        const int64_t n = std::min(kCrashPage - in, end - at);
        std::string& page = MutablePage(index);
        std::memcpy(page.data() + in, bytes.data() + (at - offset), static_cast<size_t>(n));
        at += n;
    }
    size_ = std::max(size_, end);
}

void SparseImage::SetSize(int64_t size) {
    if (size < size_) {
        // Pages of the base after the cut may hold bytes: they become
        // changed pages of zeros where the file grows again.
        const int64_t valid = std::min(floor_, base_->size());
        if (size < valid) {
            // Keep the partly cut page's base bytes before the cut.
            if (size % kCrashPage != 0) (void)MutablePage(size / kCrashPage);
            // floor_ only ever goes down. Growing the file again must show zeros here, not the
            // base bytes that were cut away.
            floor_ = size;
        }
        // Rounds up, so the partly cut page stays: a cut to 5000 drops held pages from 2 on and
        // keeps page 1.
        for (auto it = pages_.lower_bound((size + kCrashPage - 1) / kCrashPage);
             it != pages_.end();) {
            it = pages_.erase(it);
        }
        // Held pages must be zero past size_, or a later growth would bring the cut bytes back.
        // For a cut to 5000 this clears page 1 from byte 904 on.
        if (size % kCrashPage != 0) {
            auto it = pages_.find(size / kCrashPage);
            if (it != pages_.end()) {
                std::fill(it->second.begin() + size % kCrashPage, it->second.end(), '\0');
            }
        }
    }
    size_ = size;
}

// For kSetSize the op's offset field carries the new size. A store through a mapping replays like
// a plain write.
void SparseImage::Apply(const FileOp& op) {
    switch (op.kind) {
        case OpKind::kWrite:
        case OpKind::kMapStore:
            Write(op.offset, op.bytes);
            break;
        case OpKind::kSetSize:
            SetSize(op.offset);
            break;
        case OpKind::kSync:
            break;
    }
}

// The result is shorter than n where the file ends first, and empty at or past the end. A held
// page wins over the base, and base bytes from floor_ on read as zeros.
std::string SparseImage::Read(int64_t offset, int64_t n) const {
    std::string out;
    if (offset >= size_ || n <= 0) return out;
    n = std::min(n, size_ - offset);
    out.resize(static_cast<size_t>(n));
    int64_t at = offset;
    while (at < offset + n) {
        const int64_t index = at / kCrashPage;
        const int64_t in = at % kCrashPage;
        const int64_t len = std::min(kCrashPage - in, offset + n - at);
        char* dst = out.data() + (at - offset);
        auto it = pages_.find(index);
        if (it != pages_.end()) {
            std::memcpy(dst, it->second.data() + in, static_cast<size_t>(len));
        } else {
            const int64_t valid = std::min(floor_, base_->size());
            std::memset(dst, 0, static_cast<size_t>(len));
            if (at < valid) base_->Read(at, std::min(len, valid - at), dst);
        }
        at += len;
    }
    return out;
}

std::string SparseImage::Page(int64_t index) const {
    return Read(index * kCrashPage, kCrashPage);
}

// Looks at neither pages_ nor floor_, so Key can compare it with what the image really holds.
std::string SparseImage::BasePage(int64_t index, int64_t size) const {
    const int64_t start = index * kCrashPage;
    if (start >= size) return "";
    std::string page(static_cast<size_t>(std::min(kCrashPage, size - start)), '\0');
    base_->Read(start, static_cast<int64_t>(page.size()), page.data());
    return page;
}

std::vector<int64_t> SparseImage::ChangedPages() const {
    std::set<int64_t> pages;
    const int64_t lastPage = (size_ + kCrashPage - 1) / kCrashPage;
    for (const auto& [index, page] : pages_) {
        if (index < lastPage) pages.insert(index);
    }
    const int64_t cutEnd = std::min(base_->size(), size_);
    // Base pages from the cut on now read as zeros though the base has bytes there, so they count
    // as changed even when not held. With a base of 20000 cut to 5000 and regrown to 12000, these
    // are pages 1 and 2. Without a cut, a partial last base page may be listed although unchanged.
    for (int64_t p = floor_ / kCrashPage; p * kCrashPage < cutEnd; ++p) pages.insert(p);
    return std::vector<int64_t>(pages.begin(), pages.end());
}

void SparseImage::TakePage(const SparseImage& other, int64_t index) {
    const int64_t start = index * kCrashPage;
    if (start >= size_) return;
    std::string page = other.Page(index);
    // Where the other image is shorter, the rest of the page becomes zeros; where it is longer,
    // the excess is dropped, so Write cannot extend this image.
    page.resize(static_cast<size_t>(std::min(kCrashPage, size_ - start)), '\0');
    Write(start, page);
}

uint64_t SparseImage::Key() const {
    uint64_t h = Mix(0x5EED, static_cast<uint64_t>(size_));
    for (int64_t p : ChangedPages()) {
        const std::string page = Page(p);
        // ChangedPages may list pages whose bytes equal the base. Skipping them gives images with
        // the same bytes one key, whatever ops led there.
        if (page == BasePage(p, size_)) continue;
        h = HashBytes(Mix(h, static_cast<uint64_t>(p)), page);
    }
    return h;
}

std::string SparseImage::Whole() const { return Read(0, size_); }

// Truncates whatever stood at the path and copies the base in 1 MiB steps. Once a step fails, ok_
// stays false.
WorkingCopy::WorkingCopy(std::shared_ptr<const BaseFile> base, const std::string& path)
    : base_(std::move(base)), path_(path) {
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ok_ = true;
    std::string buffer(1 << 20, '\0');
    for (int64_t at = 0; at < base_->size(); at += static_cast<int64_t>(buffer.size())) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), base_->size() - at);
        base_->Read(at, n, buffer.data());
        ok_ = ok_ && PwriteAll(fd, at, buffer.data(), n);
    }
    close(fd);
    lowestSize_ = base_->size();
}

// Puts back only the regions noted in dirtyPages_ and lowestSize_. A change to the file that was
// not reported through Touched would leak into the next state.
void WorkingCopy::Restore() {
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ok_ = false;
        return;
    }
    const int64_t baseSize = base_->size();
    std::string page(kCrashPage, '\0');
    // Setting the size first drops everything past the base, so dirty pages out there need no
    // copying. Bytes regained by growing are zeros until rewritten below.
    if (ftruncate(fd, static_cast<off_t>(baseSize)) != 0) ok_ = false;
    // Bytes cut away since: the whole run from the lowest size on.
    for (int64_t p = lowestSize_ / kCrashPage; p * kCrashPage < baseSize; ++p) {
        dirtyPages_.insert(p);
    }
    for (int64_t p : dirtyPages_) {
        const int64_t start = p * kCrashPage;
        // The set is in ascending order, so the remaining pages also lie past the base.
        if (start >= baseSize) break;
        const int64_t n = std::min(kCrashPage, baseSize - start);
        base_->Read(start, n, page.data());
        ok_ = ok_ && PwriteAll(fd, start, page.data(), n);
    }
    close(fd);
    dirtyPages_.clear();
    lowestSize_ = baseSize;
}

// Starts from the base again, so states can be loaded in any order without carrying bytes over
// from one another.
void WorkingCopy::Load(const SparseImage& state) {
    Restore();
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ok_ = false;
        return;
    }
    for (int64_t p : state.ChangedPages()) {
        const std::string bytes = state.Page(p);
        ok_ = ok_ && PwriteAll(fd, p * kCrashPage, bytes.data(), static_cast<int64_t>(bytes.size()));
        dirtyPages_.insert(p);
    }
    // Comes after the page writes and sets the exact size: it cuts a longer base tail, or extends
    // with zeros that ChangedPages need not list.
    if (ftruncate(fd, static_cast<off_t>(state.size())) != 0) ok_ = false;
    lowestSize_ = std::min(lowestSize_, state.size());
    close(fd);
}

// Only keeps notes and does not touch the file; the next Load uses them. Calls add up until then.
void WorkingCopy::Touched(const std::vector<FileOp>& ops) {
    for (const FileOp& op : ops) {
        if (op.kind == OpKind::kSetSize) {
            lowestSize_ = std::min(lowestSize_, op.offset);
        } else if (!op.bytes.empty()) {
            // The last byte is inclusive: 10 bytes at 4090 end at 4099 and mark pages 0 and 1,
            // while a write ending on a page border does not mark the next page.
            const int64_t last = op.offset + static_cast<int64_t>(op.bytes.size()) - 1;
            for (int64_t p = op.offset / kCrashPage; p <= last / kCrashPage; ++p) {
                dirtyPages_.insert(p);
            }
        }
    }
}

// Reads the file on disk, including what was written since Load. An empty result means an empty
// file or a failed open, fstat or read.
std::string WorkingCopy::Whole() const {
    std::string bytes;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat info;
    if (fstat(fd, &info) == 0) {
        bytes.resize(static_cast<size_t>(info.st_size));
        if (!PreadAll(fd, 0, static_cast<int64_t>(bytes.size()), bytes.data())) bytes.clear();
    }
    close(fd);
    return bytes;
}

}  // namespace kelvra::avi::testing
