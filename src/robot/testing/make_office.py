#!/usr/bin/python3
"""Writes an office document with openpyxl or odfpy:

  make_office.py xlsx OUT TITLE WORD SECOND_SHEET_WORD KEYWORD   (also .xlsm)
  make_office.py ods  OUT TITLE WORD KEYWORD
  make_office.py odp  OUT TITLE SLIDE_WORD NOTES_WORD KEYWORD
  make_office.py odg  OUT TITLE WORD
"""
import sys


def xlsx(out, title, word, second, keyword):
    from openpyxl import Workbook
    wb = Workbook()
    ws = wb.active
    ws.title = "Ledger"
    ws["A1"] = "Item"
    ws["B1"] = "Amount"
    ws["A2"] = "A cell holding " + word
    ws["B2"] = 42
    wb.create_sheet("Second")["C3"] = second
    wb.properties.title = title
    wb.properties.creator = "Format Table"
    wb.properties.keywords = keyword
    wb.save(out)


def ods(out, title, word, keyword):
    from odf import dc, meta
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableCell, TableRow
    from odf.text import P
    doc = OpenDocumentSpreadsheet()
    doc.meta.addElement(dc.Title(text=title))
    doc.meta.addElement(meta.Keyword(text=keyword))
    table = Table(name="Ledger")
    doc.spreadsheet.addElement(table)
    row = TableRow()
    table.addElement(row)
    cell = TableCell(valuetype="string")
    row.addElement(cell)
    cell.addElement(P(text="A cell with " + word))
    doc.save(out)


def page_layout(doc, width, height):
    from odf.style import MasterPage, PageLayout, PageLayoutProperties
    layout = PageLayout(name="PL")
    layout.addElement(PageLayoutProperties(pagewidth=width, pageheight=height))
    doc.automaticstyles.addElement(layout)
    master = MasterPage(name="Default", pagelayoutname=layout)
    doc.masterstyles.addElement(master)
    return master


def text_frame(parent, text, **attributes):
    from odf.draw import Frame, TextBox
    from odf.text import P
    frame = Frame(width="20cm", height="5cm", x="2cm", **attributes)
    parent.addElement(frame)
    box = TextBox()
    frame.addElement(box)
    box.addElement(P(text=text))


def odp(out, title, slide_word, notes_word, keyword):
    from odf import dc, meta
    from odf.draw import Page
    from odf.opendocument import OpenDocumentPresentation
    from odf.presentation import Notes
    doc = OpenDocumentPresentation()
    master = page_layout(doc, "28cm", "21cm")
    doc.meta.addElement(dc.Title(text=title))
    doc.meta.addElement(dc.Creator(text="Format Table"))
    doc.meta.addElement(meta.Keyword(text=keyword))
    page = Page(masterpagename=master, name="one")
    doc.presentation.addElement(page)
    text_frame(page, "A slide holding " + slide_word + " here.", y="2cm", **{"class": "outline"})
    notes = Notes()
    page.addElement(notes)
    text_frame(notes, "Speaker notes with " + notes_word + ".", y="12cm", **{"class": "notes"})
    doc.save(out)


def odg(out, title, word):
    from odf import dc
    from odf.draw import Page
    from odf.opendocument import OpenDocumentDrawing
    doc = OpenDocumentDrawing()
    master = page_layout(doc, "21cm", "29.7cm")
    doc.meta.addElement(dc.Title(text=title))
    page = Page(masterpagename=master, name="one")
    doc.drawing.addElement(page)
    text_frame(page, "A drawing labelled " + word + ".", y="2cm")
    doc.save(out)


{"xlsx": xlsx, "ods": ods, "odp": odp, "odg": odg}[sys.argv[1]](*sys.argv[2:])
