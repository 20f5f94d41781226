#pragma once
// The Arrow C Data Interface and C Stream Interface: the stable ABI through which Arrow data
// crosses library boundaries without copying (pyarrow imports these structures by address).
// Declared here from the published format; the guard macros are the ones the format prescribes,
// so these definitions coexist with any other header that declares the same structures.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    // Type description
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;

    // Release callback: frees what the producer allocated, then sets release to NULL.
    void (*release)(struct ArrowSchema*);
    // Opaque producer-specific data
    void* private_data;
};

struct ArrowArray {
    // Array data description
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;

    // Release callback
    void (*release)(struct ArrowArray*);
    // Opaque producer-specific data
    void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
    // Callbacks return 0 on success or an errno-compatible error code.
    // The schema of every array the stream yields.
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    // The next array; end of stream is success with out->release set to NULL.
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    // Text of the last error, valid until the next call on the stream; NULL when none.
    const char* (*get_last_error)(struct ArrowArrayStream*);

    // Release callback
    void (*release)(struct ArrowArrayStream*);
    // Opaque producer-specific data
    void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

#ifdef __cplusplus
}
#endif
