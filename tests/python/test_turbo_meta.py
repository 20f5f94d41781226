"""Sheet layout, view, protection, page settings, auto filter, data validations and workbook
properties of the fast reader, compared with openpyxl's reading of the same files (written by
XlsxWriter, openpyxl and LibreOffice), plus the feature gating and defaults of the accessors."""
import datetime
import io
import pathlib
import zipfile

import openpyxl
import pytest
from openpyxl.utils.datetime import CALENDAR_MAC_1904

import xlsx_build
from tavro import _tavro

FIXTURES = pathlib.Path(__file__).resolve().parents[1] / "fixtures"
ORACLE_FILES = [
    FIXTURES / "meta" / "xlsxwriter_meta.xlsx",
    FIXTURES / "meta" / "openpyxl_meta.xlsx",
    FIXTURES / "multiformat" / "types_libreoffice.xlsx",
    FIXTURES / "multiformat" / "types.xlsx",
    FIXTURES / "structure" / "xlsxwriter.xlsx",
    FIXTURES / "structure" / "openpyxl.xlsx",
]
SHEET_METHODS = ["row_dimensions", "column_dimensions", "sheet_format", "sheet_view", "freeze_panes", "protection",
                 "page_setup", "page_margins", "print_options", "header_footer", "auto_filter", "data_validations"]


def sheets_of(path):
    """(index, openpyxl worksheet or None for a chartsheet, our sheet loaded with "all")."""
    wb = openpyxl.load_workbook(path)
    reader = _tavro.read_excel_turbo(str(path))
    for i, name in enumerate(reader.sheet_names):
        ws = wb[name]
        yield i, (ws if isinstance(ws, openpyxl.worksheet.worksheet.Worksheet) else None), reader.load_sheet(
            i, features="all")


def check_layout(ws, ours):
    rows = ours.row_dimensions()
    expected_rows = {k: d for k, d in ws.row_dimensions.items()
                     if d.ht is not None or d.hidden or d.outlineLevel or d.collapsed}
    assert set(expected_rows) <= set(rows)
    for k, d in rows.items():
        theirs = ws.row_dimensions[k]
        assert (d["height"], d["hidden"], d["outline_level"], d["collapsed"]) == (
            theirs.ht, bool(theirs.hidden), theirs.outlineLevel or 0, bool(theirs.collapsed)), k

    cols = ours.column_dimensions()
    theirs = list(ws.column_dimensions.values())
    assert [(c["min"], c["max"]) for c in cols] == [(d.min, d.max) for d in theirs]
    for c, d in zip(cols, theirs):
        if c["width"] is not None:  # openpyxl puts a default width where the file has none
            assert c["width"] == d.width
        assert (c["hidden"], c["best_fit"], c["outline_level"], c["collapsed"]) == (
            bool(d.hidden), bool(d.bestFit), d.outlineLevel or 0, bool(d.collapsed))

    fmt = ours.sheet_format()
    for key, attr in [("base_col_width", "baseColWidth"), ("default_col_width", "defaultColWidth"),
                      ("default_row_height", "defaultRowHeight"), ("outline_level_row", "outlineLevelRow"),
                      ("outline_level_col", "outlineLevelCol")]:
        if fmt[key] is not None:
            assert fmt[key] == getattr(ws.sheet_format, attr), key


def check_view(ws, ours):
    view, sv = ours.sheet_view(), ws.sheet_view
    for key, attr in [("show_grid_lines", "showGridLines"), ("zoom_scale", "zoomScale"),
                      ("tab_selected", "tabSelected"), ("top_left_cell", "topLeftCell"),
                      ("show_formulas", "showFormulas"), ("show_row_col_headers", "showRowColHeaders"),
                      ("show_zeros", "showZeros"), ("right_to_left", "rightToLeft")]:
        if view[key] is not None:
            assert view[key] == getattr(sv, attr), key
    assert view["workbook_view_id"] == (sv.workbookViewId or 0)
    if sv.pane is None:
        assert view["pane"] is None
    else:
        pane = view["pane"]
        assert (pane["x_split"], pane["y_split"], pane["top_left_cell"]) == (
            sv.pane.xSplit, sv.pane.ySplit, sv.pane.topLeftCell)
        assert pane["state"] == (sv.pane.state or "split")
        assert pane["active_pane"] == (sv.pane.activePane or "topLeft")
    frozen = sv.pane is not None and sv.pane.state in ("frozen", "frozenSplit")
    assert ours.freeze_panes() == (ws.freeze_panes if frozen else None)
    assert view["freeze_panes"] == ours.freeze_panes()


