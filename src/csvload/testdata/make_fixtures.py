#!/usr/bin/env python3
"""Writes the binary import fixtures of this folder: dBASE III and FoxPro tables with their
memo files (bare and zipped) and two hand-written XLSX workbooks in the styles of different
producers. The text fixtures (CSV, vCard) are kept as they are. Run from this folder; the
output is committed, so the tests never need this script."""
import struct, zipfile, io

def dbf(version, fields, records, driver=0x03):
    """fields: (name, type, length, decimals); records: list of (deleted, [bytes per field])."""
    header_len = 32 + 32 * len(fields) + 1
    record_len = 1 + sum(f[2] for f in fields)
    out = bytearray()
    out += struct.pack('<B3BIHH', version, 124, 1, 1, len(records), header_len, record_len)
    out += bytes(17) + bytes([driver]) + bytes(2)
    for name, typ, length, dec in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode()
        d[11] = ord(typ)
        if typ == 'C':
            struct.pack_into('<H', d, 16, length)
        else:
            d[16] = length
            d[17] = dec
        out += d
    out += b'\r'
    for deleted, vals in records:
        out += b'*' if deleted else b' '
        for (name, typ, length, dec), v in zip(fields, vals):
            assert len(v) == length, (name, v)
            out += v
    out += b'\x1a'
    return bytes(out)

def pad(s, n, right=False):
    b = s if isinstance(s, bytes) else s.encode('cp1252')
    return b.rjust(n) if right else b.ljust(n)

