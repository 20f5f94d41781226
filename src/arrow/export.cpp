/*
 * Turns fields, schemas, arrays and batches into the C structures of the Arrow interfaces, giving
 * each node a heap-allocated private object that owns what the node's pointers refer to. Schema
 * and array exports clear the output first, then run a recursive fill that writes a node only
 * after its last allocation has succeeded. Releasing a node releases its children and dictionary,
 * then deletes its private object. A stream keeps its schema, its batches and a cursor in one such
 * object; its schema and batch callbacks export from there on demand and turn exceptions into
 * errno codes plus a stored message.
 */
#include "arrow/export.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "text/quote.hpp"

namespace tavro::arrow {
namespace {

// ---- schemas ----

struct SchemaPrivate {
    // The C structure points straight into these strings, and a short string keeps its characters
    // inside the object itself, so a SchemaPrivate must stay at one address once its node is
    // filled.
    std::string format;
    std::string name;
    std::unique_ptr<ArrowSchema[]> child_structs;
    std::unique_ptr<ArrowSchema*[]> child_ptrs;
    std::unique_ptr<ArrowSchema> dictionary;
};

// Calls each child's own callback instead of recursing directly, because a child has its own
// private object. A second call on the same structure returns at once, since release is null by
// then.
void release_schema(ArrowSchema* s) {
    if (s == nullptr || s->release == nullptr) return;
    auto* priv = static_cast<SchemaPrivate*>(s->private_data);
    for (int64_t i = 0; i < s->n_children; ++i) {
        ArrowSchema* c = s->children[i];
        if (c->release != nullptr) c->release(c);  // a child moved out by the consumer has none
    }
    if (s->dictionary != nullptr && s->dictionary->release != nullptr) s->dictionary->release(s->dictionary);
    // Has to come after the loop above: the child structures live in arrays that this object owns.
    delete priv;
    s->release = nullptr;
    s->private_data = nullptr;
}

// Walks depth first, a field before its children, and returns the first bad name. It runs before
// any fill because fill_schema has no error result to report one with.
Result<void> check_names(const Field& f) {
    if (f.name.find('\0') != std::string::npos)
        return std::unexpected(Error{fmt::format("field name {} contains a NUL character", text::debug_quoted(f.name))});
    for (const Field& c : f.type.fields()) {
        auto r = check_names(c);
        if (!r) return r;
    }
    return {};
}

// Fills `out` for a type with the given name and flags. Names are checked beforehand.
void fill_schema(const DataType& type, std::string_view name, int64_t flags, ArrowSchema* out) {
    auto priv = std::make_unique<SchemaPrivate>();
    priv->format = type.format();
    priv->name = name;
    const auto& fields = type.fields();
    const auto n = static_cast<int64_t>(fields.size());
    // The new elements are zeroed, so a child not yet filled has a null release and counts as
    // released.
    priv->child_structs = std::make_unique<ArrowSchema[]>(fields.size());
    priv->child_ptrs = std::make_unique<ArrowSchema*[]>(fields.size());
    // Children are filled one by one; if one throws, those already made are released here.
    int64_t made = 0;
    try {
        // The counter moves on only once a child is complete. If child 2 throws, made is 2 and the
        // handler releases children 0 and 1; child 2 itself was never written.
        for (; made < n; ++made) {
            const Field& f = fields[static_cast<std::size_t>(made)];
            ArrowSchema* c = &priv->child_structs[static_cast<std::size_t>(made)];
            fill_schema(f.type, f.name, f.nullable ? ARROW_FLAG_NULLABLE : 0, c);
            priv->child_ptrs[static_cast<std::size_t>(made)] = c;
        }
        if (type.id() == TypeId::Dictionary) {
            // The node's own format describes the codes; the values are described here, always as
            // a non-nullable Utf8 with an empty name. If this fill throws, the dictionary
            // structure is still empty and needs no release.
            priv->dictionary = std::make_unique<ArrowSchema>();
            fill_schema(TypeId::Utf8, "", 0, priv->dictionary.get());
        }
    } catch (...) {
        for (int64_t i = 0; i < made; ++i) release_schema(&priv->child_structs[static_cast<std::size_t>(i)]);
        throw;
    }
    // From here on nothing throws, so the caller sees either a complete node or an untouched one.
    out->format = priv->format.c_str();
    out->name = priv->name.c_str();
    out->metadata = nullptr;
    out->flags = flags;
    out->n_children = n;
    out->children = priv->child_ptrs.get();
    out->dictionary = priv->dictionary.get();
    out->release = &release_schema;
    // Ownership passes to the structure; release_schema gets it back through private_data.
    out->private_data = priv.release();
}

// ---- arrays ----

struct ArrayPrivate {
    std::shared_ptr<const ArrayData> keep;  // holds every buffer this node points into
    // Sized for the largest count buffer_count returns. The exported buffers pointer refers to
    // this member, so the table lives exactly as long as the private object.
    const void* buffers[3] = {nullptr, nullptr, nullptr};
    std::unique_ptr<ArrowArray[]> child_structs;
    std::unique_ptr<ArrowArray*[]> child_ptrs;
    std::unique_ptr<ArrowArray> dictionary;
};

// The array counterpart of release_schema, with the same order. Deleting the private object also
// drops its reference to the ArrayData, which may free the buffers if it was the last one.
void release_array(ArrowArray* a) {
    if (a == nullptr || a->release == nullptr) return;
    auto* priv = static_cast<ArrayPrivate*>(a->private_data);
    for (int64_t i = 0; i < a->n_children; ++i) {
        ArrowArray* c = a->children[i];
        if (c->release != nullptr) c->release(c);
    }
    if (a->dictionary != nullptr && a->dictionary->release != nullptr) a->dictionary->release(a->dictionary);
    delete priv;
    a->release = nullptr;
    a->private_data = nullptr;
}

// Number of buffers the Arrow layout gives a type: none for Null, validity alone for Struct,
// validity plus offsets plus characters for Utf8, validity plus values otherwise. A struct of an
// integer and a Utf8 column thus exports 1 buffer itself, and 2 and 3 in its children.
int64_t buffer_count(TypeId id) {
    switch (id) {
        case TypeId::Null: return 0;
        case TypeId::Struct: return 1;
        case TypeId::Utf8: return 3;
        default: return 2;
    }
}

// Follows the pattern of fill_schema, with buffers in place of strings. The ArrayData must have
// values when its type has two or more buffers, and bytes when it has three, as both are
// dereferenced unconditionally.
void fill_array(const std::shared_ptr<const ArrayData>& d, ArrowArray* out) {
    auto priv = std::make_unique<ArrayPrivate>();
    priv->keep = d;
    const int64_t nb = buffer_count(d->type.id());
    // A null validity pointer tells the consumer that no slot is null.
    if (nb >= 1) priv->buffers[0] = d->validity ? d->validity->data() : nullptr;
    if (nb >= 2) priv->buffers[1] = d->values->data();
    if (nb >= 3) priv->buffers[2] = d->bytes->data();
    const std::size_t n = d->children.size();
    priv->child_structs = std::make_unique<ArrowArray[]>(n);
    priv->child_ptrs = std::make_unique<ArrowArray*[]>(n);
    std::size_t made = 0;
    try {
        for (; made < n; ++made) {
            fill_array(d->children[made].data(), &priv->child_structs[made]);
            priv->child_ptrs[made] = &priv->child_structs[made];
        }
        if (d->dictionary) {
            priv->dictionary = std::make_unique<ArrowArray>();
            fill_array(d->dictionary, priv->dictionary.get());
        }
    } catch (...) {
        for (std::size_t i = 0; i < made; ++i) release_array(&priv->child_structs[i]);
        throw;
    }
    out->length = d->length;
    out->null_count = d->null_count;
    // The buffer pointers already start at slot 0.
    out->offset = 0;
    out->n_buffers = nb;
    out->n_children = static_cast<int64_t>(n);
    out->buffers = priv->buffers;
    out->children = priv->child_ptrs.get();
    out->dictionary = priv->dictionary.get();
    out->release = &release_array;
    out->private_data = priv.release();
}

// Overwrites the structure without calling its callback, so it must not be used on one that still
// owns something.
void mark_released(ArrowSchema* s) {
    if (s != nullptr) *s = ArrowSchema{};
}
void mark_released(ArrowArray* a) {
    if (a != nullptr) *a = ArrowArray{};
}

// ---- streams ----

struct StreamPrivate {
    Schema schema;
    std::vector<RecordBatch> batches;
    // Index of the next batch to hand out; it equals batches.size() once the stream is exhausted.
    std::size_t next = 0;
    std::string last_error;
};

// Exports from the kept schema without consuming it, so it can be called repeatedly. The catch
// clauses are needed because this is called through a C function pointer, and an exception must
// not reach a C consumer.
int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
    auto* p = static_cast<StreamPrivate*>(s->private_data);
    p->last_error.clear();
    try {
        auto r = export_schema(p->schema, out);
        if (r) return 0;
        p->last_error = r.error().message;
        return EINVAL;
    } catch (const std::bad_alloc&) {
        p->last_error = "out of memory while exporting the stream schema";
        mark_released(out);
        return ENOMEM;
    } catch (...) {
        p->last_error = "internal error while exporting the stream schema";
        mark_released(out);
        return EIO;
    }
}

// With two batches, calls one and two each fill an array; call three returns 0 with a null
// release, and so does every later call, as the cursor stays put.
int stream_get_next(ArrowArrayStream* s, ArrowArray* out) {
    auto* p = static_cast<StreamPrivate*>(s->private_data);
    p->last_error.clear();
    if (p->next >= p->batches.size()) {
        mark_released(out);  // end of stream
        return 0;
    }
    // The stream lets go of the batch as it hands it over; the export holds its own references.
    RecordBatch batch = std::move(p->batches[p->next]);
    // Advanced before the export because the slot has just been moved from; a batch whose export
    // fails is not offered again.
    ++p->next;
    try {
        auto r = export_record_batch(batch, nullptr, out);
        if (r) return 0;
        p->last_error = r.error().message;
        return EINVAL;
    } catch (const std::bad_alloc&) {
        p->last_error = "out of memory while exporting a record batch";
        mark_released(out);
        return ENOMEM;
    } catch (...) {
        p->last_error = "internal error while exporting a record batch";
        mark_released(out);
        return EIO;
    }
}

// The text belongs to the stream and lasts until the next get_schema or get_next call, which
// clears it, or until release.
const char* stream_get_last_error(ArrowArrayStream* s) {
    auto* p = static_cast<StreamPrivate*>(s->private_data);
    return p->last_error.empty() ? nullptr : p->last_error.c_str();
}

void stream_release(ArrowArrayStream* s) {
    if (s == nullptr || s->release == nullptr) return;
    // Drops batches not yet handed out. Arrays already delivered keep working through their own
    // references.
    delete static_cast<StreamPrivate*>(s->private_data);
    s->release = nullptr;
    s->private_data = nullptr;
}

}  // namespace

