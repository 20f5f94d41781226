"""Feature inventories: part-name sets, slicers and timelines, Power Query, signatures and external
links, over packages built here with zipfile (no writer makes these parts) and over packages our
writer makes. Expected name sets are computed from zipfile's own listing."""
import io
import pathlib
import struct
import zipfile

import pytest

import tavro._tavro as m

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
X15 = "http://schemas.microsoft.com/office/spreadsheetml/2010/11/main"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED):
    """entries: list of (name, text or bytes), written in that archive order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def write(tmp_path, data, name="book.xlsx"):
    p = tmp_path / name
    p.write_bytes(data)
    return str(p)


def workbook_entries(sheets):
    """sheets: list of (sheet name, part path under xl/) in workbook order."""
    elems = "".join(f'<sheet name="{n}" sheetId="{i}" r:id="rId{i}"/>' for i, (n, _) in enumerate(sheets, 1))
    rels = "".join(f'<Relationship Id="rId{i}" Type="{DOC_REL}/worksheet" Target="{t}"/>'
                   for i, (_, t) in enumerate(sheets, 1))
    return [
        ("xl/workbook.xml", f'<workbook xmlns="{NS}" xmlns:r="{DOC_REL}"><sheets>{elems}</sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG_REL}">{rels}</Relationships>'),
    ]


# ---------------------------------------------------------------------------------------------
# Part-name sets

NAMES = [
    "xl/workbook.xml",
    "xl/slicers/", "xl/timelines/timeline1.xml", "xl/slicers/slicer1.xml", "xl/slicerCaches/slicerCache1.xml",
    "xl/timelineCaches/timelineCache1.xml",
    "xl/richData/rdrichvalue.xml", "xl/metadata.xml", "xl/richData/richValueRel.xml", "xl/metadata.xml",
    "XL/richData/x.xml", "xl/richdata/x.xml", "xl/richData",
    "customXml/item1.xml", "customXml/itemProps1.xml", "customXml/_rels/item1.xml.rels", "xl/connections.xml",
    "xl/connections.xml.bak", "xl/queryTables/queryTable1.xml", "xl/model/", "xl/model/item.data", "xl/modelX.xml",
    "_xmlsignatures/origin.sigs", "_xmlsignatures/_rels/origin.sigs.rels", "_xmlsignatures/sig1.xml",
    "x/_xmlsignatures/sig2.xml", "_XMLSignatures/sig3.xml",
    "xl/embeddings/oleObject1.bin", "xl/ctrlProps/ctrlProp1.xml", "xl/activeX/activeX1.xml",
    "xl/activeX/_rels/activeX1.xml.rels",
    "xl/externalLinks/externalLink2.xml", "xl/externalLinks/_rels/externalLink1.xml.rels",
    "xl/externalLinks/externalLink1.xml",
]


def expected_sets(names):
    def pre(*prefixes):
        return [n for n in names if n.startswith(prefixes)]
    rich = sorted(set(pre("xl/richData/")) | ({"xl/metadata.xml"} & set(names)))
    rich = sorted(pre("xl/richData/") + (["xl/metadata.xml"] if "xl/metadata.xml" in names else []))
    return {
        "slicers": pre("xl/slicers/", "xl/slicerCaches/", "xl/timelines/", "xl/timelineCaches/"),
        "rich_data": rich,
        "power_query": [n for n in names if n.startswith(("customXml/", "xl/queryTables/", "xl/model/"))
                        or n == "xl/connections.xml"],
        "signatures": pre("_xmlsignatures/"),
        "controls": sorted(pre("xl/ctrlProps/", "xl/activeX/", "xl/embeddings/")),
        "external_links": sorted(pre("xl/externalLinks/")),
    }


def name_set_package(tmp_path):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns about the repeated name, which is the point
        data = zip_bytes([(n, "<x/>") for n in NAMES])
    return write(tmp_path, data)


def test_feature_parts_equal_namelist_filters(tmp_path):
    path = name_set_package(tmp_path)
    names = zipfile.ZipFile(path).namelist()
    expected = expected_sets(names)
    got = m.feature_parts(path)
    assert list(got) == ["slicers", "rich_data", "power_query", "signatures", "controls", "external_links"]
    assert got == expected
    # The repeated metadata part is listed once and sorts ahead of the rich-data folder.
    assert got["rich_data"] == ["xl/metadata.xml", "xl/richData/rdrichvalue.xml", "xl/richData/richValueRel.xml"]
    assert m.rich_data_parts(path) == got["rich_data"]
    assert m.control_parts(path=path) == got["controls"]


def test_feature_parts_on_our_writers_package(tmp_path):
    data = m.write_excel_turbo_bytes([{"name": "R&D", "data": [[1, 2]]}],
                                     external_links=["C:\\a&b\\book [x].xlsx", {"target": "other.xlsx"}])
    path = write(tmp_path, data)
    names = zipfile.ZipFile(path).namelist()
    got = m.feature_parts(path)
    assert got == expected_sets(names)
    assert len(got["external_links"]) == 4
    assert not m.is_signed_workbook(path) and m.signature_info(path) == []
    assert m.slicer_inventory(path) == {"slicers": [], "timelines": [], "slicer_caches": [],
                                        "timeline_cache_names": [], "sheet_slicer_refs": []}
    books = m.external_links(path)
    assert [(b["index"], b["target"], b["sheet_names"]) for b in books] == [
        (1, "C:\\a&b\\book [x].xlsx", ["Sheet1"]), (2, "other.xlsx", ["Sheet1"])]


@pytest.mark.parametrize("fn", ["feature_parts", "rich_data_parts", "control_parts", "slicer_inventory",
                                "power_query_inventory", "is_signed_workbook", "signature_info", "external_links",
                                "read_threaded_comments"])
def test_path_errors(tmp_path, fn):
    f = getattr(m, fn)
    with pytest.raises(m.ArrowError, match="^tavro error: io error: "):
        f(str(tmp_path / "missing.xlsx"))
    with pytest.raises(m.ArrowError, match="^tavro error: format error: "):
        f(write(tmp_path, b"0123456789"))
    with pytest.raises(TypeError, match="path"):
        f(tmp_path / "missing.xlsx")
    with pytest.raises(TypeError):
        f()


# ---------------------------------------------------------------------------------------------
# Slicers and timelines

def slicer_package(slicer_xml, extra=()):
    return zip_bytes(slicer_entries(slicer_xml, extra))


def slicer_entries(slicer_xml, extra=()):
    sheet1 = (f'<worksheet xmlns="{NS}" xmlns:r="{DOC_REL}"><sheetData/><extLst>'
              f'<ext uri="{{A8765BA9-456A-4dab-B4F3-ACF838C121DE}}" xmlns:x14="{X14}">'
              '<x14:slicerList><x14:slicer r:id="rId3"/><x14:slicer r:id="rId&amp;4"/></x14:slicerList>'
              '</ext></extLst></worksheet>')
    sheet1_rels = (f'<Relationships xmlns="{PKG_REL}">'
                   f'<Relationship Id="rId3" Type="{DOC_REL}/slicerCache" Target="../slicerCaches/x.xml"/>'
                   f'<Relationship Id="rId4" Type="http://schemas.microsoft.com/office/2007/relationships/slicer" '
                   'Target="../slicers/slicer1.xml"/></Relationships>')
    plain = f'<worksheet xmlns="{NS}"><sheetData/><slicerList><slicer r:id="rIdX"/></slicerList></worksheet>'
    # The workbook lists "Data" (part sheet2.xml) first: sheets are named through the workbook.
    return workbook_entries([("Data", "worksheets/sheet2.xml"), ("R&amp;D", "worksheets/sheet1.xml"),
                             ("NoRels", "worksheets/sheet3.xml")]) + [
        ("xl/worksheets/sheet1.xml", sheet1),
        ("xl/worksheets/_rels/sheet1.xml.rels", sheet1_rels),
        ("xl/worksheets/sheet2.xml", plain),
        ("xl/worksheets/_rels/sheet2.xml.rels", f'<Relationships xmlns="{PKG_REL}"/>'),
        ("xl/worksheets/sheet3.xml", plain),
        ("xl/timelines/timeline1.xml",
         f'<timelines xmlns="{X15}"><timeline name="T1" cache="TC1" caption="When"/>'
         '<timeline name="T2" cache="TC1"/></timelines>'),
        ("xl/slicers/slicer1.xml", slicer_xml),
        ("xl/slicerCaches/slicerCache1.xml",
         f'<?xml version="1.0"?><!-- a <slicerCacheDefinition name="fake"> in a comment -->'
         f'<slicerCacheDefinition xmlns="{X14}" name="Slicer_Region1" sourceName="Region">'
         '<pivotTables><pivotTable tabId="1" name="PivotTable1"/><pivotTable tabId="2"/></pivotTables>'
         '</slicerCacheDefinition>'),
        ("xl/timelineCaches/timelineCache1.xml", f'<timelineCacheDefinition xmlns="{X15}" name="TC1"/>'),
        ("xl/timelineCaches/timelineCache2.xml", f'<timelineCacheDefinition xmlns="{X15}"/>'),
        *extra,
    ]


SLICERS_XML = (
    f'<slicers xmlns="{X14}" xmlns:x="{NS}">'
    '<slicer name="Slicer_Region" cache="Slicer_Region1" caption="Region" rowHeight="241300"/>'
    '<slicer name="A&amp;B" cache="c" columnCount="2"/>'
    "<slicer\tname='plus'\n cache = 'c' columnCount=\"+2\"/>"
    '<slicer name="neg" cache="c" columnCount="-2"/><slicer name="word" cache="c" columnCount="two"/>'
    '<slicer name="empty" cache="c" columnCount=""/><slicer name="big" cache="c" columnCount="4294967296"/>'
    '<x14:slicer xmlns:x14="' + X14 + '" name="prefixed" cache="c"/>'
    '</slicers>')


def test_slicer_inventory(tmp_path):
    inv = m.slicer_inventory(write(tmp_path, slicer_package(SLICERS_XML)))
    assert list(inv) == ["slicers", "timelines", "slicer_caches", "timeline_cache_names", "sheet_slicer_refs"]
    assert inv["slicers"] == [
        {"name": "Slicer_Region", "cache": "Slicer_Region1", "caption": "Region", "column_count": None},
        {"name": "A&B", "cache": "c", "caption": None, "column_count": 2},
        {"name": "plus", "cache": "c", "caption": None, "column_count": 2},
        *({"name": n, "cache": "c", "caption": None, "column_count": None} for n in ["neg", "word", "empty", "big"]),
        {"name": "prefixed", "cache": "c", "caption": None, "column_count": None},
    ]
    assert inv["timelines"] == [{"name": "T1", "cache": "TC1", "caption": "When"},
                                {"name": "T2", "cache": "TC1", "caption": None}]
    assert inv["slicer_caches"] == [{"name": "Slicer_Region1", "source_name": "Region",
                                     "pivot_tables": ["PivotTable1"]}]
    assert inv["timeline_cache_names"] == ["TC1"]
    # Only the sheet whose relationships declare a slicer is read; it is named by its workbook name.
    assert inv["sheet_slicer_refs"] == [{"sheet": "R&D", "r_id": "rId3"}, {"sheet": "R&D", "r_id": "rId&4"}]


@pytest.mark.parametrize("part, message", [
    ("xl/slicers/slicer1.xml", "slicer missing name attribute"),
    ("xl/slicers/slicer1.xml", "slicer missing cache attribute"),
    ("xl/timelines/timeline9.xml", "timeline missing name attribute"),
    ("xl/timelines/timeline9.xml", "timeline missing cache attribute"),
    ("xl/slicerCaches/slicerCache9.xml", "slicerCacheDefinition root element not found"),
    ("xl/slicerCaches/slicerCache9.xml", "slicerCacheDefinition missing name attribute"),
    ("xl/timelineCaches/timelineCache9.xml", "timelineCacheDefinition root element not found"),
])
def test_slicer_part_faults(tmp_path, part, message):
    bodies = {
        "slicer missing name attribute": f'<slicers xmlns="{X14}"><slicer cache="c"/></slicers>',
        "slicer missing cache attribute": f'<slicers xmlns="{X14}"><slicer name="n"/></slicers>',
        "timeline missing name attribute": f'<timelines xmlns="{X15}"><timeline cache="c"/></timelines>',
        "timeline missing cache attribute": f'<timelines xmlns="{X15}"><timeline name="n"/></timelines>',
        "slicerCacheDefinition root element not found": "<other/>",
        "slicerCacheDefinition missing name attribute": f'<slicerCacheDefinition xmlns="{X14}"/>',
        "timelineCacheDefinition root element not found": "<!-- <timelineCacheDefinition name='x'/> -->",
    }
    slicers = bodies[message] if part == "xl/slicers/slicer1.xml" else SLICERS_XML
    extra = [] if part == "xl/slicers/slicer1.xml" else [(part, bodies[message])]
    with pytest.raises(m.ArrowError, match=f"^tavro error: format error: {message}$"):
        m.slicer_inventory(write(tmp_path, slicer_package(slicers, extra)))


def test_slicer_refs_need_slicer_parts(tmp_path):
    # Worksheets that place slicers, in a package without any slicer-family part: nothing is read.
    data = zip_bytes([(n, d) for n, d in slicer_entries(SLICERS_XML)
                      if n.startswith(("xl/worksheets", "xl/workbook", "xl/_rels"))])
    assert m.slicer_inventory(write(tmp_path, data))["sheet_slicer_refs"] == []


# ---------------------------------------------------------------------------------------------
# Threaded comments and persons

TC_NS = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
TC_REL = "http://schemas.microsoft.com/office/2017/10/relationships/threadedComment"
PERSON_REL = "http://schemas.microsoft.com/office/2017/10/relationships/person"
FORBIDDEN = {c for c in range(0x20) if c not in (9, 10, 13)} | {0xFFFE, 0xFFFF}


def comment(cell="A1", text="Hi", author_id="P1", id="C1", created=None, parent_id=None, done=False, mentions=()):
    return {"cell": cell, "text": text, "author_id": author_id, "created": created, "id": id,
            "parent_id": parent_id, "done": done, "mentions": list(mentions)}


def person(id="P1", display_name="Ann", user_id=None, provider_id=None):
    return {"id": id, "display_name": display_name, "user_id": user_id, "provider_id": provider_id}


def written(records):
    """The write argument: absent optional values left out, as a caller would."""
    return [{k: v for k, v in r.items() if v is not None} for r in records]


def attr_safe(text):
    return "".join(ch for ch in text if ord(ch) not in FORBIDDEN)


SMP = "\U0001F600"
LONG = ("x" * 32766) + "\u00e9"
ROUND_TRIPS = {
    "plain": ([comment()], [person()]),
    "reply and resolved thread": (
        [comment(id="C1", created="2024-05-01T10:00:00.00", done=True),
         comment(cell="A1", id="C2", author_id="P2", parent_id="C1", text="Done.", created="2024-05-02T09:30:00.00")],
        [person(), person(id="P2", display_name="Bo")]),
    "mentions": ([comment(text="@Ann look", mentions=[{"person_id": "P1", "mention_id": "{M-1}", "start": 0,
                                                       "length": 4},
                                                      {"person_id": "P2", "mention_id": "{M-2}", "start": 5,
                                                       "length": 4294967295}])],
                 [person(), person(id="P2", display_name="Bo")]),
    "provider ids": ([comment()], [person(user_id="ann@example.com", provider_id="AD"),
                                   person(id="P2", display_name="Bo", provider_id="None"),
                                   person(id="P3", display_name="Cy", user_id="S::cy")]),
    "markup and quotes": ([comment(cell="B2", text="a < b & \"c\" > 'd' &amp; ]]>", id='C"1&<')],
                          [person(display_name="R&D <\"team\"> 'x'", id="P&1")]),
    "white space": ([comment(text="tab\there\r\nCRLF\rCR\nLF  two  spaces ")],
                    [person(display_name="\ttab\nline\rcr ")]),
    "control characters": ([comment(text="bell\x07nul\x00esc\x1b\ufffe\uffff end", cell="A\x01B")],
                           [person(display_name="R\x02D\x1f", id="P\x0b1")]),
    "workbook escapes as text": ([comment(text="_x0041_ _x005F_ _X0041_ _x00e9_")], [person(display_name="_x0041_")]),
    "unicode": ([comment(text=f"caf\u00e9 {SMP} \u4e2d\u6587", id=SMP)], [person(display_name=f"J\u00fcrgen {SMP}")]),
    "32767 characters": ([comment(text=LONG)], [person()]),
    "empty texts": ([comment(cell="", text="", author_id="", id="")], [person(id="", display_name="")]),
    "no comments": ([], []),
}


def package_with_threads(tc_xml, persons_xml, tc_part="xl/threadedComments/threadedComment1.xml"):
    """Our writer's package with a threaded-comments part on its first sheet and a persons part."""
    base = zipfile.ZipFile(io.BytesIO(m.write_excel_turbo_bytes([{"name": "Notes & more", "data": [[1]]}])))
    entries = []
    for n in base.namelist():
        data = base.read(n)
        if n == "[Content_Types].xml":
            data = data.replace(b"</Types>", (
                f'<Override PartName="/{tc_part}" '
                'ContentType="application/vnd.ms-excel.threadedcomments+xml"/>'
                '<Override PartName="/xl/persons/person.xml" ContentType="application/vnd.ms-excel.person+xml"/>'
                "</Types>").encode())
        if n == "xl/_rels/workbook.xml.rels":
            data = data.replace(b"</Relationships>", (
                f'<Relationship Id="rIdP" Type="{PERSON_REL}" Target="persons/person.xml"/>'
                "</Relationships>").encode())
        entries.append((n, data))
    entries.append(("xl/worksheets/_rels/sheet1.xml.rels",
                    f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId9" Type="{TC_REL}" '
                    f'Target="../{tc_part[3:]}"/></Relationships>'))
    entries += [(tc_part, tc_xml), ("xl/persons/person.xml", persons_xml)]
    return zip_bytes(entries)


