"""Paths, file contents and file objects as arguments, and the standard exception classes a
caller already catches (with errno and filename), across the module's functions."""
import errno
import io
import os
import pathlib
import pickle

import openpyxl
import pytest

import tavro._tavro as m

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
XLSX = FIXTURES / "multiformat" / "types.xlsx"
XLSB = FIXTURES / "multiformat" / "types_sheetjs.xlsb"
ODS = FIXTURES / "multiformat" / "types_libreoffice.ods"
XLS = FIXTURES / "ole" / "types_libreoffice.xls"

# Every function taking a workbook path, called on the path it is given.
PATH_CALLS = {
    "read_excel": lambda p: m.read_excel(p).sheet_names,
    "read_excel_turbo": lambda p: m.read_excel_turbo(p).sheet_names,
    "is_encrypted": m.is_encrypted,
    "edit_excel": lambda p: type(m.edit_excel(p)["Second"]).__name__,  # the sheet is found
    "validate_excel": lambda p: m.validate_excel(p)["valid"],
    "dependency_query": lambda p: m.dependency_query(p, [], "roots"),
    "read_sparklines": lambda p: m.read_sparklines(p, 0),
    "diff_parts": lambda p: m.diff_parts(p, p),
    "diff_workbooks": lambda p: m.diff_workbooks(p, p)["cells"],
    "feature_parts": m.feature_parts,
    "slicer_inventory": m.slicer_inventory,
    "read_threaded_comments": m.read_threaded_comments,
}
# The readers that also take the file's contents (bytes-like or a binary file object).
CONTENT_READERS = ["read_excel", "edit_excel", "feature_parts", "slicer_inventory", "read_threaded_comments"]


class FsPath:
    """An os.PathLike that is not a pathlib object; its __fspath__ may give bytes."""

    def __init__(self, p):
        self.p = p

    def __fspath__(self):
        return self.p


@pytest.mark.parametrize("name", sorted(PATH_CALLS))
def test_path_like_arguments_read_the_same_file(name):
    call = PATH_CALLS[name]
    want = call(str(XLSX))
    for given in (XLSX, FsPath(str(XLSX)), FsPath(os.fsencode(str(XLSX)))):
        assert call(given) == want, type(given)


@pytest.mark.parametrize("name", CONTENT_READERS)
def test_readers_take_contents_and_file_objects(name):
    call = PATH_CALLS[name]
    want = call(str(XLSX))
    data = XLSX.read_bytes()
    for given in (data, bytearray(data), memoryview(data), io.BytesIO(data)):
        assert call(given) == want, type(given)
    with XLSX.open("rb") as f:
        assert call(f) == want
    with pytest.raises(TypeError, match=r"read\(\) must return bytes"):
        call(io.StringIO("text"))


def test_tilde_is_not_expanded(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    (tmp_path / "b.xlsx").write_bytes(XLSX.read_bytes())
    with pytest.raises(FileNotFoundError) as e:
        m.read_excel_turbo(pathlib.Path("~/b.xlsx"))
    assert e.value.filename == "~/b.xlsx"


def _not_a_dir(tmp_path):
    (tmp_path / "file").write_bytes(b"x")
    return str(tmp_path / "file" / "b.xlsx")


@pytest.mark.parametrize("make,cls,code", [
    (lambda t: str(t / "missing.xlsx"), FileNotFoundError, errno.ENOENT),
    (lambda t: str(t), IsADirectoryError, errno.EISDIR),
    (_not_a_dir, NotADirectoryError, errno.ENOTDIR),
])
@pytest.mark.parametrize("name", ["read_excel_turbo", "is_encrypted", "edit_excel", "feature_parts",
                                  "dependency_query", "read_sparklines"])
def test_io_failures_are_standard_os_errors(tmp_path, name, make, cls, code):
    path = make(tmp_path)
    with pytest.raises(cls) as info:
        PATH_CALLS[name](path)
    e = info.value
    assert isinstance(e, m.ArrowError) and isinstance(e, m.TavroError)
    assert (e.errno, e.filename, e.strerror) == (code, path, os.strerror(code))
    assert str(e) == f"tavro error: io error: {os.strerror(code)}: '{path}'"
    back = pickle.loads(pickle.dumps(e))
    assert (type(back), str(back), back.errno, back.filename) == (type(e), str(e), e.errno, e.filename)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file_is_a_permission_error(tmp_path):
    p = tmp_path / "locked.xlsx"
    p.write_bytes(XLSX.read_bytes())
    p.chmod(0)
    with pytest.raises(PermissionError) as e:
        m.read_excel_turbo(p)
    assert e.value.errno == errno.EACCES and e.value.filename == str(p)


@pytest.mark.parametrize("fn", [m.write_excel_turbo, m.write_excel_turbo_stream])
def test_writers_take_path_likes_and_file_objects(tmp_path, fn):
    sheets = [{"name": "S", "rows": [["a", 1]]}]
    fn(tmp_path / "p.xlsx", sheets)
    assert [list(r) for r in openpyxl.load_workbook(tmp_path / "p.xlsx")["S"].values] == [["a", 1]]
    buf = io.BytesIO()
    assert fn(buf, sheets) is None
    assert buf.getvalue() == m.write_excel_turbo_bytes(sheets)
    with open(tmp_path / "f.xlsx", "wb") as f:
        fn(f, sheets)
    assert openpyxl.load_workbook(tmp_path / "f.xlsx")["S"]["A1"].value == "a"
    # A missing folder is the standard error, naming the file; a refused target likewise.
    target = str(tmp_path / "no" / "x.xlsx")
    with pytest.raises(FileNotFoundError) as e:
        fn(target, sheets)
    assert e.value.errno == errno.ENOENT and isinstance(e.value, m.ArrowError)
    assert str(e.value).startswith("tavro error: write error: ")
    with pytest.raises(IsADirectoryError):
        fn(tmp_path, sheets)


def test_edited_workbook_saves_to_a_path_like(tmp_path):
    book = m.edit_excel(XLSX)
    book.save(tmp_path / "out.xlsx")
    assert openpyxl.load_workbook(tmp_path / "out.xlsx").sheetnames == openpyxl.load_workbook(XLSX).sheetnames
    with pytest.raises(FileNotFoundError) as e:
        book.save(tmp_path / "no" / "out.xlsx")
    assert e.value.filename == str(tmp_path / "no" / "out.xlsx")


@pytest.mark.parametrize("path,kind", [(XLSB, "xlsb"), (ODS, "ods"), (XLS, "xls")])
def test_fast_reader_points_other_formats_to_read_excel(path, kind):
    with pytest.raises(m.WorkbookFormatError) as e:
        m.read_excel_turbo(path)
    assert isinstance(e.value, ValueError) and isinstance(e.value, m.ArrowError)
    assert str(e.value) == (f"tavro error: format error: an {kind} workbook: the fast reader takes xlsx "
                            "packages only; read it with read_excel")
    assert m.read_excel(path).sheet_names  # and read_excel does read it


def test_malformed_input_and_bad_arguments_are_value_errors(tmp_path):
    junk = tmp_path / "junk.xlsx"
    junk.write_bytes(b"a,b\n1,2\n")
    for call in (lambda: m.read_excel_turbo(junk), lambda: m.read_excel(junk),
                 lambda: m.read_excel(XLSX).load_sheet("nope"),
                 lambda: m.read_excel(XLSX).load_sheet(0, skip_rows="x")):
        with pytest.raises(ValueError) as e:
            call()
        assert isinstance(e.value, m.TavroError)
        back = pickle.loads(pickle.dumps(e.value))
        assert type(back) is type(e.value) and str(back) == str(e.value)
