#include <gtest/gtest.h>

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
