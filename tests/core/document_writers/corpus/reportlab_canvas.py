"""The letter drawn line by line on a reportlab canvas in the standard fonts (Helvetica, Times-Bold)."""
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

LINES = [
    "Gentile Mario Rossi, le scriviamo per confermare che il conto corrente intestato a lei",
    "presso la nostra filiale, con IBAN IT60X0542811101000000123456, è stato aggiornato con i",
    "nuovi dati anagrafici forniti durante l'ultimo incontro.",
    "",
    "Il codice fiscale RSSMRA85M01H501Z risulta ora associato al contratto. Per qualsiasi",
    "chiarimento può scrivere a mario.rossi@example.com oppure telefonare al numero",
    "+39 347 123 4567 nei giorni feriali.",
    "",
    "La pratica è seguita dalla collega Giulia",
    "Ferraresi, che resta a disposizione per fissare un nuovo appuntamento entro la fine del mese.",
    "",
    "Cordiali saluti,",
    "Ugo Bo",
]

page = canvas.Canvas(sys.argv[1], pagesize=A4)
page.setTitle("Comunicazione")
page.setFont("Times-Bold", 14)
page.drawString(72, 780, "Comunicazione n. 2024/117")
page.setFont("Helvetica", 10)
y = 750
for line in LINES:
    page.drawString(72, y, line)
    y -= 14
page.showPage()
page.save()
