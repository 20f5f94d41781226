"""Rewrites the XML parts of an xlsx package in another spelling that any XML parser reads as the
same document: other white space inside tags, other quotes, explicit end tags, a prefix bound to a
namespace that was the default, a byte-order mark or UTF-16, comments and processing instructions
between elements, CDATA text, pretty printing. The parts are parsed with xml.dom.minidom and
written back by `serialise`, which escapes what minidom's own writer leaves raw (line breaks and
tabs inside attribute values), so that no spelling changes a value."""
import dataclasses
import io
import re
import zipfile
from xml.dom import Node, minidom

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
CT_NS = "http://schemas.openxmlformats.org/package/2006/content-types"
OTHER_NS = "urn:example:not-spreadsheetml"

STANDARD_DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


@dataclasses.dataclass(frozen=True)
class Spelling:
    after_name: str = " "       # between an element name and its first attribute
    between: str = " "          # between two attributes
    eq: str = "="               # the '=' of an attribute, with any white space around it
    quote: str = '"'
    before_end: str = ""        # before '>' and '/>' of a start tag
    in_end_tag: str = ""        # between the name and '>' of an end tag
    explicit_end: bool = False  # <a></a> instead of <a/>
    prefix: str | None = None   # bind the root's default namespace to this prefix ...
    prefix_ns: frozenset = frozenset()  # ... when it is one of these namespaces
    raw_gt: bool = False        # '>' unescaped inside attribute values
    cdata: bool = False         # the text of <v>, <t> and <f> as a CDATA section
    comments: bool = False      # a comment and a processing instruction around every child element
    indent: str | None = None   # line break + this per depth between elements (element-only content)
    newline: str = "\n"
    decl: str = STANDARD_DECL   # the XML declaration (with its encoding pseudo-attribute) or ""
    encoding: str = "utf-8"     # utf-8, utf-8-sig, utf-16-le, utf-16-be (the last two get a BOM)
    foreign: bool = False       # a worksheet extension holding SpreadsheetML names of another namespace


# What a comment or a processing instruction hides, by the element it stands in: markup a
# scanner that ignores comments would take for a real cell, row or string.
_DECOYS = {
    "row": '<c r="A1"><v>-999</v></c><c r="B1" t="s"><v>0</v></c>',
    "sheetData": '<row r="1"><c r="A1"><v>-999</v></c></row>',
    "sst": "<si><t>decoy</t></si>",
    "sheets": '<sheet name="Decoy" sheetId="99" r:id="rId1"/>',
    "cellXfs": '<xf numFmtId="14"/>',
    "Relationships": '<Relationship Id="rId1" Type="x" Target="decoy.xml"/>',
    "Types": '<Override PartName="/xl/workbook.xml" ContentType="decoy"/>',
}

# The same element names in a namespace of their own: never ours, whatever their local names.
_FOREIGN_EXT = (
    '<ext uri="{00000000-0000-0000-0000-00000000D0C0}" xmlns:o="' + OTHER_NS + '">'
    '<o:sheetData><o:row r="1"><o:c r="A1"><o:v>-997</o:v></o:c></o:row></o:sheetData>'
    '<sheetData xmlns="' + OTHER_NS + '"><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'
    "</ext>")


def _escape_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


def _escape_attr(s, quote, raw_gt):
    s = s.replace("&", "&amp;").replace("<", "&lt;").replace("\t", "&#9;").replace("\n", "&#10;")
    s = s.replace("\r", "&#13;").replace(quote, "&quot;" if quote == '"' else "&apos;")
    return s if raw_gt else s.replace(">", "&gt;")


def _element_only(node):
    return any(c.nodeType == Node.ELEMENT_NODE for c in node.childNodes) and all(
        c.nodeType != Node.TEXT_NODE or not c.data.strip() for c in node.childNodes
        if c.nodeType in (Node.TEXT_NODE, Node.CDATA_SECTION_NODE))


def _decoy(parent, child):
    inner = _DECOYS.get(parent.localName, f'<{child.localName} decoy="1"/>')
    return f"<!--{inner}--><?decoy {inner}?>"


