// Numbers in words: BAHTTEXT (Thai) and NUMBERSTRING (Chinese numerals).
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/result.hpp"
#include "turbo/calc/functions/text/detail.hpp"
#include "turbo/calc/functions/text/text.hpp"

namespace tavro::turbo::calc::functions::text {

using namespace detail;

namespace {

constexpr std::string_view THAI_DIGITS[10] = {
    "ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า",
};
constexpr std::string_view THAI_TEN = "สิบ";
constexpr std::string_view THAI_TWENTY = "ยี่สิบ";
constexpr std::string_view THAI_FINAL_ONE = "เอ็ด";
constexpr std::string_view THAI_PLACES[4] = {"ร้อย", "พัน", "หมื่น", "แสน"};  // 10^2 .. 10^5
constexpr std::string_view THAI_MILLION = "ล้าน";
constexpr std::string_view THAI_MINUS = "ลบ";
constexpr std::string_view THAI_BAHT = "บาท";
constexpr std::string_view THAI_SATANG = "สตางค์";
constexpr std::string_view THAI_EVEN = "ถ้วน";

// One group of six digits, 1 to 999,999.
void thai_group(std::string& out, uint64_t h) {
    static constexpr uint64_t POW[4] = {100, 1000, 10000, 100000};
    for (int p = 3; p >= 0; --p) {
        const uint64_t digit = h / POW[p] % 10;
        if (digit) {
            out += THAI_DIGITS[digit];
            out += THAI_PLACES[p];
        }
    }
    const uint64_t tens = h / 10 % 10, units = h % 10;
    if (tens == 1)
        out += THAI_TEN;
    else if (tens == 2)
        out += THAI_TWENTY;
    else if (tens > 2) {
        out += THAI_DIGITS[tens];
        out += THAI_TEN;
    }
    if (units == 1)
        out += h >= 10 ? THAI_FINAL_ONE : THAI_DIGITS[1];
    else if (units > 1)
        out += THAI_DIGITS[units];
}

}  // namespace

std::string thai_num(uint64_t n) {
    if (n == 0) return std::string(THAI_DIGITS[0]);
    uint64_t groups[4] = {};  // 2^64 has 20 digits: at most four groups of six
    int count = 0;
    for (uint64_t v = n; v; v /= 1'000'000) groups[count++] = v % 1'000'000;
    std::string out;
    for (int g = count - 1; g >= 0; --g) {
        if (!groups[g]) continue;
        thai_group(out, groups[g]);
        for (int k = 0; k < g; ++k) out += THAI_MILLION;
    }
    return out;
}

CalcResult bahttext(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double x, read_number(ctx, args, 0));
    const double k = std::round(std::fabs(x) * 100);
    if (!std::isfinite(k)) return std::unexpected(CalcError::Num);
    const uint64_t baht = to_u64_sat(std::floor(k / 100));
    const auto satang = static_cast<uint64_t>(std::fmod(k, 100));
    std::string out;
    if (x < 0) out += THAI_MINUS;
    // A whole amount ends in "even"; an amount below one baht names only its satang.
    if (baht != 0 || satang == 0) {
        out += thai_num(baht);
        out += THAI_BAHT;
    }
    if (satang == 0) {
        out += THAI_EVEN;
    } else {
        out += thai_num(satang);
        out += THAI_SATANG;
    }
    return CalcValue::text(std::move(out));
}

namespace {

constexpr std::string_view CN_DIGITS[2][10] = {
    {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"},
    {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"},
};
constexpr std::string_view CN_PLACES[2][4] = {{"", "十", "百", "千"}, {"", "拾", "佰", "仟"}};
constexpr std::string_view CN_GROUPS[2][5] = {{"", "万", "亿", "兆", "京"}, {"", "萬", "億", "兆", "京"}};

}  // namespace

CalcResult numberstring(const EvalContext& ctx, std::span<const FuncArg> args) {
    TAVRO_ASSIGN_OR_RETURN(double x, read_number(ctx, args, 0));
    TAVRO_ASSIGN_OR_RETURN(double type, read_whole(ctx, args, 1));
    if (type != 1 && type != 2 && type != 3) return std::unexpected(CalcError::Value);
    const double v = std::trunc(std::fabs(x));
    // The digits of v written out in full: the shortest round-trip digits, then zeros.
    char buf[400];
    const auto written_to = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
    const std::string digits(buf, written_to);
    std::string out;
    if (std::trunc(x) < 0) out += '-';
    if (type == 3) {
        for (char c : digits) out += CN_DIGITS[0][c - '0'];
        return text_value(std::move(out));
    }
    const int t = type == 2 ? 1 : 0;
    const std::size_t n = digits.size();
    if (n > 20) return std::unexpected(CalcError::Num);  // past the last group unit
    if (digits.find_first_not_of('0') == std::string::npos) return CalcValue::text(std::string(CN_DIGITS[t][0]));
    // The lowest non-zero position of each group.
    int lowest[5] = {-1, -1, -1, -1, -1};
    for (std::size_t p = 0; p < n; ++p)
        if (digits[n - 1 - p] != '0' && lowest[p / 4] < 0) lowest[p / 4] = static_cast<int>(p);
    const std::size_t lead = n - 1 - digits.find_first_not_of('0');
    bool pending_zero = false, written = false;
    for (std::size_t p = n; p-- > 0;) {
        const int d = digits[n - 1 - p] - '0';
        if (d == 0) {
            pending_zero = pending_zero || written;
            continue;
        }
        if (pending_zero) out += CN_DIGITS[t][0];
        pending_zero = false;
        if (!(t == 0 && p == lead && d == 1 && p % 4 == 1)) out += CN_DIGITS[t][d];
        out += CN_PLACES[t][p % 4];
        if (static_cast<int>(p) == lowest[p / 4]) out += CN_GROUPS[t][p / 4];
        written = true;
    }
    return CalcValue::text(std::move(out));
}

}  // namespace tavro::turbo::calc::functions::text
