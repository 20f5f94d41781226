"""_TurboSheet.charts() and images() on files written by xlsxwriter and openpyxl and on a
hand-assembled package whose drawing parts sit in unusual folders. Charts are checked against
what openpyxl reads from the same file; pictures (which openpyxl drops without Pillow) against
the values the fixture generator wrote."""
import pathlib
import zipfile

import openpyxl
import pytest

import tavro._tavro as m

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "charts"
EMU_PER_PX = 9525  # at the 96 dpi xlsxwriter assumes
RED = (FIXTURES / "red.png").read_bytes()
BLUE = (FIXTURES / "blue.png").read_bytes()

OPENPYXL_KINDS = {
    "BarChart": "bar", "BarChart3D": "bar", "LineChart": "line", "LineChart3D": "line", "PieChart": "pie",
    "PieChart3D": "pie", "ScatterChart": "scatter", "AreaChart": "area", "AreaChart3D": "area",
    "RadarChart": "radar", "BubbleChart": "bubble", "DoughnutChart": "doughnut", "StockChart": "stockChart",
    "ProjectedPieChart": "ofPieChart", "SurfaceChart": "surfaceChart", "SurfaceChart3D": "surface3DChart",
}


def load(path, index=0, features=("charts", "images")):
    return m.read_excel_turbo(str(path)).load_sheet(index, features=list(features))


# ---- the openpyxl oracle ----

def rich_text(title):
    if title is None or title.tx is None:
        return None
    if title.tx.rich is not None:
        text = "".join(r.t for p in title.tx.rich.p for r in (p.r or []))
        return text or None
    return None


def str_cache(ref):
    if ref is None or ref.strCache is None or not ref.strCache.pt:
        return None
    return [pt.v for pt in sorted(ref.strCache.pt, key=lambda pt: pt.idx)]


def num_cache(ref):
    if ref is None or ref.numCache is None or not ref.numCache.pt:
        return None
    return [float(pt.v) for pt in sorted(ref.numCache.pt, key=lambda pt: pt.idx)]


def expected_series(s):
    out = {"title_ref": None, "title_cache": None, "categories_ref": None, "categories_cache": None,
           "values_ref": None, "values_cache": None}
    if s.tx is not None:
        if s.tx.strRef is not None:
            out["title_ref"], out["title_cache"] = s.tx.strRef.f, str_cache(s.tx.strRef)
        elif s.tx.v is not None:
            out["title_ref"] = "lit:" + s.tx.v
    cat = s.cat if s.cat is not None else s.xVal
    if cat is not None:
        if cat.strRef is not None:
            out["categories_ref"], out["categories_cache"] = cat.strRef.f, str_cache(cat.strRef)
        elif cat.numRef is not None:
            out["categories_ref"] = cat.numRef.f
    val = s.val if s.val is not None else s.yVal
    if val is not None and val.numRef is not None:
        out["values_ref"], out["values_cache"] = val.numRef.f, num_cache(val.numRef)
    return out


def expected_anchor(anchor):
    kind = type(anchor).__name__
    if kind == "TwoCellAnchor":
        return {"kind": "twoCell", "from": {"col": anchor._from.col, "row": anchor._from.row},
                "to": {"col": anchor.to.col, "row": anchor.to.row}}
    if kind == "OneCellAnchor":
        return {"kind": "oneCell", "from": {"col": anchor._from.col, "row": anchor._from.row}}
    return {"kind": "absolute"}


def expected_chart(chart):
    groups = getattr(chart, "_charts", None) or [chart]
    kinds = [OPENPYXL_KINDS[type(g).__name__] for g in groups]
    title = rich_text(chart.title)
    if title is None and chart.title is not None and chart.title.tx is not None and chart.title.tx.strRef:
        title = chart.title.tx.strRef.f
    return {
        "chart_types": kinds,
        "type": kinds[0] if kinds else "other",
        "title": title,
        "x_axis_title": rich_text(chart.x_axis.title) if hasattr(chart, "x_axis") else None,
        "y_axis_title": rich_text(chart.y_axis.title) if hasattr(chart, "y_axis") else None,
        "anchor": expected_anchor(chart.anchor),
        "series": [expected_series(s) for g in groups for s in g.series],
    }


def without(d, *keys):
    return {k: v for k, v in d.items() if k not in keys}


