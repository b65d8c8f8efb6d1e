"""The letter set in justified paragraphs by reportlab's platypus, in an embedded TrueType font."""
import sys

from reportlab.lib.enums import TA_JUSTIFY
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer

pdfmetrics.registerFont(TTFont("Serif", sys.argv[2]))
body = ParagraphStyle("body", fontName="Serif", fontSize=11, leading=15, alignment=TA_JUSTIFY)
title = ParagraphStyle("title", fontName="Serif", fontSize=15, leading=20)

PARAGRAPHS = [
    "Gentile Mario Rossi, le scriviamo per confermare che il conto corrente intestato a lei presso la nostra "
    "filiale, con IBAN IT60X0542811101000000123456, è stato aggiornato con i nuovi dati anagrafici forniti "
    "durante l'ultimo incontro.",
    "Il codice fiscale RSSMRA85M01H501Z risulta ora associato al contratto. Per qualsiasi chiarimento può "
    "scrivere a mario.rossi@example.com oppure telefonare al numero +39 347 123 4567 nei giorni feriali.",
    "La pratica è seguita dalla collega Giulia Ferraresi, che resta a disposizione per fissare un nuovo "
    "appuntamento entro la fine del mese.",
    "Cordiali saluti,<br/>Ugo Bo",
]

story = [Paragraph("Comunicazione n. 2024/117", title), Spacer(1, 12)]
for text in PARAGRAPHS:
    story += [Paragraph(text, body), Spacer(1, 8)]
SimpleDocTemplate(sys.argv[1], pagesize=A4, title="Comunicazione").build(story)
