"""Every accessor of the fast reader's sheet and reader classes, for tests that call them all."""

SHEET_ACCESSORS = [
    "to_arrow", "cell_errors", "formulas", "tables", "merges", "hyperlinks", "comments", "comment_authors",
    "threaded_comments", "pivots", "charts", "images", "style_table", "named_styles", "style_indices",
    "conditional_formatting", "row_dimensions", "column_dimensions", "sheet_format", "sheet_view",
    "freeze_panes", "protection", "page_setup", "page_margins", "print_options", "header_footer",
    "auto_filter", "data_validations",
]
SHEET_PROPERTIES = ["name", "nrows", "ncols", "column_names", "sheet_kind", "sheet_state", "code_name",
                    "tab_color", "legacy_is_mirror"]
READER_ACCESSORS = ["defined_names", "tables", "persons", "vba_project", "workbook_props"]
