// The shared library as a host sees it: its dynamic symbol table holds
// the 32 table variables and nothing else, and after dlopen every one of
// them is found and holds a pointer to code inside the library.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_support.h"

namespace kelvra::host {
namespace {

// Checks the exports by two routes. The first test parses the library file's bytes as ELF without
// loading it, collecting DynamicSymbol records and comparing their names and attributes with
// ExportNames(). The other two go through LoadedLibrary(), which opens the library once and shares
// that handle between them, so no test depends on another having run. The parser reports failure
// as text, and an empty string means success.
struct DynamicSymbol {
    std::string name;
    unsigned type = 0;
    unsigned binding = 0;
    unsigned visibility = 0;
    uint64_t size = 0;
};

// Subtracting after the first check avoids the wraparound that offset + sizeof(T) could have: in a
// 100-byte image, a 64-byte read at 40 fails because only 60 bytes remain. The copy allows
// unaligned offsets, and T must be trivially copyable.
template <class T>
bool ReadAt(const std::string& image, uint64_t offset, T* out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(out, image.data() + offset, sizeof(T));
    return true;
}

// The symbols the library defines in its dynamic symbol table, the set a
// dynamic linker resolves against (what `nm -D --defined-only` lists).
std::string DefinedDynamicSymbols(const std::string& image, std::vector<DynamicSymbol>* out) {
    Elf64_Ehdr header;
    if (!ReadAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    // The structs are copied without byte swapping or width conversion, so this must pass before
    // wider header fields are used.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return "not a 64-bit little-endian ELF file";
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return "unexpected section header size";
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        if (!ReadAt(image, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), &sections[i]))
            return "section headers run past the file";
    }
    const auto dynsym = std::find_if(sections.begin(), sections.end(),
                                     [](const Elf64_Shdr& s) { return s.sh_type == SHT_DYNSYM; });
    if (dynsym == sections.end()) return "no dynamic symbol table";
    // sh_link is the index of the symbols' string table, so it is bounded before it indexes
    // sections.
    if (dynsym->sh_entsize != sizeof(Elf64_Sym) || dynsym->sh_link >= sections.size())
        return "malformed dynamic symbol table";
    const Elf64_Shdr& strings = sections[dynsym->sh_link];
    // An Elf64_Sym takes 24 bytes, so a 792-byte table gives 33 entries: the null symbol and 32
    // others.
    const uint64_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    for (uint64_t i = 1; i < count; ++i) {  // entry 0 is the null symbol
        Elf64_Sym sym;
        if (!ReadAt(image, dynsym->sh_offset + i * sizeof(Elf64_Sym), &sym))
            return "dynamic symbols run past the file";
        // Undefined entries are imports the library needs from elsewhere, not exports.
        if (sym.st_shndx == SHN_UNDEF) continue;
        if (sym.st_name >= strings.sh_size) return "symbol name outside the string table";
        const uint64_t at = strings.sh_offset + sym.st_name;
        const size_t end = image.find('\0', at);
        if (end == std::string::npos) return "unterminated symbol name";
        out->push_back(DynamicSymbol{image.substr(at, end - at), ELF64_ST_TYPE(sym.st_info),
                                     ELF64_ST_BIND(sym.st_info), ELF64_ST_VISIBILITY(sym.st_other),
                                     sym.st_size});
    }
    return "";
}

TEST(LibraryExports, DynamicSymbolTableHoldsExactlyTheTableVariables) {
    const std::string image = ReadWholeFile(KELVRA_LIBRARY_PATH);
    ASSERT_FALSE(image.empty()) << "cannot read " << KELVRA_LIBRARY_PATH;
    std::vector<DynamicSymbol> symbols;
    ASSERT_EQ(DefinedDynamicSymbols(image, &symbols), "");

    // The set merges repeated names while the vector keeps them, so 33 symbols with 32 distinct
    // names fail the size comparison below.
    std::set<std::string> defined;
    for (const DynamicSymbol& s : symbols) {
        defined.insert(s.name);
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.type, unsigned{STT_OBJECT}) << "not a variable";
        EXPECT_EQ(s.binding, unsigned{STB_GLOBAL});
        EXPECT_EQ(s.visibility, unsigned{STV_DEFAULT});
        EXPECT_EQ(s.size, sizeof(void (*)())) << "not a single function pointer";
    }
    const std::set<std::string> expected(ExportNames().begin(), ExportNames().end());
    // A name repeated in ExportNames() would shrink this set, so the count guards the list itself.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(symbols.size(), defined.size()) << "a name is defined twice";
    EXPECT_EQ(defined, expected);
}

TEST(LibraryExports, EveryVariableResolvesToCodeInTheLibrary) {
    const Library& library = LoadedLibrary();
    // Only the handle is required here, so an operation missing from the table still reaches the
    // loop, which names the variable.
    ASSERT_NE(library.handle, nullptr) << library.error;
    for (const std::string& name : ExportNames()) {
        SCOPED_TRACE(name);
        // dlsym gives the variable's address; the function pointer is the value stored there,
        // hence the copy.
        void* variable = dlsym(library.handle, name.c_str());
        ASSERT_NE(variable, nullptr) << dlerror();
        void (*function)() = nullptr;
        std::memcpy(&function, variable, sizeof function);
        ASSERT_NE(function, nullptr) << "not filled when the library was loaded";

        Dl_info variableInfo{};
        Dl_info functionInfo{};
        ASSERT_NE(dladdr(variable, &variableInfo), 0);
        ASSERT_NE(dladdr(reinterpret_cast<void*>(function), &functionInfo), 0);
        // Equal load bases mean both addresses lie in the same loaded object.
        EXPECT_EQ(functionInfo.dli_fbase, variableInfo.dli_fbase)
            << "points outside the library, into " << functionInfo.dli_fname;
    }
}

TEST(LibraryExports, InitAndExitThroughTheLoadedTable) {
    const Library& library = LoadedLibrary();
    // An empty error means every table entry resolved to a non-null pointer, so both calls below
    // have a target.
    ASSERT_EQ(library.error, "");
    EXPECT_EQ(library.table.FileInit(), S_OK);
    library.table.FileExit();
}

}  // namespace
}  // namespace kelvra::host