# The moved fixture's only titled axis is its value axis beside an untitled category axis: the
# reader then reports that title as x (the rule that gives a scatter chart's two value axes x and
# y), where openpyxl keeps it as y; its axis titles are checked in test_parts_in_unusual_folders.
@pytest.mark.parametrize("name, sheet, count, ignore", [
    ("charts_xlsxwriter.xlsx", "Data", 8, ()),
    ("charts_xlsxwriter.xlsx", "Chart sheet", 1, ()),
    ("charts_openpyxl.xlsx", "Data", 5, ()),
    ("pictures_moved.xlsx", "Data", 1, ("x_axis_title", "y_axis_title")),
])
def test_charts_agree_with_openpyxl(name, sheet, count, ignore):
    path = FIXTURES / name
    wb = openpyxl.load_workbook(path)
    want = [without(expected_chart(c), *ignore) for c in wb[sheet]._charts]
    index = wb.sheetnames.index(sheet)
    got = load(path, index).charts()
    assert len(got) == len(want) == count
    assert [without(c, "sheet", "part", *ignore) for c in got] == want
    assert all(c["sheet"] == index for c in got)


def test_chart_details_written_by_xlsxwriter():
    charts = load(FIXTURES / "charts_xlsxwriter.xlsx").charts()
    # xlsxwriter numbers its chart parts in insertion order.
    assert [c["part"] for c in charts] == [f"xl/charts/chart{n}.xml" for n in range(1, 9)]
    combo = charts[0]
    assert combo["chart_types"] == ["bar", "line"] and combo["type"] == "bar"
    assert (combo["title"], combo["x_axis_title"], combo["y_axis_title"]) == ("Sales and cost", "Month", "Amount")
    assert [s["title_ref"] for s in combo["series"]] == ["Data!$B$1", "lit:Literal", "Data!$D$1"]
    assert combo["series"][0]["title_cache"] == ["Sales"]
    assert combo["series"][0]["categories_cache"] == ["Jan", "Feb", "Mar", "Apr"]
    assert combo["series"][0]["values_cache"] == [10.0, 12.5, 9.0, 14.0]
    scatter = charts[2]
    # A scatter chart's categories are numbers: the reference is kept, the points are not.
    assert scatter["series"][0]["categories_ref"] == "Data!$B$2:$B$5"
    assert scatter["series"][0]["categories_cache"] is None
    assert (scatter["x_axis_title"], scatter["y_axis_title"]) == ("Sales", "Cost")
    assert charts[7]["type"] == "stockChart"
    chartsheet = load(FIXTURES / "charts_xlsxwriter.xlsx", 1)
    assert chartsheet.sheet_kind == "chartsheet"
    assert chartsheet.charts()[0]["anchor"] == {"kind": "absolute"}
    assert chartsheet.images() == []


def marker(col, row, col_off=0, row_off=0):
    return {"col": col, "col_off": col_off, "row": row, "row_off": row_off}


def test_images_written_by_xlsxwriter():
    images = load(FIXTURES / "charts_xlsxwriter.xlsx").images()
    w, h = 4 * EMU_PER_PX, 2 * EMU_PER_PX  # the red picture is 4 x 2 pixels
    x, y = 5 * EMU_PER_PX, 3 * EMU_PER_PX  # the second one's offsets
    # Two anchors of the one media part: two entries with equal bytes.
    assert images == [
        {"sheet": 0, "part": "xl/media/image1.png", "data": RED,
         "anchor": {"kind": "twoCell", "from": marker(0, 7), "to": marker(0, 7, w, h), "edit_as": "oneCell"}},
        {"sheet": 0, "part": "xl/media/image1.png", "data": RED,
         "anchor": {"kind": "twoCell", "from": marker(1, 11, x, y), "to": marker(1, 11, x + w, y + h),
                    "edit_as": "oneCell"}},
    ]


def test_parts_in_unusual_folders():
    sheet = load(FIXTURES / "pictures_moved.xlsx")
    assert sheet.images() == [
        {"sheet": 0, "part": "xl/art/media/red.png", "data": RED,
         "anchor": {"kind": "oneCell", "from": marker(1, 2, 12700, -25400), "cx": 381000, "cy": 190500}},
        {"sheet": 0, "part": "pictures/blue.png", "data": BLUE,
         "anchor": {"kind": "absolute", "x": 914400, "y": 457200, "cx": 285750, "cy": 476250}},
        {"sheet": 0, "part": "xl/art/media/red.png", "data": RED,
         "anchor": {"kind": "twoCell", "from": marker(3, 20), "to": marker(5, 24, 100, 200), "edit_as": None}},
    ]
    (chart,) = sheet.charts()
    assert chart["part"] == "xl/art/charts/c1.xml"
    assert chart["title"] == "Moved chart"
    # A single titled value axis beside an untitled category axis becomes the x title.
    assert (chart["x_axis_title"], chart["y_axis_title"]) == ("Amount", None)


