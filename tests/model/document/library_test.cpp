/*
 * Loads a small fixture library through library_t and Document and checks which file is opened,
 * how failures read, and when the library is unloaded. Failures are compared as text, caught from
 * the exception or taken from the list that import_library returns. Unloading is observed from
 * outside by asking the dynamic loader whether the file is still resident. That state belongs to
 * the whole process, so a handle left open by one test would upset the lifetime test.
 */
#include "model/document/library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "model/document/document.h"

using namespace VRIX;
namespace fs = std::filesystem;

namespace {

const std::string dir = KAVREL_EXTLIB_DIR;
// Carries no suffix, so a test can either add ".so" itself or leave that to the loader under test.
const std::string stem = dir + "/libmodel_document_extfuncs";

// Exceptions other than runtime_error pass through and fail the test; "(no error)" marks a call
// that did not throw.
std::string runtime_error_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

bool is_loaded(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only if the library is already resident. A successful call still
    // adds a reference, so it must be closed again or the probe itself would keep the library
    // loaded.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        ::dlclose(h);
    return h != nullptr;
}

// A scratch folder removed at the end of the test.
struct scratch_dir {
    fs::path path;
    scratch_dir()
    {
        // mkdtemp overwrites the six X characters in place, which is why this is a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/kavrel-extlib-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    // remove_all deletes symbolic links without following them, so the fixture library that a test
    // links to survives.
    ~scratch_dir() { fs::remove_all(path); }
};

using add_fn = int (*)(int, int);

} // namespace

TEST(Library, NameWithoutSuffixIsRetriedWithIt)
{
    library_t lib = library_t::load(stem);
    auto add = reinterpret_cast<add_fn>(lib.lookup("fixture_add"));
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(library_t::library_suffix(), ".so");
}

TEST(Library, OpenFailures)
{
    EXPECT_EQ(runtime_error_text([] { library_t::load(dir + "/missing"); }),
              "Failed to open dynamic library " + dir + "/missing.so: error 2: No such file or directory");
    // A name that already has the suffix is tried once.
    EXPECT_EQ(runtime_error_text([] { library_t::load(dir + "/missing.so"); }),
              "Failed to open dynamic library " + dir + "/missing.so: error 2: No such file or directory");
    // The suffix test is exact: other letter case is retried.
    EXPECT_EQ(runtime_error_text([] { library_t::load(dir + "/missing.SO"); }),
              "Failed to open dynamic library " + dir + "/missing.SO.so: error 2: No such file or directory");
    // A file that exists but is no library.
    scratch_dir tmp;
    const fs::path junk = tmp.path / "junk.so";
    { std::ofstream(junk) << "not a library"; }
    const std::string text = runtime_error_text([&] { library_t::load(junk.string()); });
    // Only the start is compared, because the rest of the message is the loader's own wording.
    EXPECT_EQ(text.rfind("Failed to open dynamic library " + junk.string() + ": error 8: ", 0), 0u) << text;
}

TEST(Library, MissingSymbol)
{
    library_t lib = library_t::load(stem + ".so");
    const std::string text = runtime_error_text([&] { lib.lookup("no_such_function"); });
    EXPECT_EQ(text.rfind("Failed to find symbol: error ", 0), 0u) << text;
    EXPECT_EQ(text.find("no_such_function: error"), std::string::npos);
}

TEST(Library, ConfinedToItsFolder)
{
    library_t lib = library_t::load_from(dir, "libmodel_document_extfuncs");
    EXPECT_NE(lib.lookup("fixture_add"), nullptr);

    scratch_dir tmp;
    fs::create_directory(tmp.path / "lib");
    // The link lies inside the folder but its target does not, so the name alone looks harmless
    // and the resolved path must decide.
    fs::create_symlink(stem + ".so", tmp.path / "lib" / "outside.so");
    fs::copy_file(stem + ".so", tmp.path / "real.so");
    // Created before its target exists, which a symbolic link allows; the copy on the next line
    // completes it.
    fs::create_symlink(tmp.path / "lib" / "real.so", tmp.path / "lib" / "inside.so");
    fs::copy_file(stem + ".so", tmp.path / "lib" / "real.so");

    const fs::path lib_dir = tmp.path / "lib";
    struct row { std::string name; std::string error_start; };
    // Error 13 marks a file outside the folder, error 2 one that is not there. The real.so beside
    // lib exists, so the "../real" row is refused for its place and not for being absent.
    const row refused[] = {
        {"../real", "Failed to open dynamic library " + (lib_dir / "../real").string() + ": error 13: "},
        {"sub/../../real.so", "Failed to open dynamic library " + (lib_dir / "sub/../../real.so").string() + ": error 13: "},
        {stem, "Failed to open dynamic library " + stem + ": error 13: "},
        {"outside", "Failed to open dynamic library " + (lib_dir / "outside.so").string() + ": error 13: "},
        {"nothing", "Failed to open dynamic library " + (lib_dir / "nothing.so").string() + ": error 2: "},
    };
    for (const auto& r : refused) {
        const std::string text = runtime_error_text([&] { library_t::load_from(lib_dir, r.name); });
        EXPECT_EQ(text.rfind(r.error_start, 0), 0u) << r.name << ": " << text;
    }
    library_t in = library_t::load_from(lib_dir, "inside");
    EXPECT_NE(in.lookup("fixture_add"), nullptr);
}

TEST(Library, DocumentClosesItsLibrariesOnce)
{
    const std::string path = stem + ".so";
    // Without this the later checks could pass or fail because of a handle held elsewhere in the
    // process.
    ASSERT_FALSE(is_loaded(path));
    std::shared_ptr<const void> token;
    {
        Document d;
        // The first folder fails and the second succeeds; the result is still empty, so a later
        // success drops the earlier errors.
        EXPECT_TRUE(d.import_library("libmodel_document_extfuncs", {"/nonexistent-folder", dir}).empty());
        ASSERT_EQ(d.libraries.size(), 1u);
        EXPECT_TRUE(is_loaded(path));
        EXPECT_NE(d.last_library().lookup("fixture_add"), nullptr);
    }
    EXPECT_FALSE(is_loaded(path));
    {
        Document d;
        d.add_library(library_t::load(path));
        // The token is declared outside the block so that it outlives the document.
        token = d.last_library().keep_alive();
    }
    EXPECT_TRUE(is_loaded(path)); // a holder of addresses keeps it loaded
    token.reset();
    EXPECT_FALSE(is_loaded(path));
}

TEST(Library, ImportsWithoutNativeLoading)
{
    Document d;
    d.load_native_libraries = false;
    EXPECT_TRUE(d.import_library("libmodel_document_extfuncs", {dir}).empty());
    // With native loading off the import is still recorded by name, but nothing is opened and no
    // error is returned.
    EXPECT_TRUE(d.libraries.empty());
    EXPECT_EQ(d.library_imports, (std::vector<std::string>{"libmodel_document_extfuncs"}));

    Document e;
    const auto errors = e.import_library("missing", {dir, dir + "/.."});
    // One error per folder tried, in the order the folders were given; with no folders, as below,
    // the list is empty.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to open dynamic library " + dir + "/missing.so: error 2: No such file or directory");
    EXPECT_TRUE(e.import_library("x", {}).empty());
}

TEST(Library, ErrorTextAndUtf8)
{
    EXPECT_EQ(system_error_text("P", 2), "P: error 2: No such file or directory");
    EXPECT_EQ(system_error_text("P", 0), "P: error 0");
    EXPECT_EQ(system_error_text("P", 5, "msg\n"), "P: error 5: msg\n");
    // One character for each UTF-8 length, from one to four bytes. The last is a surrogate pair in
    // UTF-16 and must be joined before it is encoded.
    EXPECT_EQ(to_utf8(u"a\u00e9\u20ac\U0001F600"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // A high surrogate with nothing after it has no code point, so it is rejected.
    EXPECT_THROW(to_utf8(std::u16string(1, char16_t(0xD800))), std::range_error);
}
