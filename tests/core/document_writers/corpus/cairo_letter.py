"""The letter drawn by cairo's PDF surface with its toy text API (fonts found through fontconfig)."""
import sys

import cairo

LINES = [
    ("DejaVu Serif", 15, "Comunicazione n. 2024/117"),
    ("DejaVu Sans", 10, ""),
    ("DejaVu Sans", 10, "Gentile Mario Rossi, le scriviamo per confermare che il conto corrente intestato a"),
    ("DejaVu Sans", 10, "lei presso la nostra filiale, con IBAN IT60X0542811101000000123456, è stato"),
    ("DejaVu Sans", 10, "aggiornato con i nuovi dati anagrafici forniti durante l'ultimo incontro."),
    ("DejaVu Sans", 10, ""),
    ("DejaVu Sans", 10, "Il codice fiscale RSSMRA85M01H501Z risulta ora associato al contratto. Per"),
    ("DejaVu Sans", 10, "qualsiasi chiarimento può scrivere a mario.rossi@example.com oppure telefonare"),
    ("DejaVu Sans", 10, "al numero +39 347 123 4567 nei giorni feriali."),
    ("DejaVu Sans", 10, ""),
    ("DejaVu Sans", 10, "La pratica è seguita dalla collega Giulia Ferraresi, che resta a disposizione per"),
    ("DejaVu Sans", 10, "fissare un nuovo appuntamento entro la fine del mese."),
    ("DejaVu Sans", 10, ""),
    ("DejaVu Sans", 10, "Cordiali saluti,"),
    ("DejaVu Sans", 10, "Ugo Bo"),
]

surface = cairo.PDFSurface(sys.argv[1], 595, 842)
context = cairo.Context(surface)
y = 72
for family, size, text in LINES:
    context.select_font_face(family)
    context.set_font_size(size)
    context.move_to(72, y)
    context.show_text(text)
    y += size * 1.6
surface.finish()