PROTECTION_ATTRS = [("sheet", "sheet"), ("objects", "objects"), ("scenarios", "scenarios"),
                    ("format_cells", "formatCells"), ("format_columns", "formatColumns"),
                    ("format_rows", "formatRows"), ("insert_columns", "insertColumns"),
                    ("insert_rows", "insertRows"), ("insert_hyperlinks", "insertHyperlinks"),
                    ("delete_columns", "deleteColumns"), ("delete_rows", "deleteRows"),
                    ("select_locked_cells", "selectLockedCells"), ("select_unlocked_cells", "selectUnlockedCells"),
                    ("sort", "sort"), ("auto_filter", "autoFilter"), ("pivot_tables", "pivotTables"),
                    ("password", "password"), ("algorithm_name", "algorithmName"), ("hash_value", "hashValue"),
                    ("salt_value", "saltValue"), ("spin_count", "spinCount")]


def check_protection(ws, ours):
    p = ours.protection()
    for key, attr in PROTECTION_ATTRS:
        assert p[key] == getattr(ws.protection, attr), key
    assert p["enabled"] == p["sheet"]


def check_page(ws, ours):
    setup, ps = ours.page_setup(), ws.page_setup
    for key, attr in [("orientation", "orientation"), ("paper_size", "paperSize"), ("scale", "scale"),
                      ("fit_to_width", "fitToWidth"), ("fit_to_height", "fitToHeight"),
                      ("first_page_number", "firstPageNumber"), ("page_order", "pageOrder"),
                      ("black_and_white", "blackAndWhite"), ("draft", "draft")]:
        assert setup[key] == getattr(ps, attr), key
    pr = ws.sheet_properties.pageSetUpPr
    assert setup["fit_to_page"] == (pr.fitToPage if pr is not None else None)

    m, pm = ours.page_margins(), ws.page_margins
    assert [m[k] for k in ("left", "right", "top", "bottom", "header", "footer")] == [
        pm.left, pm.right, pm.top, pm.bottom, pm.header, pm.footer]

    o, po = ours.print_options(), ws.print_options
    assert [o[k] for k in ("horizontal_centered", "vertical_centered", "headings", "grid_lines", "grid_lines_set")] == [
        po.horizontalCentered, po.verticalCentered, po.headings, po.gridLines, po.gridLinesSet]

    hf, hfo = ours.header_footer(), ws.HeaderFooter
    assert [hf[k] for k in ("different_odd_even", "different_first", "scale_with_doc", "align_with_margins")] == [
        hfo.differentOddEven, hfo.differentFirst, hfo.scaleWithDoc, hfo.alignWithMargins]
    # openpyxl splits the texts into sections; rendered back they must be the texts we report.
    for key, item in [("odd_header", ws.oddHeader), ("odd_footer", ws.oddFooter), ("even_header", ws.evenHeader),
                      ("even_footer", ws.evenFooter), ("first_header", ws.firstHeader),
                      ("first_footer", ws.firstFooter)]:
        assert (hf[key] or "") == str(item), key


def check_filter_and_validations(ws, ours):
    af = ours.auto_filter()
    if ws.auto_filter.ref is None:
        assert af is None
    else:
        assert af["ref"] == ws.auto_filter.ref
        assert len(af["columns"]) == len(ws.auto_filter.filterColumn)
        for c, fc in zip(af["columns"], ws.auto_filter.filterColumn):
            assert (c["col_id"], c["hidden_button"], c["show_button"]) == (
                fc.colId, bool(fc.hiddenButton), fc.showButton is not False)
            assert c["values"] == ([] if fc.filters is None else list(fc.filters.filter))
            assert c["blank"] == (None if fc.filters is None else fc.filters.blank)

    dvs = ours.data_validations()
    theirs = ws.data_validations.dataValidation
    assert len(dvs) == len(theirs)
    for d, t in zip(dvs, theirs):
        assert d["sqref"] == str(t.sqref)
        assert (d["type"], d["operator"], d["error_style"]) == (t.type, t.operator, t.errorStyle)
        assert (d["allow_blank"], d["show_input_message"], d["show_error_message"], d["show_drop_down"]) == (
            bool(t.allow_blank), bool(t.showInputMessage), bool(t.showErrorMessage), bool(t.showDropDown))
        assert (d["formula1"], d["formula2"]) == (t.formula1, t.formula2)
        assert (d["prompt_title"], d["prompt"], d["error_title"], d["error"]) == (
            t.promptTitle, t.prompt, t.errorTitle, t.error)