def test_accessor_shapes():
    """Key order and value types of every dict, against the documented tables."""
    sheet = load(FIXTURES / "pictures_moved.xlsx")
    (chart,) = sheet.charts()
    assert list(chart) == ["sheet", "part", "chart_types", "type", "title", "x_axis_title", "y_axis_title",
                           "anchor", "series"]
    assert [type(chart[k]) for k in chart] == [int, str, list, str, str, str, type(None), dict, list]
    assert list(chart["anchor"]) == ["kind", "from", "to"]
    assert list(chart["anchor"]["from"]) == ["col", "row"]
    (series,) = chart["series"]
    assert list(series) == ["title_ref", "title_cache", "categories_ref", "categories_cache", "values_ref",
                            "values_cache"]
    assert [type(v) for v in series.values()] == [str, list, str, list, str, list]
    assert all(isinstance(v, float) for v in series["values_cache"])
    one_cell = load(FIXTURES / "charts_openpyxl.xlsx").charts()[0]["anchor"]
    assert list(one_cell) == ["kind", "from"]

    images = sheet.images()
    assert [list(i) for i in images] == [["sheet", "part", "data", "anchor"]] * 3
    assert [type(images[0][k]) for k in images[0]] == [int, str, bytes, dict]
    assert list(images[0]["anchor"]) == ["kind", "from", "cx", "cy"]
    assert list(images[1]["anchor"]) == ["kind", "x", "y", "cx", "cy"]
    assert list(images[2]["anchor"]) == ["kind", "from", "to", "edit_as"]
    assert list(images[2]["anchor"]["from"]) == ["col", "col_off", "row", "row_off"]
    assert all(type(v) is int for v in images[1]["anchor"].values() if v != "absolute")


def test_new_objects_on_every_call():
    sheet = load(FIXTURES / "charts_xlsxwriter.xlsx")
    a, b = sheet.images(), sheet.images()
    assert a == b
    assert a[0]["data"] is not b[0]["data"]
    a[0]["anchor"]["kind"] = "changed"
    sheet.charts()[0]["series"].clear()
    assert sheet.images()[0]["anchor"]["kind"] == "twoCell"
    assert len(sheet.charts()[0]["series"]) == 3


def test_not_requested_or_absent(tmp_path):
    path = FIXTURES / "charts_xlsxwriter.xlsx"
    plain = load(path, features=())
    assert plain.charts() is None and plain.images() is None
    only_charts = load(path, features=["charts"])
    assert only_charts.images() is None and len(only_charts.charts()) == 8
    everything = load(path, features=["all"])
    assert everything.charts() == only_charts.charts() and len(everything.images()) == 2
    # A sheet without any drawing: empty lists.
    wb = openpyxl.Workbook()
    wb.active.append(["a"])
    wb.save(tmp_path / "plain.xlsx")
    sheet = load(tmp_path / "plain.xlsx")
    assert sheet.charts() == [] and sheet.images() == []


def relocated(src, dst, old, new):
    """A copy of `src` with the part `old` moved to `new`, its relationships moved beside it."""
    def rels_of(part):
        folder, _, name = part.rpartition("/")
        return f"{folder}/_rels/{name}.rels"

    with zipfile.ZipFile(src) as z:
        files = {n: z.read(n) for n in z.namelist()}
    files[new] = files.pop(old)
    files[rels_of(new)] = files.pop(rels_of(old))
    old_target, new_target = old.removeprefix("xl/").encode(), new.removeprefix("xl/").encode()
    files["xl/_rels/workbook.xml.rels"] = files["xl/_rels/workbook.xml.rels"].replace(old_target, new_target)
    files["[Content_Types].xml"] = files["[Content_Types].xml"].replace(b"/" + old.encode(), b"/" + new.encode())
    with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in files.items():
            z.writestr(n, data)


def test_worksheet_in_unusual_folder(tmp_path):
    path = tmp_path / "moved_sheet.xlsx"
    relocated(FIXTURES / "charts_xlsxwriter.xlsx", path, "xl/worksheets/sheet1.xml", "xl/custom/data.xml")
    want = load(FIXTURES / "charts_xlsxwriter.xlsx")
    got = load(path)
    assert len(got.charts()) == 8
    assert got.charts() == want.charts()
    assert got.images() == want.images()


def test_chartsheet_in_unusual_folder(tmp_path):
    path = tmp_path / "moved_chartsheet.xlsx"
    relocated(FIXTURES / "charts_xlsxwriter.xlsx", path, "xl/chartsheets/sheet1.xml", "xl/custom/chart.xml")
    want = load(FIXTURES / "charts_xlsxwriter.xlsx", 1)
    got = load(path, 1)
    assert got.sheet_kind == "chartsheet"
    assert len(got.charts()) == 1
    assert got.charts() == want.charts()