def xstring_decode(text):
    import re
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda mm: chr(int(mm.group(1), 16)), text)


@pytest.mark.parametrize("case", list(ROUND_TRIPS))
def test_threaded_comments_round_trip(tmp_path, case):
    import xml.etree.ElementTree as ET
    import openpyxl

    comments, persons = ROUND_TRIPS[case]
    out = m.write_threaded_comments(written(comments), written(persons))
    assert list(out) == ["threaded_comments_xml", "persons_xml"]
    assert out == m.write_threaded_comments(written(comments), written(persons))  # deterministic

    # An XML parser reads the parts as we meant them: texts through the workbook escape,
    # attribute values with the characters XML cannot hold left out.
    tc_root = ET.fromstring(out["threaded_comments_xml"])
    assert tc_root.tag == f"{{{TC_NS}}}ThreadedComments"
    parsed = [(e.get("ref"), e.get("personId"), e.get("id"), e.get("parentId"), e.get("dT"),
               xstring_decode(e.find(f"{{{TC_NS}}}text").text or "")) for e in tc_root]
    assert parsed == [(attr_safe(c["cell"]), attr_safe(c["author_id"]), attr_safe(c["id"]),
                       c["parent_id"], c["created"], c["text"]) for c in comments]
    p_root = ET.fromstring(out["persons_xml"])
    assert [(e.get("id"), e.get("displayName"), e.get("userId"), e.get("providerId")) for e in p_root] == [
        (attr_safe(p["id"]), attr_safe(p["display_name"]), p["user_id"], p["provider_id"]) for p in persons]

    path = write(tmp_path, package_with_threads(out["threaded_comments_xml"], out["persons_xml"]))
    openpyxl.load_workbook(path).close()  # the package with our parts opens
    got = m.read_threaded_comments(path)
    expected_comments = [dict(c, cell=attr_safe(c["cell"]), author_id=attr_safe(c["author_id"]),
                              id=attr_safe(c["id"]), sheet="Notes & more") for c in comments]
    expected_persons = [dict(p, id=attr_safe(p["id"]), display_name=attr_safe(p["display_name"]))
                        for p in persons]
    assert got == {"comments": expected_comments, "persons": expected_persons}


