#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "turbo/write/media/media.hpp"

using namespace tavro;
using tavro::turbo::write::media::ImageFormat;
using tavro::turbo::write::media::MediaInterner;

namespace {

using Defaults = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(WriteMedia, SameBytesAreOnePartWhateverTheFormat) {
    MediaInterner m;
    const std::string png = "\x89PNG\r\n\x1a\nIHDR-one";
    const std::string png_copy = png;  // equal bytes at another address
    const std::string jpeg = "\xff\xd8\xff\xe0JFIF";
    const std::string gif_same_as_png = png;

    EXPECT_EQ(m.intern(as_bytes(png), ImageFormat::Png), 0u);
    EXPECT_EQ(m.intern(as_bytes(png_copy), ImageFormat::Png), 0u);
    EXPECT_EQ(m.intern(as_bytes(jpeg), ImageFormat::Jpeg), 1u);
    // The first format stays: the same bytes given as GIF are still the PNG part.
    EXPECT_EQ(m.intern(as_bytes(gif_same_as_png), ImageFormat::Gif), 0u);

    ASSERT_EQ(m.images().size(), 2u);
    EXPECT_EQ(m.media_part_name(0), "xl/media/image1.png");
    EXPECT_EQ(m.media_part_name(1), "xl/media/image2.jpeg");
    EXPECT_EQ(m.media_defaults(), (Defaults{{"png", "image/png"}, {"jpeg", "image/jpeg"}}));
    // The stored copy does not depend on the caller's buffer.
    EXPECT_EQ(as_text(*m.images()[0].bytes), png);
}

TEST(WriteMedia, DefaultsListEachExtensionOnce) {
    MediaInterner m;
    EXPECT_TRUE(m.media_defaults().empty());
    m.intern(as_bytes("gif-a"), ImageFormat::Gif);
    m.intern(as_bytes("png-a"), ImageFormat::Png);
    m.intern(as_bytes("gif-b"), ImageFormat::Gif);
    EXPECT_EQ(m.media_defaults(), (Defaults{{"gif", "image/gif"}, {"png", "image/png"}}));
    EXPECT_EQ(m.media_part_name(2), "xl/media/image3.gif");
}

TEST(WriteMedia, BytesThatShareALengthAreNotConfused) {
    // Same length, differing only in the last byte; and the empty image.
    MediaInterner m;
    EXPECT_EQ(m.intern(as_bytes("abcd"), ImageFormat::Png), 0u);
    EXPECT_EQ(m.intern(as_bytes("abce"), ImageFormat::Png), 1u);
    EXPECT_EQ(m.intern(as_bytes(""), ImageFormat::Png), 2u);
    EXPECT_EQ(m.intern(as_bytes(""), ImageFormat::Png), 2u);
    EXPECT_EQ(m.image_hash(as_bytes("abcd")), m.image_hash(as_bytes(std::string("abcd"))));
}

namespace {

using tavro::turbo::write::media::ImageInfo;
using tavro::turbo::write::media::sniff_image;

struct Header {
    const char* name;
    std::vector<uint8_t> bytes;
    ImageInfo want;
};

void put16le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void put32le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16le(b, at, v & 0xFFFF);
    put16le(b, at + 2, v >> 16);
}

// The smallest header of each format that gives a size: width 300, height 200.
std::vector<Header> headers() {
    std::vector<Header> out;
    out.push_back({"png",
                   {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x01, 0x2C,
                    0, 0, 0, 0xC8},
                   {ImageFormat::Png, 300, 200}});
    // SOI, an APP0 segment of 4 bytes, fill bytes, then SOF2 (progressive): precision, height, width.
    out.push_back({"jpeg",
                   {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'J', 'F', 0xFF, 0xFF, 0xC2, 0, 11, 8, 0, 0xC8, 0x01, 0x2C, 3, 1, 0x11, 0},
                   {ImageFormat::Jpeg, 300, 200}});
    out.push_back({"gif", {'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0xC8, 0}, {ImageFormat::Gif, 300, 200}});
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32le(bmp, 14, 40);
    put32le(bmp, 18, 300);
    put32le(bmp, 22, static_cast<uint32_t>(-200));  // top-down rows
    out.push_back({"bmp", bmp, {ImageFormat::Bmp, 300, 200}});
    std::vector<uint8_t> core(26, 0);
    core[0] = 'B';
    core[1] = 'M';
    put32le(core, 14, 12);
    put16le(core, 18, 300);
    put16le(core, 20, 200);
    out.push_back({"bmp core header", core, {ImageFormat::Bmp, 300, 200}});
    std::vector<uint8_t> emf(88, 0);
    put32le(emf, 0, 1);
    put32le(emf, 4, 88);
    put32le(emf, 8, 10);   // bounds, inclusive: 10..309 by 5..204
    put32le(emf, 12, 5);
    put32le(emf, 16, 309);
    put32le(emf, 20, 204);
    std::copy_n(" EMF", 4, emf.begin() + 40);
    out.push_back({"emf", emf, {ImageFormat::Emf, 300, 200}});
    std::vector<uint8_t> wmf(40, 0);
    put32le(wmf, 0, 0x9AC6CDD7);
    put16le(wmf, 10, 300);
    put16le(wmf, 12, 200);
    put16le(wmf, 22, 1);
    put16le(wmf, 24, 9);
    out.push_back({"wmf", wmf, {ImageFormat::Wmf, 300, 200}});
    return out;
}

}  // namespace

TEST(WriteMedia, HeadersGiveFormatAndSizeAndEveryCutIsRefused) {
    for (const Header& h : headers()) {
        SCOPED_TRACE(h.name);
        auto got = sniff_image(h.bytes);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, h.want);
        // Every shorter prefix is refused with a message, never read past its end (ASan watches).
        for (size_t n = 0; n < h.bytes.size(); ++n) {
            std::vector<uint8_t> cut(h.bytes.begin(), h.bytes.begin() + static_cast<std::ptrdiff_t>(n));
            auto short_one = sniff_image(cut);
            ASSERT_FALSE(short_one.has_value()) << n;
            const std::string& why = short_one.error();
            EXPECT_TRUE(why.starts_with("unsupported image format") ||
                        why.starts_with(std::string("not a readable ") +
                                        std::string(tavro::turbo::write::media::extension(h.want.format))))
                << why;
        }
    }
}

TEST(WriteMedia, HeadersWithImpossibleSizesOrSegmentsAreRefused) {
    auto png = headers()[0].bytes;
    png[18] = 0;  // width 0
    png[19] = 0;
    EXPECT_EQ(sniff_image(png).error(), "not a readable png image: its header gives an empty size");
    png[16] = 0x7F;  // about two billion pixels wide
    EXPECT_EQ(sniff_image(png).error(), "not a readable png image: its header gives a size above 1000000 pixels a side");

    auto jpeg = headers()[1].bytes;
    jpeg[5] = 0x40;  // the APP0 segment claims to run past the end
    EXPECT_FALSE(sniff_image(jpeg).has_value());
    const std::vector<uint8_t> scan_first = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
    EXPECT_FALSE(sniff_image(scan_first).has_value());

    auto bmp = headers()[3].bytes;
    put32le(bmp, 14, 0xFFFFFFFF);  // a DIB header size that would overflow an offset
    EXPECT_EQ(sniff_image(bmp).error(), "not a readable bmp image: the bitmap header has an unknown size");

    auto emf = headers()[5].bytes;
    put32le(emf, 4, 4096);  // a header record longer than the bytes
    EXPECT_FALSE(sniff_image(emf).has_value());

    const std::string text = "just some text";
    EXPECT_EQ(sniff_image(as_bytes(text)).error(),
              "unsupported image format: expected png, jpeg, gif, bmp, emf or wmf magic bytes");
    EXPECT_EQ(tavro::turbo::write::media::content_type(ImageFormat::Emf), "image/x-emf");
    EXPECT_EQ(tavro::turbo::write::media::content_type(ImageFormat::Wmf), "image/x-wmf");
    EXPECT_EQ(tavro::turbo::write::media::content_type(ImageFormat::Bmp), "image/bmp");
}
