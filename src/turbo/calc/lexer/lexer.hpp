#pragma once
// The formula lexer: the text of one formula to a list of tokens that point into it.
//
// It works on bytes. Every character it classifies is ASCII; any other byte (every byte of a
// non-ASCII character included) is an ordinary run character, so names and sheet names in any
// script pass through whole. Runs (references, names, function names) are kept together with
// their quoted ('My Sheet'!A1) and bracketed (Table1[[#This Row],[Amount]]) parts.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "turbo/calc/value/value.hpp"

namespace tavro::turbo::calc::lexer {

// The codes are the order the parser's tables use.
enum class TokenKind : uint8_t {
    Number = 0,
    String = 1,
    Bool = 2,
    Error = 3,
    Ident = 4,
    At = 5,
    Plus = 6,
    Minus = 7,
    Star = 8,
    Slash = 9,
    Caret = 10,
    Amp = 11,
    Percent = 12,
    Eq = 13,
    Ne = 14,
    Gt = 15,
    Ge = 16,
    Lt = 17,
    Le = 18,
    LParen = 19,
    RParen = 20,
    LBrace = 21,
    RBrace = 22,
    Comma = 23,
    Semicolon = 24,
    Colon = 25,
    Space = 26,  // white space between two operands: the intersection operator
};

const char* token_kind_name(TokenKind kind) noexcept;

struct Token {
    size_t start = 0;  // byte offset of the first byte
    size_t end = 0;    // byte offset just past the token
    TokenKind kind = TokenKind::Number;
    uint8_t extra = 0;  // Bool: 1 true, 0 false; Error: the error's code; else 0

    std::string_view text(std::string_view formula) const { return formula.substr(start, end - start); }

    // The value of a String token: the text between the quotes with each doubled quote
    // collapsed to one. A lone quote inside (which the lexer never produces) stays.
    std::string string_value(std::string_view formula) const;

    bool operator==(const Token&) const = default;
};

// A lex failure: always #VALUE!, with the byte span that caused it.
struct LexError {
    value::CalcError error = value::CalcError::Value;
    size_t start = 0;
    size_t end = 0;

    bool operator==(const LexError&) const = default;
};

// The tokens of `text` in order. Reading starts after one leading "=" (which still counts in
// the offsets). Failures: an unterminated string, quoted part or bracketed part (span from its
// opening byte to the end), an unbalanced ")" or "}" (span of that byte), a "(" or "{" still
// open at the end (span from the last one opened to the end).
std::expected<std::vector<Token>, LexError> tokenize(std::string_view text);

// Length in bytes of the number literal at `pos` (a digit, or "." followed by a digit).
size_t scan_number(std::string_view text, size_t pos);

// Scans the run that starts at `pos`, appends a Bool or Ident token and returns the position
// after the run.
std::expected<size_t, LexError> push_run(std::string_view text, size_t pos, std::vector<Token>& tokens);

// The five white-space bytes of formulas: tab, line feed, form feed, carriage return, space.
constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Bytes that end a run.
constexpr bool is_delimiter(char c) noexcept {
    switch (c) {
        case '"': case '%': case '&': case '(': case ')': case '*': case '+': case ',': case '-':
        case '/': case ':': case ';': case '<': case '=': case '>': case '@': case '^': case '{':
        case '}':
            return true;
        default:
            return is_space(c);
    }
}

}  // namespace tavro::turbo::calc::lexer
