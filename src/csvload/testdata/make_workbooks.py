#!/usr/bin/env python3
"""Writes the workbooks of this folder that a spreadsheet program saved: each sheet is
written here as a flat OpenDocument file (.fods), which LibreOffice then opens and saves
as XLSX (and ODS), computing its formulas as it does so. Needs LibreOffice Calc
(soffice); run from this folder. The output is committed, so the tests never need this
script or LibreOffice."""
import csv, io, os, re, subprocess, tempfile
from xml.sax.saxutils import escape


def cell(v):
    if v == "":
        return '<table:table-cell/>'
    if v.startswith("="):
        f = re.sub(r"([A-Z]+[0-9]+):([A-Z]+[0-9]+)", r"[.\1:.\2]", v)
        return f'<table:table-cell table:formula="of:{escape(f)}" office:value-type="float"/>'
    try:
        float(v)
        return (f'<table:table-cell office:value-type="float" office:value="{v}">'
                f'<text:p>{v}</text:p></table:table-cell>')
    except ValueError:
        return (f'<table:table-cell office:value-type="string"><text:p>{escape(v)}'
                f'</text:p></table:table-cell>')


def fods(text, sheet):
    rows = "".join("<table:table-row>" + "".join(cell(c) for c in r) + "</table:table-row>"
                   for r in csv.reader(io.StringIO(text)))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" '
            'office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body>'
            f'<office:spreadsheet><table:table table:name="{escape(sheet)}">{rows}'
            '</table:table></office:spreadsheet></office:body></office:document>')


def save(name, text, sheet, kinds):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, name + ".fods")
        open(src, "w", encoding="utf-8").write(fods(text, sheet))
        for kind in kinds:
            subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/profile",
                            "--headless", "--convert-to", kind, "--outdir", ".", src],
                           check=True)


# A sales report: two title lines, an empty row, twenty records and a total row of SUM
# formulas (region_report.csv holds the same report as text).
regions, reps = ["North", "South", "East", "West"], ["Ann Lee", "Bo Ng", "Cy Ray", "Di Fox", "Ed Lam"]
report = "Sales by Region\nQuarter 1 2024\n\nRegion,Rep,Units,Amount\n"
for i in range(20):
    units = 5 + (i * 7) % 13
    report += f"{regions[i % 4]},{reps[i % 5]},{units},{units * round(99.5 + i * 3.25, 2):.2f}\n"
save("region_report", report + "Total,,=SUM(C5:C24),=SUM(D5:D24)\n", "Report", ["xlsx", "ods"])

# Customers with Japanese headers.
save("customers_ja", """顧客番号,氏名,メールアドレス,都市,登録日
K-001,山田 太郎,taro@example.jp,東京,2024-01-15
K-002,佐藤 花子,hanako@example.jp,大阪,2024-02-03
K-003,鈴木 一郎,ichiro@example.jp,東京,2024-02-20
K-004,高橋 美咲,misaki@example.jp,名古屋,2024-03-08
""", "顧客", ["xlsx"])

# Customers whose numbers the orders of the import tests name.
save("customers", """Customer No,Customer Name,Contact,Email,City
C-00,José Álvarez S.L.,José Álvarez,jose@alvarez.test,Sevilla
C-01,Bäckerei Vogel,Anna Vogel,anna@vogel.test,Graz
C-02,Lund & Co,Per Lund,per@lund.test,Oslo
C-03,Ngozi Okafor Ltd,Ngozi Okafor,ngozi@okafor.test,Lagos
""", "Customers", ["xlsx"])