def test_threaded_comments_empty_parts_are_root_only():
    out = m.write_threaded_comments([], [])
    decl = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    assert out["threaded_comments_xml"] == decl + f'<ThreadedComments xmlns="{TC_NS}"></ThreadedComments>'.encode()
    assert out["persons_xml"] == decl + (f'<personList xmlns="{TC_NS}" xmlns:x="{NS}"></personList>').encode()
    one = m.write_threaded_comments([{"cell": "A1", "text": "Hi", "author_id": "P1", "id": "C1",
                                      "created": "T", "parent_id": "C0"}], [])
    assert b'<threadedComment ref="A1" dT="T" personId="P1" id="C1" parentId="C0"><text>Hi</text>' \
           b"</threadedComment>" in one["threaded_comments_xml"]


@pytest.mark.parametrize("comments, persons, exc, message", [
    ((), [], ValueError, "^comments must be a list of dicts$"),
    ([], {}, ValueError, "^persons must be a list of dicts$"),
    ([["A1"]], [], ValueError, "^each threaded comment must be a dict$"),
    ([], ["P1"], ValueError, "^each person must be a dict$"),
    ([{"cell": "A1", "text": "t", "id": "C1"}], [], ValueError, "^missing required key 'author_id'$"),
    ([{"cell": 1, "text": "t", "author_id": "P", "id": "C1"}], [], ValueError, "^key 'cell' must be a string$"),
    ([{"cell": "A1", "text": "t", "author_id": "P", "id": "C1", "created": None}], [], TypeError, "created"),
    ([{"cell": "A1", "text": "t", "author_id": "P", "id": "C1", "done": 1}], [], TypeError, "done"),
    ([{"cell": "A1", "text": "t", "author_id": "P", "id": "C1", "mentions": [{"person_id": "P"}]}], [],
     ValueError, "^missing required key 'mention_id'$"),
    ([{"cell": "A1", "text": "t", "author_id": "P", "id": "C1",
       "mentions": [{"person_id": "P", "mention_id": "M", "start": -1, "length": 1}]}], [], ValueError, "start"),
    ([], [{"id": "P1"}], ValueError, "^missing required key 'display_name'$"),
    ([], [{"id": "P1", "display_name": "A", "provider_id": 3}], TypeError, "provider_id"),
])
def test_write_threaded_comments_input_errors(comments, persons, exc, message):
    with pytest.raises(exc, match=message):
        m.write_threaded_comments(comments, persons)


