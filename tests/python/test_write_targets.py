"""Where the writers put a file: links are written through, special files are never replaced."""
import os
import socket
import stat

import openpyxl
import pytest

from tavro import _tavro as m

SHEETS = [{"name": "S", "rows": [[1, "a"]]}]
WRITERS = [m.write_excel_turbo, m.write_excel_turbo_stream]


def _tree(root):
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            out[os.path.relpath(p, root)] = (stat.S_IFMT(st.st_mode), st.st_size if stat.S_ISREG(st.st_mode) else 0)
    return out


@pytest.mark.parametrize("write", WRITERS)
def test_links_are_written_through(tmp_path, write):
    (tmp_path / "sub").mkdir()
    real = tmp_path / "sub" / "real.xlsx"
    real.write_bytes(b"old")
    real.chmod(0o640)
    (tmp_path / "link").symlink_to("sub/real.xlsx")
    (tmp_path / "dangling").symlink_to("sub/made.xlsx")
    write(str(tmp_path / "link"), SHEETS)
    write(str(tmp_path / "dangling"), SHEETS)
    assert (tmp_path / "link").is_symlink() and (tmp_path / "dangling").is_symlink()
    for p in (real, tmp_path / "sub" / "made.xlsx"):
        assert openpyxl.load_workbook(p)["S"]["B1"].value == "a"
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(os.listdir(tmp_path / "sub")) == ["made.xlsx", "real.xlsx"]


@pytest.mark.parametrize("write", WRITERS)
def test_special_targets_are_refused_and_left_alone(tmp_path, write):
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "dir").mkdir()
    (tmp_path / "fifo_link").symlink_to("fifo")
    targets = {"fifo": "not a regular file", "fifo_link": "not a regular file", "dir": "Is a directory"}
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock"))
    targets["sock"] = "not a regular file"
    if os.geteuid() == 0:
        os.mknod(tmp_path / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        targets["null"] = "not a regular file"
    before = _tree(tmp_path)
    try:
        for name, text in targets.items():
            with pytest.raises(m.TavroError, match=text) as e:
                write(str(tmp_path / name), SHEETS)
            assert str(tmp_path) in str(e.value)
    finally:
        sock.close()
    assert _tree(tmp_path) == before


@pytest.mark.parametrize("write", WRITERS)
@pytest.mark.parametrize("target", ["/proc/version", "/proc/tavro-new.xlsx"])
def test_a_folder_that_holds_no_new_file_says_so(write, target):
    # /proc answers "no such file" to a new file although the folder and the file exist.
    if not os.path.isdir("/proc/self"):
        pytest.skip("no /proc")
    with pytest.raises(m.TavroOSError) as e:
        write(target, SHEETS)
    assert not isinstance(e.value, FileNotFoundError)
    assert str(e.value) == (f"tavro error: write error: /proc: this folder cannot hold a new file: its file system "
                            f"creates none (No such file or directory), as virtual file systems such as /proc do: "
                            f"'{target}'")


def test_unwritable_target_is_refused_for_a_plain_user(tmp_path):
    if os.geteuid() != 0:
        target = tmp_path / "ro.xlsx"
        target.write_bytes(b"keep")
        target.chmod(0o444)
        with pytest.raises(m.TavroError, match="Permission denied"):
            m.write_excel_turbo(str(target), SHEETS)
        assert target.read_bytes() == b"keep"
        return
    # As root every file opens for writing: check the refusal as an unprivileged user in a child.
    import pwd
    import subprocess
    import sys
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no unprivileged user to run as")
    tmp_path.chmod(0o777)
    target = tmp_path / "ro.xlsx"
    target.write_bytes(b"keep")
    target.chmod(0o444)
    code = (
        "import sys; from tavro import _tavro as m\n"
        "try:\n    m.write_excel_turbo(sys.argv[1], [{'name': 'S', 'rows': [[1]]}])\n"
        "except m.TavroError as e:\n    print('refused', e)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    try:
        r = subprocess.run([sys.executable, "-c", code, str(target)], capture_output=True, text=True, env=env,
                           user=nobody.pw_uid, group=nobody.pw_gid)
    except PermissionError:
        pytest.skip("the unprivileged user cannot run this interpreter")
    if r.returncode != 0 and "ModuleNotFoundError" in r.stderr:
        pytest.skip("the unprivileged user cannot import the build tree")
    assert r.stdout.startswith("refused") and "Permission denied" in r.stdout, r.stdout + r.stderr
    assert target.read_bytes() == b"keep"