// Clearing the output first means that a refused name or an exception leaves it with a null
// release.
Result<void> export_field(const Field& field, ArrowSchema* out) {
    mark_released(out);
    auto r = check_names(field);
    if (!r) return r;
    fill_schema(field.type, field.name, field.nullable ? ARROW_FLAG_NULLABLE : 0, out);
    return {};
}

Result<void> export_schema(const Schema& schema, ArrowSchema* out) {
    // Going through export_field applies the name check to every column, nested ones included.
    return export_field(Field{"", DataType::struct_(schema.fields), false}, out);
}

void export_array(const Array& array, ArrowArray* out) {
    mark_released(out);
    fill_array(array.data(), out);
}

// The schema goes first, since only that step can return an error; a throw from the array step
// then has just the schema to undo.
Result<void> export_record_batch(const RecordBatch& batch, ArrowSchema* out_schema, ArrowArray* out_array) {
    mark_released(out_array);
    if (out_schema != nullptr) {
        auto r = export_schema(batch.schema(), out_schema);
        if (!r) return r;
    }
    try {
        // The struct array is a temporary; its data outlives this statement because the exported
        // node keeps a shared reference.
        export_array(batch.to_struct(), out_array);
    } catch (...) {
        if (out_schema != nullptr) out_schema->release(out_schema);
        throw;
    }
    return {};
}

Result<void> export_stream(Schema schema, std::vector<RecordBatch> batches, ArrowArrayStream* out) {
    *out = ArrowArrayStream{};
    for (const Field& f : schema.fields) {
        auto r = check_names(f);
        if (!r) return r;
    }
    // The consumer gets one schema for the whole stream and decodes each batch by it, so a
    // differing batch would be misread.
    for (std::size_t i = 0; i < batches.size(); ++i)
        if (!(batches[i].schema() == schema))
            return std::unexpected(Error{fmt::format("record batch {} does not have the stream's schema", i)});
    auto priv = std::make_unique<StreamPrivate>();
    priv->schema = std::move(schema);
    priv->batches = std::move(batches);
    out->get_schema = &stream_get_schema;
    out->get_next = &stream_get_next;
    out->get_last_error = &stream_get_last_error;
    out->release = &stream_release;
    out->private_data = priv.release();
    return {};
}

Result<void> export_stream(RecordBatch batch, ArrowArrayStream* out) {
    // Taken before the batch is moved into the vector below.
    Schema schema = batch.schema();
    std::vector<RecordBatch> batches;
    batches.push_back(std::move(batch));
    return export_stream(std::move(schema), std::move(batches), out);
}

}  // namespace tavro::arrow
