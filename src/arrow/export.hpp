#pragma once
// Export to the Arrow C data and stream interfaces. Nothing is copied: each exported
// ArrowArray holds, in its private_data, shared references to the arrays it describes, so the
// same array can be exported any number of times and the release callback drops only that
// export's references. Every exported structure (children and dictionaries included) carries
// its own release callback and private data, so a consumer may move a child out and release
// it after its parent, as the interface allows.
//
// On success the caller owns the filled structure and must call its release callback (or hand
// it to a consumer that will). On failure the structure is left released (release == NULL) and
// nothing needs freeing.
#include "arrow/array.hpp"
#include "arrow/c_abi.hpp"

namespace tavro::arrow {

// The schema of one field: its name, format, nullability flag and, for a struct or a
// dictionary, the child or dictionary schemas. Names must not contain NUL bytes (C strings
// would cut them silently), which is refused.
Result<void> export_field(const Field& field, ArrowSchema* out);

// A record batch's schema: a struct "+s" with an empty name and no flags, one child per field.
Result<void> export_schema(const Schema& schema, ArrowSchema* out);

void export_array(const Array& array, ArrowArray* out);

// The batch as a struct array (length = row count, no nulls, one child per column) and,
// when out_schema is not null, its schema.
Result<void> export_record_batch(const RecordBatch& batch, ArrowSchema* out_schema, ArrowArray* out_array);

// A stream yielding `batches` in order, every one with `schema`, then the end of the stream.
// Each batch is handed over once and the stream drops its own reference at that moment.
// The batches' schemas must equal `schema` and the names must be exportable; both are checked
// here, so the stream's callbacks can then fail only for lack of memory (ENOMEM, with the
// message available through get_last_error).
Result<void> export_stream(Schema schema, std::vector<RecordBatch> batches, ArrowArrayStream* out);
// The common case: one batch, the stream's schema being its own.
Result<void> export_stream(RecordBatch batch, ArrowArrayStream* out);

}  // namespace tavro::arrow