@pytest.mark.parametrize("path", ORACLE_FILES, ids=lambda p: p.name)
def test_sheet_metadata_agrees_with_openpyxl(path):
    for i, ws, ours in sheets_of(path):
        if ws is None:  # a chartsheet carries no layout records, only empty row and column lists
            assert ours.row_dimensions() == {} and ours.column_dimensions() == []
            for m in SHEET_METHODS[2:]:
                assert getattr(ours, m)() in (None, []), m
            continue
        check_layout(ws, ours)
        check_view(ws, ours)
        check_protection(ws, ours)
        check_page(ws, ours)
        check_filter_and_validations(ws, ours)
        assert ours.code_name == ws.sheet_properties.codeName
        tab = ws.sheet_properties.tabColor
        if tab is None:
            assert ours.tab_color is None
        elif tab.type == "rgb":
            assert ours.tab_color == tab.rgb
        else:
            assert ours.tab_color == f"{tab.type}:{tab.value}"


@pytest.mark.parametrize("path", ORACLE_FILES, ids=lambda p: p.name)
def test_workbook_props_agree_with_openpyxl(path):
    wb = openpyxl.load_workbook(path)
    reader = _tavro.read_excel_turbo(str(path))
    reader.load_sheet(0, features=["workbook_meta"])
    props = reader.workbook_props()
    assert list(props) == ["date1904", "code_name", "full_calc_on_load", "calc_id", "core", "app"]
    assert props["date1904"] == (wb.epoch == CALENDAR_MAC_1904)
    assert props["code_name"] == wb.code_name
    if props["calc_id"] is not None:
        assert props["calc_id"] == wb.calculation.calcId
    if props["full_calc_on_load"] is not None:
        assert props["full_calc_on_load"] == wb.calculation.fullCalcOnLoad
    core, p = props["core"], wb.properties
    for key, attr in [("title", "title"), ("creator", "creator"), ("description", "description"),
                      ("subject", "subject"), ("last_modified_by", "lastModifiedBy"), ("category", "category"),
                      ("keywords", "keywords"), ("revision", "revision"), ("version", "version")]:
        assert (core[key] or None) == getattr(p, attr), key  # openpyxl reads an empty element as None
    for key in ("created", "modified"):
        if core[key] is not None:
            ts = datetime.datetime.fromisoformat(core[key].replace("Z", "+00:00")).replace(tzinfo=None)
            assert ts == getattr(p, key), key
    assert list(props["app"]) == ["application", "app_version"]
    with zipfile.ZipFile(path) as z:
        if "docProps/app.xml" not in z.namelist():
            assert props["app"] == {"application": None, "app_version": None}


def test_fixture_values_read_as_written():
    """The settings the fixture generator wrote, as our accessors show them."""
    r = _tavro.read_excel_turbo(str(FIXTURES / "meta" / "xlsxwriter_meta.xlsx"))
    s = r.load_sheet("Layout", features=["sheet_meta", "page_setup", "validations"])
    assert s.freeze_panes() == "B3"
    assert s.sheet_view()["pane"] == {"x_split": 1.0, "y_split": 2.0, "top_left_cell": "B3",
                                      "active_pane": "bottomRight", "state": "frozen"}
    assert (s.code_name, s.tab_color) == ("LayoutCode", "FF00B050")
    assert s.protection()["sheet"] and not s.protection()["format_cells"]
    assert s.page_setup()["orientation"] == "landscape" and s.page_setup()["fit_to_page"] is True
    assert s.header_footer()["odd_header"] == "&LLeft &CTitle && more&RPage &P of &N"
    assert s.auto_filter()["columns"][1] == {"col_id": 3, "hidden_button": False, "show_button": True,
                                             "values": [], "blank": True}
    assert s.data_validations()[2]["formula1"] == 'AND(E2>0,E2<"a&b")'
    split = r.load_sheet("Split", features=["sheet_meta"])
    assert split.sheet_view()["pane"]["state"] == "split"
    assert split.freeze_panes() is None  # a split pane freezes nothing


