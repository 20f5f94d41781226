// read_threaded_comments and write_threaded_comments for Python: records to dicts and back.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "py/args.hpp"
#include "py/values.hpp"
#include "python/docstrings.hpp"
#include "python/surface.hpp"
#include "turbo/features/python_inventory.hpp"
#include "turbo/features/threaded_comments/threaded_comments.hpp"

namespace tavro::turbo::features::python_threaded_comments {

namespace {

namespace tc = threaded_comments;

// The value of `key` in `dict` (owned), or a null Ref when the key is absent.
py::Ref lookup(PyObject* dict, const char* key) {
    py::Ref k = py::str(key);
    PyObject* v = PyDict_GetItemWithError(dict, k.get());
    if (!v && PyErr_Occurred()) throw py::PyErrAlreadySet{};
    return py::Ref::borrow(v);
}

std::string req_str(PyObject* dict, const char* key) {
    const py::Ref v = lookup(dict, key);
    if (!v) py::raise(PyExc_ValueError, std::string("missing required key '") + key + "'");
    if (!PyUnicode_Check(v.get())) py::raise(PyExc_ValueError, std::string("key '") + key + "' must be a string");
    return py::to_utf8(v.get());
}

// An optional key: absent or None (as read_threaded_comments gives it) is no value.
py::Ref optional(PyObject* dict, const char* key) {
    py::Ref v = lookup(dict, key);
    return v.get() == Py_None ? py::Ref{} : v;
}

std::optional<std::string> opt_str(PyObject* dict, const char* key) {
    const py::Ref v = optional(dict, key);
    if (!v) return std::nullopt;
    if (!PyUnicode_Check(v.get()))
        py::raise(PyExc_TypeError, std::string("key '") + key + "' must be str, not " + py::type_name(v.get()));
    return py::to_utf8(v.get());
}

bool opt_bool(PyObject* dict, const char* key) {
    const py::Ref v = optional(dict, key);
    if (!v) return false;
    if (!PyBool_Check(v.get()))
        py::raise(PyExc_TypeError, std::string("key '") + key + "' must be bool, not " + py::type_name(v.get()));
    return v.get() == Py_True;
}

uint32_t req_u32(PyObject* dict, const char* key) {
    const py::Ref v = lookup(dict, key);
    if (!v) py::raise(PyExc_ValueError, std::string("missing required key '") + key + "'");
    if (!PyLong_Check(v.get()) || PyBool_Check(v.get()))
        py::raise(PyExc_ValueError, std::string("key '") + key + "' must be an integer");
    const unsigned long long n = PyLong_AsUnsignedLongLong(v.get());
    if (PyErr_Occurred() || n > 0xFFFFFFFFull) {
        PyErr_Clear();
        py::raise(PyExc_ValueError, std::string("key '") + key + "' must be an integer from 0 to 4294967295");
    }
    return static_cast<uint32_t>(n);
}

// Calls each(item) for every item of a list, holding a reference to the list and to each item.
template <class Each>
void for_each_dict(PyObject* list, const char* item_error, Each&& each) {
    const py::Ref owned = py::Ref::borrow(list);
    for (Py_ssize_t i = 0; i < PyList_Size(owned.get()); ++i) {
        const py::Ref item = py::Ref::borrow(PyList_GetItem(owned.get(), i));
        if (!item) throw py::PyErrAlreadySet{};
        if (!PyDict_Check(item.get())) py::raise(PyExc_ValueError, item_error);
        each(item.get());
    }
}

tc::ThreadedComment comment_of(PyObject* d) {
    tc::ThreadedComment c;
    c.cell = req_str(d, "cell");
    c.text = req_str(d, "text");
    c.author_id = req_str(d, "author_id");
    c.id = req_str(d, "id");
    c.created = opt_str(d, "created");
    c.parent_id = opt_str(d, "parent_id");
    c.done = opt_bool(d, "done");
    if (const py::Ref mentions = optional(d, "mentions")) {
        const py::Ref mention_list = py::as_list(mentions.get());
        if (!mention_list) py::raise(PyExc_ValueError, "mentions must be a list of dicts");
        for_each_dict(mention_list.get(), "each mention must be a dict", [&](PyObject* m) {
            tc::Mention x;
            x.person_id = req_str(m, "person_id");
            x.mention_id = req_str(m, "mention_id");
            x.start = req_u32(m, "start");
            x.length = req_u32(m, "length");
            c.mentions.push_back(std::move(x));
        });
    }
    return c;
}

tc::Person person_of(PyObject* d) {
    tc::Person p;
    p.id = req_str(d, "id");
    p.display_name = req_str(d, "display_name");
    p.user_id = opt_str(d, "user_id");
    p.provider_id = opt_str(d, "provider_id");
    return p;
}

py::Ref comment_dict(const tc::ThreadedComment& c) {
    return py::Dict()
        .set("cell", py::str(c.cell))
        .set("text", py::str(c.text))
        .set("author_id", py::str(c.author_id))
        .set("created", py::opt(c.created))
        .set("id", py::str(c.id))
        .set("parent_id", py::opt(c.parent_id))
        .set("done", py::boolean(c.done))
        .set("mentions", py::list_of(c.mentions, [](const tc::Mention& m) {
            return py::Dict()
                .set("person_id", py::str(m.person_id))
                .set("mention_id", py::str(m.mention_id))
                .set("start", py::integer(m.start))
                .set("length", py::integer(m.length))
                .done();
        }))
        .set("sheet", py::opt(c.sheet))
        .done();
}

py::Ref person_dict(const tc::Person& p) {
    return py::Dict()
        .set("id", py::str(p.id))
        .set("display_name", py::str(p.display_name))
        .set("user_id", py::opt(p.user_id))
        .set("provider_id", py::opt(p.provider_id))
        .done();
}

PyObject* py_read_threaded_comments(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        const auto read = python_inventory::on_file(python_inventory::path_arg("read_threaded_comments", args, kwargs),
                                                    tc::read_threaded_comments);
        py::Dict d;
        d.set("comments", py::list_of(read.comments, comment_dict));
        d.set("persons", py::list_of(read.persons, person_dict));
        return d.done().release();
    });
}

