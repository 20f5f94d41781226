#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "turbo/fsio/fsio.hpp"

using tavro::turbo::fsio::read_file;

TEST(Fsio, ReadsWholeFilesAndReportsOsErrors) {
    const std::string dir = std::string(TAVRO_TEST_DATA);
    auto ok = read_file(dir + "/zip/py_stored.zip");
    ASSERT_TRUE(ok);
    std::ifstream f(dir + "/zip/py_stored.zip", std::ios::binary);
    const std::string expect((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(ok->begin(), ok->end()), expect);

    // An empty regular file reads as no bytes.
    const std::string empty = ::testing::TempDir() + "tavro_fsio_empty";
    { std::ofstream(empty, std::ios::binary); }
    auto e = read_file(empty);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->empty());
    std::remove(empty.c_str());

    // Anything but a regular file is refused before reading: a device that never ends, a FIFO
    // without a writer (opening it must not block), a directory.
    const std::string fifo = ::testing::TempDir() + "tavro_fsio_fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case { std::string path; const char* text; };
    const Case cases[] = {
        {dir + "/does/not/exist.xlsx", "io error: No such file or directory"},
        {dir, "io error: Is a directory"},
        {"", "io error: No such file or directory"},
        {"/dev/zero", "io error: Not a regular file"},
        {"/dev/null", "io error: Not a regular file"},
        {fifo, "io error: Not a regular file"},
    };
    for (const Case& c : cases) {
        auto r = read_file(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().kind, tavro::turbo::error::TurboError::Kind::Io);
        EXPECT_EQ(r.error().to_string(), c.text) << c.path;
    }
    std::remove(fifo.c_str());
}
