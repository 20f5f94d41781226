// Python names the module registers before their subsystems exist. Each carries its real text
// signature and raises NotImplementedError until the subsystem replaces it.
#include <string>

#include "python/surface.hpp"

namespace tavro::surface {

#define TAVRO_PENDING_FN(ident, flags, doc)                                                 \
    static PyObject* ident##_pending(PyObject*, PyObject*, PyObject*) {                     \
        PyErr_SetString(PyExc_NotImplementedError, #ident " is not available yet");          \
        return nullptr;                                                                      \
    }                                                                                        \
    const PyMethodDef& ident##_def() {                                                       \
        static PyMethodDef def{#ident, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ident##_pending)), \
                               flags, doc};                                                  \
        return def;                                                                          \
    }

#define TAVRO_KW (METH_VARARGS | METH_KEYWORDS)

TAVRO_PENDING_FN(edit_excel, TAVRO_KW, "edit_excel(path)\n--\n\n")
TAVRO_PENDING_FN(validate_excel, TAVRO_KW,
                 "validate_excel(path)\n--\n\nValidate an Excel file and return a structured report.")
TAVRO_PENDING_FN(repair_excel, TAVRO_KW,
                 "repair_excel(path, out_path, severity=\"warning\")\n--\n\nRepair an Excel file conservatively, "
                 "writing a corrected copy to `out_path`.")
TAVRO_PENDING_FN(diff_parts, TAVRO_KW,
                 "diff_parts(a_path, b_path)\n--\n\nCompare the part lists of two workbook files from their zip central\n"
                 "directories.")
TAVRO_PENDING_FN(diff_workbooks, TAVRO_KW, "diff_workbooks(a_path, b_path)\n--\n\nDiff two workbook files at part and cell level.")
TAVRO_PENDING_FN(read_sparklines, TAVRO_KW,
                 "read_sparklines(path, sheet_index)\n--\n\nRead the sparkline groups on one worksheet of an XLSX file.")
TAVRO_PENDING_FN(splice_sparklines, TAVRO_KW,
                 "splice_sparklines(sheet_xml, groups)\n--\n\nSplice sparkline groups into a worksheet part, returning the new bytes.")
TAVRO_PENDING_FN(dependency_query, TAVRO_KW,
                 "dependency_query(path, cells, mode)\n--\n\nAnswer a dependency query over a workbook's formula graph.")

namespace {

PyObject* pending_new(PyTypeObject* type, PyObject*, PyObject*) {
    py::Ref n = py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    std::string text = n ? py::to_utf8(n.get()) : std::string("class");
    text += " is not available yet";
    PyErr_SetString(PyExc_NotImplementedError, text.c_str());
    return nullptr;
}

}  // namespace

PyObject* make_pending_type(const char* qualified_name, const char* doc) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_new, reinterpret_cast<void*>(pending_new)},
        {0, nullptr},
    };
    PyType_Spec spec{qualified_name, 0, 0, Py_TPFLAGS_DEFAULT, slots};
    return PyType_FromSpec(&spec);
}

#define TAVRO_PENDING_CLASS(getter, qualified, doc)                              \
    PyObject* getter() {                                                         \
        static py::OnceObject once;                                              \
        return once.get([] { return make_pending_type(qualified, doc); });       \
    }

TAVRO_PENDING_CLASS(editable_workbook_type, "_tavro.EditableWorkbook", "A workbook opened for in-place editing.")
TAVRO_PENDING_CLASS(editable_sheet_type, "_tavro.EditableSheet", "A sheet of a workbook opened for in-place editing.")

}  // namespace tavro::surface
