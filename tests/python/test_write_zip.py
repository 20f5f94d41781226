"""Archives from our ZIP writers (in memory and streamed) read by Python's zipfile."""

import io
import os
import random
import struct
import zipfile

import pytest

hooks = pytest.importorskip("_tavro_testhooks")

XML = b"".join(b'<row r="%d"><c r="A%d" t="s"><v>%d</v></c></row>' % (i, i, i % 7) for i in range(1, 3000))
NOISE = random.Random(5).randbytes(20_000)
ENTRIES = [
    ("[Content_Types].xml", b'<?xml version="1.0"?><Types/>'),
    ("empty", b""),
    ("xl/worksheets/sheet1.xml", XML),
    ("xl/media/image1.png", NOISE),
    ("xl/m\u00e9dia/\u00fc.bin", b"non-ASCII name"),
]


def written(tmp_path, entries, mode):
    """The archive bytes, written by `mode`: memory or stream, returned or through a file."""
    kind, target = mode
    streaming = kind == "stream"
    if target == "bytes":
        return hooks.zip_write(entries, None, streaming)
    path = tmp_path / "out.zip"
    assert hooks.zip_write(entries, str(path), streaming) is None
    return path.read_bytes()


MODES = [("memory", "bytes"), ("memory", "file"), ("stream", "bytes"), ("stream", "file")]


@pytest.mark.parametrize("mode", MODES, ids=["-".join(m) for m in MODES])
def test_zipfile_reads_what_we_write(tmp_path, mode):
    data = written(tmp_path, ENTRIES, mode)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        assert [i.filename for i in z.infolist()] == [n for n, _ in ENTRIES]
        for name, content in ENTRIES:
            assert z.read(name) == content
        kinds = {i.filename: i.compress_type for i in z.infolist()}
    assert kinds["xl/worksheets/sheet1.xml"] == zipfile.ZIP_DEFLATED
    assert kinds["xl/media/image1.png"] == zipfile.ZIP_STORED  # does not shrink
    assert kinds["empty"] == zipfile.ZIP_STORED


def test_memory_and_stream_agree_on_every_entry(tmp_path):
    infos = []
    for mode in [("memory", "bytes"), ("stream", "bytes")]:
        with zipfile.ZipFile(io.BytesIO(written(tmp_path, ENTRIES, mode))) as z:
            infos.append([(i.filename, i.CRC, i.compress_size, i.file_size, i.compress_type) for i in z.infolist()])
    assert infos[0] == infos[1]


@pytest.mark.parametrize("streaming", [False, True])
def test_more_entries_than_the_plain_end_record_holds(streaming):
    entries = [(f"p/{i}.xml", b"<a/>" * (i % 3)) for i in range(65_537)]
    data = hooks.zip_write(entries, None, streaming)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        assert z.testzip() is None
        names = z.namelist()
        assert len(names) == 65_537 and names[-1] == "p/65536.xml"
        assert z.read("p/65536.xml") == b"<a/>"


def test_streamed_entry_beyond_four_gib_in_a_sparse_file(tmp_path):
    # 4 GiB + 1 zero bytes streamed from a generator; the file keeps holes where the zeros go,
    # so it takes almost no disk. zipfile checks the CRC of every entry it reads in full; the
    # large one is checked through its headers and the bytes at both ends of its data.
    big = (4 << 30) + 1
    path = tmp_path / "big.zip"
    hooks.zip_write([("first.xml", XML), ("zeros.bin", big), ("after.xml", b"<after/>")], str(path), True)
    assert os.stat(path).st_blocks * 512 < (1 << 20)
    with zipfile.ZipFile(path) as z:
        first, zeros, after = z.infolist()
        assert (zeros.file_size, zeros.compress_size) == (big, big)
        assert after.header_offset > (4 << 30)
        assert z.read("after.xml") == b"<after/>"
        assert z.read("first.xml") == XML
        with z.open("zeros.bin") as f:
            assert f.read(16) == bytes(16)
    with open(path, "rb") as f:
        f.seek(zeros.header_offset)
        local = f.read(30 + len("zeros.bin") + 20)
        f.seek(after.header_offset - 16)
        tail = f.read(16)
    sig, version, _, method, _, _, crc, csize, usize, nlen, xlen = struct.unpack("<IHHHHHIIIHH", local[:30])
    assert (sig, version, method, crc, nlen, xlen) == (0x04034B50, 45, 0, zeros.CRC, 9, 20)
    assert (csize, usize) == (0xFFFFFFFF, 0xFFFFFFFF)
    assert struct.unpack("<HHQQ", local[39:]) == (1, 16, big, big)
    assert zeros.header_offset + len(local) + big == after.header_offset
    assert tail == bytes(16)


HOSTILE = [
    [("../evil.xml", b"x")],
    [("xl/../../evil.xml", b"x")],
    [("/etc/evil", b"x")],
    [("\\evil", b"x")],
    [("C:/evil", b"x")],
    [("", b"x")],
    [("xl/a.xml", b"1"), ("xl/a.xml", b"2")],
    [("xl/a.xml", b"1"), ("XL/A.XML", b"2")],
]


@pytest.mark.parametrize("streaming", [False, True])
@pytest.mark.parametrize("entries", HOSTILE)
def test_hostile_names_are_refused(entries, streaming):
    # The hooks module carries its own copy of the exception classes: compare by name.
    with pytest.raises(Exception, match="^tavro error: refused: zip entry name") as e:
        hooks.zip_write(entries, None, streaming)
    assert [c.__name__ for c in type(e.value).__mro__[:3]] == ["WorkbookFormatError", "ArrowError", "TavroError"]
    assert isinstance(e.value, ValueError)
