// Forwards the system's log records to Python's `logging`, to the logger named after the
// emitting module ("tavro::types::dtype" -> "tavro.types.dtype"). Records may come from worker
// threads: the sink takes the interpreter lock itself.
#include "log/python_bridge.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

#include "log/log.hpp"
#include "py/py.hpp"

namespace tavro::log {

namespace {

PyObject* g_get_logger = nullptr;  // logging.getLogger, kept for the life of the process
std::mutex g_cache_mutex;
std::unordered_map<std::string, PyObject*>* g_loggers = nullptr;  // never freed: outlives the interpreter

std::string logger_name(std::string_view target) {
    std::string out;
    out.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
            out.push_back('.');
            ++i;
        } else if (target[i] == '/') {
            out.push_back('.');
        } else {
            out.push_back(target[i]);
        }
    }
    return out;
}

// Logger objects are cached; levels are not: Python's logger checks its current level on every
// call, so a level set after the first record is still honoured.
PyObject* logger_for(const std::string& name) {
    {
        std::lock_guard lock(g_cache_mutex);
        auto it = g_loggers->find(name);
        if (it != g_loggers->end()) return it->second;
    }
    PyObject* logger = PyObject_CallFunction(g_get_logger, "s", name.c_str());
    if (!logger) return nullptr;
    PyObject* cached = nullptr;
    {
        std::lock_guard lock(g_cache_mutex);
        auto [it, inserted] = g_loggers->emplace(name, logger);
        if (inserted) return logger;
        cached = it->second;
    }
    // Another thread cached the same logger first. Our reference is dropped outside the mutex:
    // releasing a Python object can run arbitrary code, which must never wait on our lock.
    Py_DECREF(logger);
    return cached;
}

void python_sink(Level level, std::string_view target, std::string_view message) {
    // A record emitted while the interpreter shuts down, from a thread that can no longer take
    // its lock, is dropped.
    if (!Py_IsInitialized() || py::locked_out()) return;
    py::Gil gil;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);  // a record must not clobber an exception being raised
    std::string name = logger_name(target);
    if (PyObject* logger = logger_for(name)) {
        // Not strict UTF-8: a record may quote a file name that is not UTF-8.
        PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
        PyObject* r = text ? PyObject_CallMethod(logger, "log", "iO", static_cast<int>(level), text) : nullptr;
        Py_XDECREF(text);
        if (r) Py_DECREF(r);
        // Ctrl-C while the record was delivered (Python runs signal handlers in the logging
        // call) belongs to the running call: it stops and raises it.
        else if (PyErr_ExceptionMatches(PyExc_Exception) || !py::interrupt_call()) PyErr_WriteUnraisable(logger);
    } else if (PyErr_ExceptionMatches(PyExc_Exception) || !py::interrupt_call()) {
        PyErr_WriteUnraisable(nullptr);
    }
    PyErr_Restore(type, value, tb);
}

}  // namespace

void install_python_bridge() {
    py::Ref logging = py::Ref::steal(PyImport_ImportModule("logging"));
    if (!logging) {
        PyErr_Clear();
        throw py::Panic("Failed to initialize python logging");
    }
    if (!g_get_logger) {
        g_get_logger = PyObject_GetAttrString(logging.get(), "getLogger");
        if (!g_get_logger) {
            PyErr_Clear();
            throw py::Panic("Failed to initialize python logging");
        }
        g_loggers = new std::unordered_map<std::string, PyObject*>();
    }
    if (!install(&python_sink)) throw py::Panic("attempted to set a logger after the logging system was already initialized");
}

}  // namespace tavro::log