class _Writer:
    def __init__(self, sp, default_ns):
        self.sp, self.out = sp, []
        self.rename_ns = default_ns if sp.prefix and default_ns in sp.prefix_ns else None

    def name(self, node):
        if self.rename_ns and node.prefix is None and node.namespaceURI == self.rename_ns:
            return f"{self.sp.prefix}:{node.localName}"
        return node.tagName

    def element(self, node, depth):
        sp, out = self.sp, self.out
        name = self.name(node)
        attrs = [(k, v) for k, v in node.attributes.items()
                 if not (self.rename_ns and k == "xmlns" and v == self.rename_ns)]
        if self.rename_ns and depth == 0:
            attrs.insert(0, (f"xmlns:{sp.prefix}", self.rename_ns))
        out.append("<" + name)
        for i, (k, v) in enumerate(attrs):
            q = sp.quote
            out.append((sp.after_name if i == 0 else sp.between) + k + sp.eq + q + _escape_attr(v, q, sp.raw_gt) + q)
        out.append(sp.before_end)
        children = list(node.childNodes)
        foreign = sp.foreign and depth == 0 and node.localName == "worksheet"
        if not children and not foreign and not sp.explicit_end:
            out.append("/>")
            return
        out.append(">")
        if _element_only(node) or foreign:
            elems = [c for c in children if c.nodeType == Node.ELEMENT_NODE]
            for c in elems:
                self.gap(depth + 1)
                if sp.comments:
                    out.append(_decoy(node, c))
                self.element(c, depth + 1)
            if sp.comments and elems:
                out.append(_decoy(node, elems[-1]))
            if foreign:
                self.gap(depth + 1)
                out.append(self.foreign_ext(elems))
            self.gap(depth)
        else:
            text_only = all(c.nodeType in (Node.TEXT_NODE, Node.CDATA_SECTION_NODE) for c in children)
            if text_only and sp.cdata and node.localName in ("v", "t", "f"):
                text = "".join(c.data for c in children)
                if text and "\r" not in text:
                    out.append("<![CDATA[" + text.replace("]]>", "]]]]><![CDATA[>") + "]]>")
                else:
                    out.append(_escape_text(text))
            else:
                for c in children:
                    if c.nodeType == Node.ELEMENT_NODE:
                        self.element(c, depth + 1)
                    elif c.nodeType in (Node.TEXT_NODE, Node.CDATA_SECTION_NODE):
                        out.append(_escape_text(c.data))
        out.append(f"</{name}{sp.in_end_tag}>")

    def foreign_ext(self, elems):
        ext = _FOREIGN_EXT
        if self.rename_ns:
            ext = re.sub(r"<(/?)ext\b", rf"<\1{self.sp.prefix}:ext", ext)
        # extLst is the last child of a worksheet: join an existing one or add one.
        if elems and elems[-1].localName == "extLst":
            return ""
        lst = f"{self.sp.prefix}:extLst" if self.rename_ns else "extLst"
        return f"<{lst}>{ext}</{lst}>"

    def gap(self, depth):
        if self.sp.indent is not None:
            self.out.append(self.sp.newline + self.sp.indent * depth)


def serialise(xml_bytes, sp):
    """One XML part in spelling `sp`, as bytes in the spelling's encoding."""
    doc = minidom.parseString(xml_bytes)
    root = doc.documentElement
    w = _Writer(sp, root.namespaceURI if root.prefix is None else None)
    if sp.foreign and root.localName == "worksheet":
        _join_foreign_ext(root, w)
    head = sp.decl
    if sp.comments:
        head += f"<!-- decoy{sp.newline}--><?decoy part?>{sp.newline}"
    w.element(root, 0)
    text = head + "".join(w.out)
    if sp.encoding == "utf-16-le":
        return b"\xff\xfe" + text.encode("utf-16-le")
    if sp.encoding == "utf-16-be":
        return b"\xfe\xff" + text.encode("utf-16-be")
    return text.encode(sp.encoding)


def _join_foreign_ext(root, w):
    ext_lists = [c for c in root.childNodes if c.nodeType == Node.ELEMENT_NODE and c.localName == "extLst"]
    if ext_lists:
        wrapped = minidom.parseString(f'<extLst xmlns="{root.namespaceURI}">{_FOREIGN_EXT}</extLst>')
        ext_lists[-1].appendChild(root.ownerDocument.importNode(wrapped.documentElement.firstChild, True))


def is_xml_part(name):
    return name.endswith((".xml", ".rels"))


def respell_package(data, sp, parts=None):
    """The package `data` (bytes) with every XML part (or those whose name matches the regular
    expression `parts`) rewritten in spelling `sp`; other entries are copied unchanged, in order."""
    src = zipfile.ZipFile(io.BytesIO(data))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as out:
        for info in src.infolist():
            body = src.read(info)
            if is_xml_part(info.filename) and (parts is None or re.search(parts, info.filename)):
                body = serialise(body, sp)
            out.writestr(info.filename, body)
    return buf.getvalue()