def test_read_threaded_comments_from_parts(tmp_path):
    # Several comment parts in archive order, prefixed elements, entities and an unreached part.
    p2 = (f'<tc:ThreadedComments xmlns:tc="{TC_NS}"><tc:threadedComment ref="B2" dT="2020" personId="P1" '
          "id='C9'/><tc:threadedComment id=\"X\"><tc:text>a &amp;lt; b &#x41;&#65; &amp; "
          "<![CDATA[<raw>]]></tc:text></tc:threadedComment></tc:ThreadedComments>")
    data = zip_bytes([
        ("xl/threadedComments/threadedComment2.xml", p2),
        ("xl/threadedComments/threadedComment1.xml", ""),
        ("xl/persons/person.xml", f'<personList xmlns="{TC_NS}"><person displayName="R&amp;D" id="P1"/>'
                                  "<person/></personList>"),
    ])
    got = m.read_threaded_comments(write(tmp_path, data))
    assert got["comments"] == [
        comment(cell="B2", text="", id="C9", created="2020") | {"sheet": None},
        comment(cell="", author_id="", id="X", text="a &lt; b AA & <raw>") | {"sheet": None},
    ]
    assert got["persons"] == [person(display_name="R&D"), person(id="", display_name="")]


@pytest.mark.parametrize("entries, message", [
    ([("xl/threadedComments/threadedComment1.xml", "<comments/>")],
     "threadedComments part: missing <ThreadedComments> root"),
    ([("xl/persons/person.xml", f'<ThreadedComments xmlns="{TC_NS}"/>')], "persons part: missing <personList> root"),
    ([("xl/threadedComments/threadedComment1.xml", "plain text")],
     "threadedComments part: missing <ThreadedComments> root"),
])
def test_read_threaded_comments_faults(tmp_path, entries, message):
    with pytest.raises(m.ArrowError, match=f"^tavro error: format error: {message}$"):
        m.read_threaded_comments(write(tmp_path, zip_bytes(entries)))


def test_read_threaded_comments_refuses_a_damaged_central_directory(tmp_path):
    data = bytearray(zip_bytes([("xl/workbook.xml", "<workbook/>"),
                                ("xl/threadedComments/threadedComment1.xml", f'<ThreadedComments xmlns="{TC_NS}"/>')]))
    cd = data.rfind(b"PK\x01\x02")  # the last central record, an intact part's
    data[cd + 3] = 0x09
    with pytest.raises(m.ArrowError, match="^tavro error: format error: corrupt central directory: "):
        m.read_threaded_comments(write(tmp_path, bytes(data)))
