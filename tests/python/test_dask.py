"""tavro.dask.read_excel on a local two-process cluster: one partition per workbook, read where the task runs."""
import os
import pathlib

import pytest

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import tavro._tavro as m  # noqa: E402
import tavro.dask as tdask  # noqa: E402

N_BOOKS = 200


@pytest.fixture(scope="module")
def books(tmp_path_factory):
    folder = tmp_path_factory.mktemp("books")
    paths = []
    for i in range(N_BOOKS):
        p = folder / f"b{i:03}.xlsx"
        rows = [["book", "row", "amount", "label"]] + [[i, r, i * 10 + r + 0.5, f"b{i}r{r}"] for r in range(i % 4 + 1)]
        m.write_excel_turbo(str(p), [{"name": "Data", "rows": rows}, {"name": "Other", "rows": [["x"], [i]]}])
        paths.append(p)
    return paths


@pytest.fixture(scope="module")
def client():
    # Worker processes import tavro themselves: give them the path this test imported it from.
    pkg_parent = str(pathlib.Path(m.__file__).resolve().parents[1])
    old = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = pkg_parent + (os.pathsep + old if old else "")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()
    if old is None:
        os.environ.pop("PYTHONPATH", None)
    else:
        os.environ["PYTHONPATH"] = old


def test_one_partition_per_workbook_read_on_the_workers(books, client):
    df = tdask.read_excel(books, sheet="Data")
    assert df.npartitions == N_BOOKS
    assert list(df.columns) == ["book", "row", "amount", "label"]
    out = df.compute().reset_index(drop=True)
    expected = sum(i % 4 + 1 for i in range(N_BOOKS))
    assert len(out) == expected
    # Partitions keep the order of the paths, and each row is the one its workbook holds.
    assert out["book"].is_monotonic_increasing
    first = out[out["book"] == 3].sort_values("row")
    assert first["amount"].tolist() == [30.5, 31.5, 32.5, 33.5]
    assert first["label"].tolist() == ["b3r0", "b3r1", "b3r2", "b3r3"]
    # Both worker processes did reading work (the client process did none of it).
    processing = client.run(lambda dask_worker: len(dask_worker.data) + dask_worker.state.executed_count)
    assert len(processing) == 2 and all(n > 0 for n in processing.values())


def test_aggregates_options_and_inputs(books, client, tmp_path):
    # Options reach load_sheet in the worker; a glob and PathLike paths are accepted.
    df = tdask.read_excel(str(books[0].parent / "b1*.xlsx"), sheet=0, use_columns=["book", "amount"])
    assert df.npartitions == 100 and list(df.columns) == ["book", "amount"]
    got = df.groupby("book")["amount"].sum().compute().sort_index()
    for i in (100, 117, 199):
        rows = i % 4 + 1
        assert got[i] == pytest.approx(sum(i * 10 + r + 0.5 for r in range(rows)))
    with pytest.raises(FileNotFoundError):
        tdask.read_excel(str(tmp_path / "none*.xlsx"))
    with pytest.raises(ValueError):
        tdask.read_excel([])
    # A workbook that is missing fails when its partition is computed, naming nothing silently.
    bad = tdask.read_excel([books[0], tmp_path / "missing.xlsx"], sheet="Data")
    with pytest.raises(Exception):
        bad.compute()
