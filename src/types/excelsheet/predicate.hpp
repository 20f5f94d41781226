#pragma once
// What one call of a caller-supplied predicate (a `use_columns` or `skip_rows` callable) gave.
// The binding makes the call (taking the interpreter lock, building the argument object) and
// reports the outcome here; the messages that a failed call produces are built by the core, so
// they are the same whoever supplies the predicate.
#include <string>
#include <variant>

namespace tavro::types::excelsheet {

// The call raised; `error` is the exception rendered as its type name, ": " and its text.
struct PredicateRaised {
    std::string error;
};
// The call returned something other than a bool; `error` is the conversion failure rendered
// the same way (empty when the caller has nothing to say about it).
struct PredicateNotBool {
    std::string error;
};

using PredicateOutcome = std::variant<bool, PredicateRaised, PredicateNotBool>;

}  // namespace tavro::types::excelsheet
