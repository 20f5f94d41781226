/* The write benchmark's C peer: the workloads of bench/write_bench.py written with Debian's
 * libxlsxwriter (`scripts/setup.sh bench` installs it; write_bench.py compiles this file).
 *
 *   lxw_peer KIND ROWS OUT CONSTANT_MEMORY
 *
 * KIND is cells, report or sheets, with the rows, texts, dates and formats of the Python
 * workloads; CONSTANT_MEMORY is 0 or 1. Prints one JSON line like the Python children: the
 * wall time of the whole write (data made on the fly, as the Python peers do), the process's
 * peak RSS and the file size.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <xlsxwriter.h>

enum { SHEETS = 8 };
static const double BASE_SERIAL = 36526.0; /* 2000-01-01 */
static const char *REGIONS[] = {"north", "south", "east", "west"};

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* One sheet of the cells workload: a header row, then rows of a number, one of 50 repeated
 * texts, a unique text and a date. */
static void cells_sheet(lxw_workbook *wb, const char *name, long n, lxw_format *date_fmt) {
    static const char *HEADER[] = {"number", "category", "id", "when"};
    lxw_worksheet *ws = workbook_add_worksheet(wb, name);
    char text[32];
    for (int c = 0; c < 4; c++) worksheet_write_string(ws, 0, c, HEADER[c], NULL);
    for (long r = 0; r < n; r++) {
        lxw_row_t row = (lxw_row_t)(r + 1);
        worksheet_write_number(ws, row, 0, r * 1.5, NULL);
        snprintf(text, sizeof text, "cat%ld", r % 50);
        worksheet_write_string(ws, row, 1, text, NULL);
        snprintf(text, sizeof text, "id-%ld", r);
        worksheet_write_string(ws, row, 2, text, NULL);
        worksheet_write_number(ws, row, 3, BASE_SERIAL + (double)(r % 3650), date_fmt);
    }
}

static void report_sheet(lxw_workbook *wb, long n) {
    static const char *HEADER[] = {"region", "product", "qty", "price", "date", "total"};
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Report");
    lxw_format *header = workbook_add_format(wb);
    format_set_bold(header);
    format_set_bg_color(header, 0xDDEBF7);
    lxw_format *money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");
    lxw_format *day = workbook_add_format(wb);
    format_set_num_format(day, "yyyy-mm-dd");
    worksheet_set_column(ws, 0, 1, 14, NULL);
    worksheet_set_column(ws, 4, 4, 12, NULL);
    worksheet_freeze_panes(ws, 1, 0);
    for (int c = 0; c < 6; c++) worksheet_write_string(ws, 0, c, HEADER[c], header);
    char text[48];
    for (long r = 0; r < n; r++) {
        lxw_row_t row = (lxw_row_t)(r + 1);
        worksheet_write_string(ws, row, 0, REGIONS[r % 4], NULL);
        snprintf(text, sizeof text, "product %ld", r % 40);
        worksheet_write_string(ws, row, 1, text, NULL);
        worksheet_write_number(ws, row, 2, (double)(r % 97 + 1), NULL);
        worksheet_write_number(ws, row, 3, (double)(r % 1000) / 8 + 0.99, money);
        worksheet_write_number(ws, row, 4, BASE_SERIAL + (double)(r % 3650), day);
        snprintf(text, sizeof text, "=C%ld*D%ld", r + 2, r + 2);
        worksheet_write_formula(ws, row, 5, text, money);
    }
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s cells|report|sheets ROWS OUT CONSTANT_MEMORY\n", argv[0]);
        return 2;
    }
    const char *kind = argv[1];
    long rows = atol(argv[2]);
    const char *out = argv[3];
    lxw_workbook_options options = {.constant_memory = (uint8_t)(atoi(argv[4]) != 0)};

    double start = now();
    lxw_workbook *wb = workbook_new_opt(out, &options);
    if (!wb) {
        fprintf(stderr, "cannot create %s\n", out);
        return 1;
    }
    lxw_format *date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "mm-dd-yy");
    if (strcmp(kind, "cells") == 0) {
        cells_sheet(wb, "Data", rows, date_fmt);
    } else if (strcmp(kind, "sheets") == 0) {
        char name[16];
        for (int i = 0; i < SHEETS; i++) {
            snprintf(name, sizeof name, "Data%d", i + 1);
            cells_sheet(wb, name, rows / SHEETS, date_fmt);
        }
    } else if (strcmp(kind, "report") == 0) {
        report_sheet(wb, rows);
    } else {
        fprintf(stderr, "unknown workload %s\n", kind);
        return 2;
    }
    lxw_error err = workbook_close(wb);
    double total = now() - start;
    if (err != LXW_NO_ERROR) {
        fprintf(stderr, "workbook_close failed: %s\n", lxw_strerror(err));
        return 1;
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    struct stat st;
    stat(out, &st);
    printf("{\"total\": %.6f, \"writer\": null, \"peak_kb\": %ld, \"size\": %lld}\n", total,
           usage.ru_maxrss, (long long)st.st_size);
    return 0;
}