# dBASE III with a .dbt memo file (512-byte blocks, text ended by 0x1A).
dbt = bytearray(512)
struct.pack_into('<I', dbt, 0, 3)
memos = [b'Called twice,\r\nprefers e-mail', 'Pays in cash, caf\xe9 owner'.encode('cp1252')]
blocks = []
for m in memos:
    blocks.append(len(dbt) // 512)
    blk = m + b'\x1a\x1a'
    blk += bytes((-len(blk)) % 512)
    dbt += blk
fields3 = [('ID', 'N', 5, 0), ('NAME', 'C', 20, 0), ('JOINED', 'D', 8, 0),
           ('UNIT_PRICE', 'N', 8, 2), ('ACTIVE', 'L', 1, 0), ('NOTES', 'M', 10, 0)]
recs3 = [
    (False, [pad('1', 5, True), pad('Ann \xc9mile', 20), b'20240229', pad('-12.50', 8, True), b'T',
             pad(str(blocks[0]), 10, True)]),
    (True, [pad('2', 5, True), pad('Gone', 20), b'20230101', pad('1.00', 8, True), b'F',
            pad(str(blocks[1]), 10, True)]),
    (False, [pad('3', 5, True), pad('Bob', 20), b'20230229', pad('*****', 8), b'?',
             pad(str(blocks[1]), 10, True)]),
    (False, [pad('4', 5, True), pad('Cy', 20), b'        ', pad('7.25', 8, True), b' ', b' ' * 10]),
]
open('customers3.dbf', 'wb').write(dbf(0x83, fields3, recs3, driver=0x03))
open('customers3.dbt', 'wb').write(bytes(dbt))

# Visual FoxPro with an .fpt memo (big-endian block headers), integers, doubles, currency,
# date-times, and Cyrillic text under driver 0xC9.
block_size = 64
fpt = bytearray(512)
struct.pack_into('>I', fpt, 0, 0)
struct.pack_into('>H', fpt, 6, block_size)
fmemos = ['Привет, мир'.encode('cp1251'), b'Line one\r\nLine two']
fblocks = []
for m in fmemos:
    fblocks.append(len(fpt) // block_size)
    blk = struct.pack('>II', 1, len(m)) + m
    blk += bytes((-len(blk)) % block_size)
    fpt += blk
fieldsv = [('CODE', 'C', 6, 0), ('QTY', 'I', 4, 0), ('WEIGHT', 'B', 8, 0), ('PRICE', 'Y', 8, 0),
           ('STAMP', 'T', 8, 0), ('MEMO', 'M', 4, 0), ('_NULLFLAGS', '0', 1, 0)]
recsv = [
    (False, [pad(b'A-1', 6), struct.pack('<i', -42), struct.pack('<d', 2.5), struct.pack('<q', 125000),
             struct.pack('<ii', 2440588, 43200000), struct.pack('<I', fblocks[0]), b'\x00']),
    (False, [pad('Ж-2'.encode('cp1251'), 6), struct.pack('<i', 7), struct.pack('<d', 0.1),
             struct.pack('<q', -50000), struct.pack('<ii', 0, 0), struct.pack('<I', fblocks[1]), b'\x00']),
]
open('stock.dbf', 'wb').write(dbf(0x30, fieldsv, recsv, driver=0xC9))
open('stock.fpt', 'wb').write(bytes(fpt))

with zipfile.ZipFile('customers3.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('CUSTOMERS3.DBF', open('customers3.dbf', 'rb').read())
    z.writestr('customers3.DBT', bytes(dbt))
    z.writestr('__MACOSX/._CUSTOMERS3.DBF', b'junk')
with zipfile.ZipFile('stock.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('data/stock.dbf', open('stock.dbf', 'rb').read())
    z.writestr('data/other.fpt', bytes(fpt))

# XLSX in the manner of a desktop spreadsheet: shared strings (one with rich runs and a
# phonetic run), styles with the built-in short date, a custom day/month/year code, a time
# only code, the built-in currency id 7, the 1900 date system, one sheet with data and one
# empty sheet.
CT = '''<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>'''
ROOT_RELS = '''<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'''
def workbook(sheets, date1904=False, prefix=''):
    p = prefix + ':' if prefix else ''
    ns = f'xmlns{":" + prefix if prefix else ""}="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    pr = f'<{p}workbookPr date1904="1"/>' if date1904 else f'<{p}workbookPr/>'
    items = ''.join(f'<{p}sheet name="{n}" sheetId="{i+1}" r:id="rId{i+1}"/>' for i, n in enumerate(sheets))
    return f'<?xml version="1.0" encoding="UTF-8"?><{p}workbook {ns} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">{pr}<{p}sheets>{items}</{p}sheets></{p}workbook>'
def wb_rels(n, shared=True):
    rels = ''.join(f'<Relationship Id="rId{i+1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{i+1}.xml"/>' for i in range(n))
    rels += f'<Relationship Id="rId{n+1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
    if shared:
        rels += f'<Relationship Id="rId{n+2}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>'
STYLES = '''<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yyyy;@"/><numFmt numFmtId="165" formatCode="[h]:mm"/></numFmts>
<cellXfs count="6"><xf numFmtId="0" fontId="0"/><xf numFmtId="14" fontId="0" applyNumberFormat="1"/><xf numFmtId="164" fontId="0" applyNumberFormat="1"/><xf numFmtId="7" fontId="0" applyNumberFormat="1"><alignment horizontal="right"/></xf><xf numFmtId="165" fontId="0"/><xf numFmtId="2" fontId="0"/></cellXfs></styleSheet>'''
SHARED = '''<?xml version="1.0" encoding="UTF-8"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="8" uniqueCount="8"><si><t>Name</t></si><si><t>Joined</t></si><si><t>Paid</t></si><si><t>Fee</t></si><si><t>Shift</t></si><si><r><t>Zo</t></r><r><rPr><b/></rPr><t xml:space="preserve">ë Ng</t></r><rPh sb="0" eb="1"><t>ゾエ</t></rPh></si><si><t xml:space="preserve">  Ann, Jr.  </t></si><si><t>Qty</t></si></sst>'''
SHEET1 = '''<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:F4"/><sheetData>
<row r="1" spans="1:6"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c><c r="E1" t="s"><v>4</v></c><c r="F1" t="s"><v>7</v></c></row>
<row r="2" spans="1:6"><c r="A2" t="s"><v>5</v></c><c r="B2" s="1"><v>45356</v></c><c r="C2" s="2"><v>45356.604166666664</v></c><c r="D2" s="3"><v>1234.5</v></c><c r="E2" s="4"><v>0.375</v></c><c r="F2" s="5"><v>3</v></c></row>
<row r="3" spans="1:6"><c r="A3" t="s"><v>6</v></c><c r="B3" s="1"><v>45357.999997</v></c><c r="C3" s="2" t="str"><f>TEXT(B3,"dd/mm/yyyy")</f><v>05/03/2024</v></c><c r="D3" s="3"><v>-12</v></c><c r="F3" t="b"><v>1</v></c></row>
<row r="5" spans="1:6"><c r="A5" t="e"><v>#N/A</v></c><c r="D5" s="3"><v>0</v></c></row>
</sheetData></worksheet>'''
EMPTY = '''<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" s="1"/></row></sheetData></worksheet>'''
with zipfile.ZipFile('desktop.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', CT)
    z.writestr('_rels/.rels', ROOT_RELS)
    z.writestr('xl/workbook.xml', workbook(['Members', 'Notes']))
    z.writestr('xl/_rels/workbook.xml.rels', wb_rels(2))
    z.writestr('xl/styles.xml', STYLES)
    z.writestr('xl/sharedStrings.xml', SHARED)
    z.writestr('xl/worksheets/sheet1.xml', SHEET1)
    z.writestr('xl/worksheets/sheet2.xml', EMPTY)

# XLSX in the manner of a streaming writer: a namespace prefix, inline strings, no cell or
# row references, the 1904 date system, no shared strings part, and a sparse sheet whose
# rows skip numbers.
STREAM_STYLES = '''<?xml version="1.0"?><x:styleSheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:cellXfs><x:xf numFmtId="0"/><x:xf numFmtId="14"/></x:cellXfs></x:styleSheet>'''
STREAM_SHEET = '''<?xml version="1.0"?><x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>
<x:row><x:c t="inlineStr"><x:is><x:t>Item</x:t></x:is></x:c><x:c t="inlineStr"><x:is><x:t>Due</x:t></x:is></x:c><x:c t="inlineStr"><x:is><x:t>Count</x:t></x:is></x:c></x:row>
<x:row><x:c t="inlineStr"><x:is><x:t>Bolts</x:t></x:is></x:c><x:c s="1"><x:v>0</x:v></x:c><x:c><x:v>12</x:v></x:c></x:row>
<x:row r="5"><x:c r="A5" t="inlineStr"><x:is><x:t>Nuts</x:t></x:is></x:c><x:c r="C5"><x:v>0.1</x:v></x:c></x:row>
<x:row r="6"><x:c r="A6" t="inlineStr"><x:is><x:t>Washers</x:t></x:is></x:c><x:c r="B6" s="1"><x:v>43890</x:v></x:c><x:c r="E6"><x:v>1</x:v></x:c></x:row>
</x:sheetData></x:worksheet>'''
with zipfile.ZipFile('streamed.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', CT)
    z.writestr('_rels/.rels', ROOT_RELS)
    z.writestr('xl/workbook.xml', workbook(['Stock'], date1904=True, prefix='x'))
    z.writestr('xl/_rels/workbook.xml.rels', wb_rels(1, shared=False))
    z.writestr('xl/styles.xml', STREAM_STYLES)
    z.writestr('xl/worksheets/sheet1.xml', STREAM_SHEET)

# Three sheets with data: refused with their names.
with zipfile.ZipFile('three_sheets.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', CT)
    z.writestr('_rels/.rels', ROOT_RELS)
    z.writestr('xl/workbook.xml', workbook(['Jan', 'Feb', 'Mar']))
    z.writestr('xl/_rels/workbook.xml.rels', wb_rels(3, shared=False))
    z.writestr('xl/styles.xml', STREAM_STYLES)
    for i in range(3):
        z.writestr(f'xl/worksheets/sheet{i+1}.xml', STREAM_SHEET.replace('x:', '').replace('xmlns:x', 'xmlns'))
