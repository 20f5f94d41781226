#pragma once
// What a lenient reader gives for the prefixes of a part, cut anywhere: the elements it has met
// so far, read as in the whole part. Along the growing prefixes a list never shrinks; every
// item of a prefix but its last (the element the cut may have split) is the whole part's item
// at that place; the whole part gives the whole result.
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace tavro::test {

template <class T>
class PrefixTrack {
public:
    PrefixTrack(const char* what, std::vector<T> whole, bool grows = true)
        : what_(what), whole_(std::move(whole)), grows_(grows) {}

    // The result for the prefix of n bytes; prefixes are given in increasing n.
    void check(size_t n, const std::vector<T>& got) {
        EXPECT_LE(got.size(), whole_.size()) << what_ << ", prefix " << n;
        if (grows_) {
            EXPECT_GE(got.size(), last_size_) << what_ << ", prefix " << n << ": the list shrank";
        }
        last_size_ = got.size();
        for (size_t i = 0; i + 1 < got.size() && i < whole_.size(); ++i)
            EXPECT_EQ(got[i], whole_[i]) << what_ << ", prefix " << n << ", item " << i;
    }

    // The result for the whole part, after every prefix.
    void check_whole(const std::vector<T>& got) const { EXPECT_EQ(got, whole_) << what_; }

private:
    const char* what_;
    std::vector<T> whole_;
    bool grows_;
    size_t last_size_ = 0;
};

}  // namespace tavro::test