PyObject* py_write_threaded_comments(PyObject*, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        static const py::Signature<2> signature{"write_threaded_comments", {{{"comments"}, {"persons"}}}};
        const auto [comments_arg, persons_arg] = signature.parse(args, kwargs);
        const py::Ref comments_list = py::as_list(comments_arg.object);  // a tuple or another sequence too
        const py::Ref persons_list = py::as_list(persons_arg.object);
        if (!comments_list) py::raise(PyExc_ValueError, "comments must be a list of dicts");
        if (!persons_list) py::raise(PyExc_ValueError, "persons must be a list of dicts");
        std::vector<tc::ThreadedComment> comments;
        std::vector<tc::Person> persons;
        for_each_dict(comments_list.get(), "each threaded comment must be a dict",
                      [&](PyObject* d) { comments.push_back(comment_of(d)); });
        for_each_dict(persons_list.get(), "each person must be a dict",
                      [&](PyObject* d) { persons.push_back(person_of(d)); });
        if (const auto problem = tc::check_comments(comments, persons)) py::raise(PyExc_ValueError, *problem);
        std::string comments_xml, persons_xml;
        {
            py::AllowThreads unlocked;
            comments_xml = tc::write_threaded_comments(comments);
            persons_xml = tc::write_persons(persons);
        }
        auto bytes = [](const std::string& s) {
            return py::check(py::Ref::steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))));
        };
        return py::Dict()
            .set("threaded_comments_xml", bytes(comments_xml))
            .set("persons_xml", bytes(persons_xml))
            .done()
            .release();
    });
}

}  // namespace

}  // namespace tavro::turbo::features::python_threaded_comments

namespace tavro::surface {

namespace ptc = turbo::features::python_threaded_comments;

const PyMethodDef& read_threaded_comments_def() {
    static PyMethodDef def{
        "read_threaded_comments", py::cfunc(ptc::py_read_threaded_comments), METH_VARARGS | METH_KEYWORDS,
        doc::READ_THREADED_COMMENTS};
    return def;
}

const PyMethodDef& write_threaded_comments_def() {
    static PyMethodDef def{
        "write_threaded_comments", py::cfunc(ptc::py_write_threaded_comments), METH_VARARGS | METH_KEYWORDS,
        doc::WRITE_THREADED_COMMENTS};
    return def;
}

}  // namespace tavro::surface