def test_key_orders():
    s = _tavro.read_excel_turbo(str(FIXTURES / "meta" / "openpyxl_meta.xlsx")).load_sheet(0, features="all")
    assert list(s.column_dimensions()[0]) == ["min", "max", "width", "hidden", "best_fit", "outline_level",
                                              "collapsed", "style"]
    assert list(s.row_dimensions()[2]) == ["height", "hidden", "outline_level", "collapsed", "style"]
    assert list(s.sheet_format()) == ["base_col_width", "default_col_width", "default_row_height", "custom_height",
                                      "zero_height", "outline_level_row", "outline_level_col"]
    assert list(s.sheet_view()) == ["show_grid_lines", "zoom_scale", "tab_selected", "top_left_cell",
                                    "workbook_view_id", "show_formulas", "show_row_col_headers", "show_zeros",
                                    "right_to_left", "pane", "freeze_panes"]
    assert list(s.protection()) == [k for k, _ in PROTECTION_ATTRS] + ["enabled"]
    assert list(s.page_setup()) == ["orientation", "paper_size", "scale", "fit_to_width", "fit_to_height",
                                    "fit_to_page", "first_page_number", "page_order", "black_and_white", "draft"]
    assert list(s.header_footer())[:4] == ["different_odd_even", "different_first", "scale_with_doc",
                                           "align_with_margins"]
    assert list(s.data_validations()[0]) == ["type", "operator", "allow_blank", "show_input_message",
                                             "show_error_message", "show_drop_down", "error_style", "sqref",
                                             "formula1", "formula2", "prompt_title", "prompt", "error_title",
                                             "error"]
    assert list(s.auto_filter()) == ["ref", "columns"]


PAGE_METHODS = ["page_setup", "page_margins", "print_options", "header_footer"]
META_METHODS = ["row_dimensions", "column_dimensions", "sheet_format", "sheet_view", "protection"]


@pytest.mark.parametrize("features, meta_present, page_present", [
    ("values", False, False),
    (["sheet_meta"], True, False),
    (["page_setup"], False, True),
    (["sheet_meta", "page_setup"], True, True),
])
def test_accessors_follow_the_requested_features(features, meta_present, page_present):
    r = _tavro.read_excel_turbo(str(FIXTURES / "meta" / "openpyxl_meta.xlsx"))
    s = r.load_sheet(0, features=features)
    for m in META_METHODS:
        assert (getattr(s, m)() is not None) == meta_present, m
    for m in PAGE_METHODS:
        assert (getattr(s, m)() is not None) == page_present, m
    assert (s.auto_filter() is not None) == meta_present
    assert (s.code_name is not None) == meta_present
    assert (s.tab_color is not None) == meta_present
    assert (s.freeze_panes() is not None) == meta_present
    assert s.data_validations() is None


def package_with_sheet(sheet_xml, extra=None):
    """A one-sheet package whose worksheet part is exactly `sheet_xml`."""
    base = xlsx_build.package([("S", '<row r="1"><c r="A1" t="inlineStr"><is><t>h</t></is></c></row>')])
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(base)) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item)
            if item.filename == "xl/worksheets/sheet1.xml":
                data = sheet_xml.encode()
            zout.writestr(item, data)
        for name, data in (extra or {}).items():
            zout.writestr(name, data)
    return out.getvalue()


def write(tmp_path, data, name="t.xlsx"):
    p = tmp_path / name
    p.write_bytes(data)
    return str(p)


