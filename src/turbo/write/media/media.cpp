#include "turbo/write/media/media.hpp"

#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "text/hash.hpp"

namespace tavro::turbo::write::media {

namespace {

struct FormatRow {
    std::string_view extension;
    std::string_view content_type;
};

// Indexed by ImageFormat.
constexpr FormatRow FORMATS[] = {
    {"png", "image/png"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
};

const FormatRow& row_of(ImageFormat format) {
    const auto i = static_cast<size_t>(format);
    return FORMATS[i < std::size(FORMATS) ? i : 0];
}

}  // namespace

std::string_view extension(ImageFormat format) { return row_of(format).extension; }
std::string_view content_type(ImageFormat format) { return row_of(format).content_type; }

uint64_t MediaInterner::image_hash(std::span<const uint8_t> bytes) const {
    return static_cast<uint64_t>(text::SeededHash{}(as_text(bytes)));
}

uint32_t MediaInterner::intern(std::span<const uint8_t> bytes, ImageFormat format) {
    const uint64_t h = image_hash(bytes);
    for (size_t i = 0; i < images_.size(); ++i) {
        const UniqueImage& u = images_[i];
        if (u.hash == h && u.bytes->size() == bytes.size() &&
            (bytes.empty() || std::memcmp(u.bytes->data(), bytes.data(), bytes.size()) == 0))
            return static_cast<uint32_t>(i);
    }
    images_.push_back(UniqueImage{std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()), h, format});
    return static_cast<uint32_t>(images_.size() - 1);
}

std::string MediaInterner::media_part_name(uint32_t index) const {
    std::string name = "xl/media/image";
    name += std::to_string(uint64_t{index} + 1);
    name += '.';
    name += extension(images_.at(index).format);
    return name;
}

std::vector<std::pair<std::string, std::string>> MediaInterner::media_defaults() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const UniqueImage& u : images_) {
        const std::string_view ext = extension(u.format);
        if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == ext; }))
            out.emplace_back(std::string(ext), std::string(content_type(u.format)));
    }
    return out;
}

}  // namespace tavro::turbo::write::media
