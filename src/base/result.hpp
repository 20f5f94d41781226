#pragma once
// The two ways a failure travels up: every function that can fail returns std::expected, and a
// caller either takes the value or hands the error on unchanged. Standard C++ only.
#include <expected>
#include <utility>

#define TAVRO_RESULT_CONCAT_INNER(a, b) a##b
#define TAVRO_RESULT_CONCAT(a, b) TAVRO_RESULT_CONCAT_INNER(a, b)

#define TAVRO_ASSIGN_OR_RETURN_IMPL(tmp, decl, ...)                    \
    auto&& tmp = (__VA_ARGS__);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error());          \
    decl = std::move(*tmp)

// `decl = value of expr`, or return the expression's error. `decl` may declare a variable
// (`auto x`, `const T& y`) or name an lvalue to assign to. Structured bindings need a named
// variable first (a comma in `decl` would split the macro's arguments).
#define TAVRO_ASSIGN_OR_RETURN(decl, ...) \
    TAVRO_ASSIGN_OR_RETURN_IMPL(TAVRO_RESULT_CONCAT(tavro_result_, __LINE__), decl, __VA_ARGS__)

// Returns the expression's error, if it holds one; its value (if any) is dropped.
#define TAVRO_RETURN_IF_ERROR(...)                                                                   \
    do {                                                                                             \
        if (auto&& tavro_status_ = (__VA_ARGS__); !tavro_status_)                                   \
            return std::unexpected(std::move(tavro_status_).error());                              \
    } while (0)