def test_sheet_without_any_metadata_gets_the_defaults(tmp_path):
    xml = f'<worksheet {xlsx_build.NS}><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>'
    s = _tavro.read_excel_turbo(write(tmp_path, package_with_sheet(xml))).load_sheet(0, features="all")
    assert s.row_dimensions() == {} and s.column_dimensions() == []
    assert s.sheet_format() == {"base_col_width": 8, "default_col_width": None, "default_row_height": 15.0,
                                "custom_height": None, "zero_height": None, "outline_level_row": None,
                                "outline_level_col": None}
    view = s.sheet_view()
    assert view["workbook_view_id"] == 0 and view["pane"] is None and view["freeze_panes"] is None
    assert all(v is None for k, v in view.items() if k not in ("workbook_view_id",))
    prot = s.protection()
    assert prot["sheet"] is False and prot["enabled"] is False and prot["format_cells"] is True
    assert s.page_margins() == {"left": 0.75, "right": 0.75, "top": 1.0, "bottom": 1.0, "header": 0.5,
                                "footer": 0.5}
    assert all(v is None for v in s.page_setup().values())
    assert all(v is None for v in s.print_options().values())
    assert all(v is None for v in s.header_footer().values())
    assert s.auto_filter() is None and s.data_validations() == []
    assert s.code_name is None and s.tab_color is None


def test_hand_written_sheet(tmp_path):
    xml = (f'<worksheet {xlsx_build.NS}><sheetPr codeName="Code&amp;1"><tabColor indexed="10"/></sheetPr>'
           '<sheetViews><sheetView workbookViewId="0" topLeftCell="C7"><pane state="frozenSplit" topLeftCell="D4" '
           'activePane="bottomLeft"/></sheetView></sheetViews>'
           '<sheetData><row r="1" ht="20" customHeight="1"><c r="A1"><v>1</v></c></row>'
           '<row r="5" hidden="1"><c r="A5"><v>2</v></c></row></sheetData>'
           '<sheetProtection\n sheet="1" spinCount="100000"/><autoFilter ref="B2"/>'
           '<customSheetViews><customSheetView guid="{0}"><pageMargins left="9" right="9" top="9" bottom="9" '
           'header="9" footer="9"/></customSheetView></customSheetViews>'
           '<pageMargins left="0.1" right="0.2" top="0.3" bottom="0.4" header="0.5" footer="0.6"/></worksheet>')
    s = _tavro.read_excel_turbo(write(tmp_path, package_with_sheet(xml))).load_sheet(0, features="all")
    assert (s.code_name, s.tab_color) == ("Code&1", "indexed:10")
    assert list(s.row_dimensions()) == [1, 5]
    assert s.sheet_view()["top_left_cell"] == "C7"
    assert s.freeze_panes() == "D4"
    assert s.sheet_view()["pane"]["active_pane"] == "bottomLeft"
    # A line break after the element name still marks the sheet as protected.
    assert s.protection()["sheet"] is True and s.protection()["spin_count"] == 100000
    assert s.auto_filter() == {"ref": "B2", "columns": []}
    # A saved custom view's margins are not the sheet's own.
    assert s.page_margins() == {"left": 0.1, "right": 0.2, "top": 0.3, "bottom": 0.4, "header": 0.5,
                                "footer": 0.6}


def test_workbook_props_cache(tmp_path):
    r = _tavro.read_excel_turbo(str(FIXTURES / "meta" / "openpyxl_meta.xlsx"))
    assert r.workbook_props() is None
    r.load_sheet(0, features=["sheet_meta"])
    assert r.workbook_props() is None
    r.load_sheet(0, features=["workbook_meta"])
    first = r.workbook_props()
    assert first["core"]["title"] == "openpyxl meta" and first["date1904"] is True
    r.load_sheet(1)  # a load without workbook_meta keeps the last result
    assert r.workbook_props() == first
    assert r.workbook_props() is not r.workbook_props()  # fresh objects every call
    # A package without document properties parts still loads, with every text absent.
    bare = _tavro.read_excel_turbo(write(tmp_path, xlsx_build.package([("S", "")])))
    bare.load_sheet(0, features=["workbook_meta"])
    props = bare.workbook_props()
    assert all(v is None for v in props["core"].values())
    assert props["app"] == {"application": None, "app_version": None}


def test_signatures_and_docstrings():
    for name in SHEET_METHODS:
        assert getattr(_tavro._TurboSheet, name).__text_signature__ == "($self)", name
    assert "1-based keys" in _tavro._TurboSheet.row_dimensions.__doc__
    assert _tavro._TurboReader.workbook_props.__text_signature__ == "($self)"
    assert "workbook_meta" in _tavro._TurboReader.workbook_props.__doc__
    with pytest.raises(TypeError):
        _tavro._TurboSheet.protection(object())
