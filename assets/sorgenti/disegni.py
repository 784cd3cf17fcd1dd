#!/usr/bin/env python3
"""Writes the application's own pictures as SVG: file-type and folder pictures (rendered to PNG
under assets/icone/), the cloud logos (assets/cloud/), the one-colour symbols that controls tint
at paint time (assets/simboli/) and the logo (rendered to assets/logo.png).

    python3 assets/sorgenti/disegni.py     # from the repository root
"""
import os

RADICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def scrivi(percorso, corpo, vb="0 0 24 24"):
    percorso = os.path.join(RADICE, percorso)
    os.makedirs(os.path.dirname(percorso), exist_ok=True)
    with open(percorso, "w", encoding="utf-8") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{vb}">{corpo}</svg>\n')


# ---- file-type pictures: a sheet with a folded corner and a coloured label --------------------

FOGLIO = ('<path d="M14 4h24l14 14v38a4 4 0 0 1-4 4H14a4 4 0 0 1-4-4V8a4 4 0 0 1 4-4z" '
          'fill="#FFFFFF" stroke="#CBD5E1" stroke-width="2"/>'
          '<path d="M38 4v10a4 4 0 0 0 4 4h10" fill="#E2E8F0" stroke="#CBD5E1" stroke-width="2" '
          'stroke-linejoin="round"/>')


def file_tipo(nome, colore, etichetta, disegno=""):
    corpo = FOGLIO + disegno
    if etichetta:
        largo = 8 + 7.6 * len(etichetta)
        corpo += (f'<rect x="{32 - largo / 2:.1f}" y="38" width="{largo:.1f}" height="15" rx="3.5" '
                  f'fill="{colore}"/>'
                  f'<text x="32" y="49.5" text-anchor="middle" font-family="DejaVu Sans" '
                  f'font-weight="bold" font-size="11" fill="#FFFFFF">{etichetta}</text>')
    scrivi(f"sorgenti/icone/{nome}.svg", corpo, "0 0 64 64")


def righe(colore, n=3, y=22):
    return "".join(f'<rect x="18" y="{y + i * 5}" width="{28 - (i % 2) * 8}" height="2.6" rx="1.3" '
                   f'fill="{colore}" opacity=".55"/>' for i in range(n))


file_tipo("file_pdf", "#E5484D", "PDF", righe("#E5484D"))
file_tipo("file_doc", "#2B6CD6", "DOC", righe("#2B6CD6"))
file_tipo("file_xls", "#16A34A", "XLS",
          '<g fill="none" stroke="#16A34A" stroke-width="1.8" opacity=".7">'
          '<rect x="18" y="20" width="28" height="14" rx="1.5"/><path d="M18 27h28M27 20v14M36 20v14"/></g>')
file_tipo("file_ppt", "#EA580C", "PPT",
          '<rect x="18" y="20" width="28" height="14" rx="2" fill="#EA580C" opacity=".25"/>'
          '<path d="M22 31l6-6 4 3 6-6" fill="none" stroke="#EA580C" stroke-width="2" stroke-linecap="round"/>')
file_tipo("file_foto", "#8B5CF6", "",
          '<rect x="16" y="22" width="32" height="26" rx="4" fill="#8B5CF6" opacity=".18"/>'
          '<circle cx="25" cy="30" r="3.5" fill="#F59E0B"/>'
          '<path d="M16 44l10-10 7 7 5-4 10 9v2a4 4 0 0 1-4 4H20a4 4 0 0 1-4-4z" fill="#8B5CF6"/>')
file_tipo("file_video", "#DB2777", "",
          '<rect x="16" y="24" width="32" height="22" rx="5" fill="#DB2777"/>'
          '<path d="M29 30v10l8.5-5z" fill="#FFFFFF"/>')
file_tipo("file_audio", "#0EA5E9", "",
          '<path d="M38 22v16.5a5 5 0 1 1-3-4.6V26l-10 2.5v13a5 5 0 1 1-3-4.6V25z" fill="#0EA5E9"/>')
file_tipo("file_zip", "#B45309", "ZIP",
          '<g fill="#B45309"><rect x="30" y="6" width="4" height="3"/><rect x="30" y="12" width="4" height="3"/>'
          '<rect x="30" y="18" width="4" height="3"/><rect x="30" y="24" width="4" height="3"/>'
          '<rect x="28.5" y="29" width="7" height="6" rx="1.5"/></g>')
file_tipo("file_txt", "#64748B", "TXT", righe("#64748B", 3, 20))
file_tipo("file_generico", "#94A3B8", "", righe("#94A3B8", 5, 22))

# ---- folders ----------------------------------------------------------------------------------

def cartella(nome, colore, chiaro, segno=""):
    corpo = (f'<path d="M6 16a5 5 0 0 1 5-5h13l6 6h23a5 5 0 0 1 5 5v4H6z" fill="{colore}"/>'
             f'<path d="M6 22h52v26a5 5 0 0 1-5 5H11a5 5 0 0 1-5-5z" fill="{chiaro}"/>' + segno)
    scrivi(f"sorgenti/icone/{nome}.svg", corpo, "0 0 64 64")


cartella("cartella_normale", "#5AA9DD", "#8CCBF0")
cartella("cartella_drive", "#1478B8", "#1890D0",
         '<path d="M24 43h17a6 6 0 0 0 .6-12 8 8 0 0 0-15.3-1.6A6.8 6.8 0 0 0 24 43z" fill="#FFFFFF"/>')
cartella("cartella_condivisa", "#0E9F74", "#34C79A",
         '<g fill="#FFFFFF"><circle cx="27" cy="32" r="4.2"/><path d="M19 45a8 8 0 0 1 16 0z"/>'
         '<circle cx="38.5" cy="33.5" r="3.4" opacity=".85"/><path d="M36 45a7 7 0 0 1 10-6.3V45z" opacity=".85"/></g>')

# ---- cloud logos: our own simple marks, in each service's colours -----------------------------

scrivi("cloud/google.svg",
       '<path d="M8.2 2h7.6l7.2 12.4h-7.6z" fill="#FFBA00"/>'
       '<path d="M8.2 2L1 14.4l3.8 6.6L12 8.6z" fill="#1FA463"/>'
       '<path d="M4.8 21h14.4l3.8-6.6H8.6z" fill="#4285F4"/>')
scrivi("cloud/onedrive.svg",
       '<path d="M9.5 7.5a6 6 0 0 1 10.6 2.8A4.4 4.4 0 0 1 19.6 19H9z" fill="#0364B8"/>'
       '<path d="M6.5 19A4.5 4.5 0 0 1 5.4 10.1a6 6 0 0 1 11.2 1.6A3.7 3.7 0 0 1 17 19z" fill="#28A8EA"/>')
scrivi("cloud/dropbox.svg",
       '<g fill="#0061FF"><path d="M7 3l5 3.2-5 3.2-5-3.2z"/><path d="M17 3l5 3.2-5 3.2-5-3.2z"/>'
       '<path d="M2 12.6l5-3.2 5 3.2-5 3.2z"/><path d="M12 12.6l5-3.2 5 3.2-5 3.2z"/>'
       '<path d="M7 17l5-3.2 5 3.2-5 3.2z"/></g>')
scrivi("cloud/mega.svg",
       '<circle cx="12" cy="12" r="10.5" fill="#D9272E"/>'
       '<path d="M6.8 16.5V7.8l5.2 5 5.2-5v8.7" fill="none" stroke="#FFFFFF" stroke-width="2.2" '
       'stroke-linejoin="round" stroke-linecap="round"/>')
scrivi("cloud/b2.svg",
       '<path d="M12 1.5c3.6 4 7 7.6 7 12.3a7 7 0 0 1-14 0c0-2.7 1.3-4.6 2.6-6.2.3 1.8 1.2 3 2.5 3.6'
       'C9.5 7.7 10.5 4.6 12 1.5z" fill="#E21E29"/>'
       '<path d="M12 12c1.6 1.8 3 3.3 3 5.2a3 3 0 0 1-6 0c0-1.8 1.4-3.4 3-5.2z" fill="#FFFFFF"/>')
scrivi("cloud/s3.svg",
       '<path d="M3.5 6.5L12 3l8.5 3.5-1.6 12.3L12 21l-6.9-2.2z" fill="#EA8C00"/>'
       '<ellipse cx="12" cy="6.6" rx="6.2" ry="1.8" fill="#FFD28A"/>'
       '<path d="M7.3 11.5c3 1.2 6.4 1.2 9.4 0M7.9 15.4c2.7 1 5.5 1 8.2 0" fill="none" stroke="#FFFFFF" '
       'stroke-width="1.3" stroke-linecap="round" opacity=".8"/>')
scrivi("cloud/webdav.svg",
       '<path d="M6.5 18.5a4.5 4.5 0 0 1-.6-9 6.3 6.3 0 0 1 12 1.4 3.9 3.9 0 0 1-.4 7.6z" fill="#0082C9"/>'
       '<g fill="none" stroke="#FFFFFF" stroke-width="1.5"><circle cx="9" cy="13.6" r="1.9"/>'
       '<circle cx="15" cy="13.6" r="1.9"/><path d="M10.9 13.6h2.2"/></g>')

# ---- one-colour symbols (drawn black, tinted by the controls) --------------------------------

TRATTO = 'fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"'
SPESSO = TRATTO.replace('stroke-width="2"', 'stroke-width="2.4"')
STELLA = "M12 3.5l2.6 5.3 5.8.8-4.2 4.1 1 5.8L12 16.8l-5.2 2.7 1-5.8-4.2-4.1 5.8-.8z"
FOGLIETTO = "M14 3H7a1.5 1.5 0 0 0-1.5 1.5v15A1.5 1.5 0 0 0 7 21h10a1.5 1.5 0 0 0 1.5-1.5V7.5z"
CARTELLA = "M3.5 7A1.5 1.5 0 0 1 5 5.5h4.2l2 2H19A1.5 1.5 0 0 1 20.5 9v9A1.5 1.5 0 0 1 19 19.5H5A1.5 1.5 0 0 1 3.5 18z"
NUVOLA = "M6.5 19.5a5 5 0 0 1-.7-9.9 6.8 6.8 0 0 1 13 1.6 4.2 4.2 0 0 1-.3 8.3z"
simboli = {
    "spunta": f'<path d="M5 12.5l4.5 4.5L19 7.5" {SPESSO}/>',
    "spunta_cerchio": f'<circle cx="12" cy="12" r="9" {TRATTO}/><path d="M8 12.3l2.8 2.8L16.2 9.6" {TRATTO}/>',
    "errore_cerchio": f'<circle cx="12" cy="12" r="9" {TRATTO}/><path d="M12 7.5v5.5" {TRATTO}/>'
                      '<circle cx="12" cy="16.4" r="1.2"/>',
    "calendario": f'<rect x="3.5" y="5" width="17" height="15.5" rx="2.5" {TRATTO}/>'
                  f'<path d="M3.5 10h17M8 3v4M16 3v4" {TRATTO}/>',
    "intervallo_date": f'<rect x="3.5" y="5" width="17" height="15.5" rx="2.5" {TRATTO}/>'
                       f'<path d="M3.5 10h17M8 3v4M16 3v4" {TRATTO}/>'
                       '<rect x="7" y="13" width="3" height="3" rx=".6"/><rect x="10.5" y="13" width="3" height="3" rx=".6"/>'
                       '<rect x="14" y="13" width="3" height="3" rx=".6"/>',
    "lucchetto": f'<rect x="5" y="10.5" width="14" height="10" rx="2.5" {TRATTO}/>'
                 f'<path d="M8 10.5V8a4 4 0 0 1 8 0v2.5" {TRATTO}/><circle cx="12" cy="15.5" r="1.4"/>',
    "occhio": f'<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" {TRATTO}/>'
              f'<circle cx="12" cy="12" r="3" {TRATTO}/>',
    "lucchetto_aperto": f'<rect x="5" y="10.5" width="14" height="10" rx="2.5" {TRATTO}/>'
                        f'<path d="M8 10.5V7.5a4 4 0 0 1 7.7-1.5" {TRATTO}/><circle cx="12" cy="15.5" r="1.4"/>',
    "occhio_barrato": f'<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z" {TRATTO}/>'
                      f'<circle cx="12" cy="12" r="3" {TRATTO}/><path d="M4 4l16 16" {TRATTO}/>',
    "freccia_sinistra": f'<path d="M14.5 6l-6 6 6 6" {TRATTO}/>',
    "freccia_destra": f'<path d="M9.5 6l6 6-6 6" {TRATTO}/>',
    "piu": f'<path d="M12 5v14M5 12h14" {TRATTO}/>',
    "lista": f'<path d="M9 6.5h11M9 12h11M9 17.5h11" {TRATTO}/><circle cx="4.8" cy="6.5" r="1.3"/>'
             '<circle cx="4.8" cy="12" r="1.3"/><circle cx="4.8" cy="17.5" r="1.3"/>',
    "griglia": f'<rect x="4" y="4" width="6.5" height="6.5" rx="1.5" {TRATTO}/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" {TRATTO}/>'
               f'<rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" {TRATTO}/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" {TRATTO}/>',
    "cestino": f'<path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5" {TRATTO}/>',
    # the cloud kinds' icons
    "aggiungi_drive": f'<path d="M8.5 3.5h7l6 10.5-3.5 6H6L2.5 14z" {TRATTO}/><path d="M12 9.5v6M9 12.5h6" {TRATTO}/>',
    "nuvola": '<path d="M6.5 19.5a5 5 0 0 1-.7-9.9 6.8 6.8 0 0 1 13 1.6 4.2 4.2 0 0 1-.3 8.3z"/>',
    "scatola": f'<path d="M3.5 8.5h17v11a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z" {TRATTO}/>'
               f'<rect x="2.5" y="3.5" width="19" height="5" rx="1.2" {TRATTO}/><path d="M9.5 12.5h5" {TRATTO}/>',
    "archivio": f'<rect x="3.5" y="4" width="17" height="4.5" rx="1.2" {TRATTO}/><rect x="3.5" y="9.75" width="17" height="4.5" rx="1.2" {TRATTO}/>'
                f'<rect x="3.5" y="15.5" width="17" height="4.5" rx="1.2" {TRATTO}/>'
                '<circle cx="6.8" cy="6.25" r="1"/><circle cx="6.8" cy="12" r="1"/><circle cx="6.8" cy="17.75" r="1"/>',
    "server": f'<rect x="3.5" y="4" width="17" height="7" rx="1.8" {TRATTO}/><rect x="3.5" y="13" width="17" height="7" rx="1.8" {TRATTO}/>'
              '<circle cx="7.5" cy="7.5" r="1.2"/><circle cx="7.5" cy="16.5" r="1.2"/>'
              f'<path d="M12 7.5h5M12 16.5h5" {TRATTO}/>',
    "nuvola_sync": f'<path d="M6.5 19.5a5 5 0 0 1-.7-9.9 6.8 6.8 0 0 1 13 1.6 4.2 4.2 0 0 1-.3 8.3z" {TRATTO}/>'
                   '<g fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">'
                   '<path d="M9.2 14.6a2.9 2.9 0 0 1 5-1.9M14.8 14.6a2.9 2.9 0 0 1-5 1.9"/><path d="M14.5 11v1.8h-1.8M9.5 18.2v-1.8h1.8"/></g>',
    "terminale": f'<rect x="2.5" y="4" width="19" height="16" rx="2.5" {TRATTO}/><path d="M6.5 9.5l3 2.5-3 2.5M11.5 15h5" {TRATTO}/>',
    "nuvola_contorno": f'<path d="M6.5 19.5a5 5 0 0 1-.7-9.9 6.8 6.8 0 0 1 13 1.6 4.2 4.2 0 0 1-.3 8.3z" {TRATTO}/>',
    # the home screen's toolbar
    "aggiorna": f'<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" {TRATTO}/><path d="M19.5 4.5v4h-4" {TRATTO}/>',
    "cronologia": f'<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3" {TRATTO}/><path d="M4.5 4.5v4h4M12 8v4.3l3 1.8" {TRATTO}/>',
    "ingranaggio": f'<circle cx="12" cy="12" r="3" {TRATTO}/>'
                   f'<path d="M12 2.8l1.6 2.4 2.8-.7.7 2.8 2.4 1.6-1.3 2.6 1.3 2.6-2.4 1.6-.7 2.8-2.8-.7L12 21.2'
                   f'l-1.6-2.4-2.8.7-.7-2.8-2.4-1.6L5.8 12 4.5 9.4l2.4-1.6.7-2.8 2.8.7z" {TRATTO}/>',
    "lente": f'<circle cx="10.5" cy="10.5" r="6" {TRATTO}/><path d="M15 15l5 5" {TRATTO}/>',
    "chiudi": f'<path d="M6.5 6.5l11 11M17.5 6.5l-11 11" {TRATTO}/>',
    # the home screen's sidebar and content area
    "valigetta": f'<rect x="3" y="7.5" width="18" height="12.5" rx="2.2" {TRATTO}/>'
                 f'<path d="M9 7.5V5.5A1.5 1.5 0 0 1 10.5 4h3A1.5 1.5 0 0 1 15 5.5v2M3 12.5h18" {TRATTO}/>',
    "persone": f'<circle cx="9" cy="8.5" r="3.2" {TRATTO}/><path d="M3 19.5a6 6 0 0 1 12 0" {TRATTO}/>'
               f'<path d="M15.5 5.6a3.2 3.2 0 0 1 0 6M17.5 14.2a6 6 0 0 1 3.5 5.3" {TRATTO}/>',
    "orologio": f'<circle cx="12" cy="12" r="8.5" {TRATTO}/><path d="M12 7.5v4.8l3 1.8" {TRATTO}/>',
    "stella": f'<path d="{STELLA}" {TRATTO}/>',
    "stella_piena": f'<path d="{STELLA}" fill="#000" stroke="#000" stroke-width="1.4" stroke-linejoin="round"/>',
    "documento": f'<path d="{FOGLIETTO}" {TRATTO}/><path d="M14 3v4.5h4.5M9 12.5h6M9 16h6" {TRATTO}/>',
    "pdf": f'<path d="{FOGLIETTO}" {TRATTO}/><path d="M14 3v4.5h4.5M9 11h6" {TRATTO}/>'
           '<rect x="8" y="14" width="8" height="4.2" rx="1.1"/>',
    "tabella": f'<rect x="3.5" y="4.5" width="17" height="15" rx="2" {TRATTO}/><path d="M3.5 9.5h17M3.5 14.5h17M9.5 9.5v10" {TRATTO}/>',
    "film": f'<rect x="3.5" y="5" width="17" height="14" rx="2" {TRATTO}/>'
            f'<path d="M7.5 5v14M16.5 5v14M3.5 9.5h4M3.5 14.5h4M16.5 9.5h4M16.5 14.5h4" {TRATTO}/>',
    "cartella": f'<path d="{CARTELLA}" {TRATTO}/>',
    "cartella_speciale": f'<path d="{CARTELLA}" {TRATTO}/><circle cx="12" cy="13.2" r="2.6" {TRATTO}/>',
    "nuova_cartella": f'<path d="{CARTELLA}" {TRATTO}/><path d="M12 10.5v6M9 13.5h6" {TRATTO}/>',
    "carica_cartella": f'<path d="{CARTELLA}" {TRATTO}/><path d="M12 16.5V11M9.5 13.5L12 11l2.5 2.5" {TRATTO}/>',
    "carica_file": f'<path d="{FOGLIETTO}" {TRATTO}/><path d="M14 3v4.5h4.5M12 17.5v-6M9.5 14l2.5-2.5 2.5 2.5" {TRATTO}/>',
    "carica": f'<path d="M12 15.5V4.5M7.5 9L12 4.5 16.5 9M4.5 15v3.5A1.5 1.5 0 0 0 6 20h12a1.5 1.5 0 0 0 1.5-1.5V15" {TRATTO}/>',
    "scarica": f'<path d="M12 4.5v11M7.5 11l4.5 4.5 4.5-4.5M4.5 15v3.5A1.5 1.5 0 0 0 6 20h12a1.5 1.5 0 0 0 1.5-1.5V15" {TRATTO}/>',
    "zip": f'<path d="{FOGLIETTO}" {TRATTO}/><path d="M14 3v4.5h4.5" {TRATTO}/>'
           f'<path d="M10.5 5h1.5M12 7h1.5M10.5 9h1.5M12 11h1.5" {TRATTO}/><rect x="10.3" y="13.5" width="3.4" height="4.2" rx=".9" {TRATTO}/>',
    "sposta": f'<path d="{CARTELLA}" {TRATTO}/><path d="M8.5 13.5h7M13 11l2.5 2.5L13 16" {TRATTO}/>',
    "scopa": f'<path d="M19.5 4.5l-6 6" {TRATTO}/><path d="M11.5 9l3.5 3.5-1.8 1.8C11.4 16.1 8 17 4.5 16.5 5 13 6 9.8 7.8 8.2z" {TRATTO}/>'
             f'<path d="M7.5 16.5l2.2-2.2" {TRATTO}/>',
    "condividi": f'<circle cx="17.5" cy="5.5" r="2.5" {TRATTO}/><circle cx="6.5" cy="12" r="2.5" {TRATTO}/>'
                 f'<circle cx="17.5" cy="18.5" r="2.5" {TRATTO}/><path d="M8.7 10.7l6.6-3.9M8.7 13.3l6.6 3.9" {TRATTO}/>',
    "nuvola_barrata": f'<path d="{NUVOLA}" {TRATTO}/><path d="M3.5 3.5l17 17" {TRATTO}/>',
    "lente_barrata": f'<circle cx="10.5" cy="10.5" r="6" {TRATTO}/><path d="M15 15l5 5M3.5 3.5l17 17" {TRATTO}/>',
    "freccia_su": f'<path d="M12 19V5M6 11l6-6 6 6" {TRATTO}/>',
    "freccia_giu": f'<path d="M12 5v14M6 13l6 6 6-6" {TRATTO}/>',
    "tre_punti": '<circle cx="5.5" cy="12" r="1.8"/><circle cx="12" cy="12" r="1.8"/><circle cx="18.5" cy="12" r="1.8"/>',
}
for nome, corpo in simboli.items():
    scrivi(f"simboli/{nome}.svg", corpo)

# ---- sync-state pictures: a coloured disc with a white sign (rendered to PNG under assets/stati/)

def stato(nome, colore, segno):
    scrivi(f"sorgenti/stati/{nome}.svg", f'<circle cx="32" cy="32" r="28" fill="{colore}"/>' + segno, "0 0 64 64")


BIANCO = 'fill="none" stroke="#FFFFFF" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"'
stato("sincronizzato", "#10B981", f'<path d="M19 33l9 9 17-18" {BIANCO}/>')
stato("in_pausa", "#F59E0B", '<rect x="21" y="18" width="7.5" height="28" rx="2.5" fill="#FFFFFF"/>'
      '<rect x="35.5" y="18" width="7.5" height="28" rx="2.5" fill="#FFFFFF"/>')
stato("errore", "#EF4444", f'<path d="M32 17v19" {BIANCO}/><circle cx="32" cy="46" r="3.8" fill="#FFFFFF"/>')
stato("in_sincronizzazione", "#1890D0",
      f'<path d="M19.5 29a13 13 0 0 1 22.6-6.6M44.5 35a13 13 0 0 1-22.6 6.6" {BIANCO}/>'
      f'<path d="M43 14.5v8.5h-8.5M21 49.5V41h8.5" {BIANCO}/>')

# ---- the logo: a cloud with a rising arrow on the brand gradient -------------------------------

scrivi("sorgenti/logo.svg",
       '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
       '<stop offset="0" stop-color="#2CA8E4"/><stop offset="1" stop-color="#1368B2"/></linearGradient></defs>'
       '<rect x="0" y="0" width="256" height="256" rx="64" fill="url(#g)"/>'
       '<path d="M78 186a44 44 0 0 1-6-87.6 60 60 0 0 1 114.6 14.6A37 37 0 0 1 182 186z" fill="#FFFFFF"/>'
       '<path d="M128 164v-58M104 128l24-24 24 24" fill="none" stroke="#1890D0" stroke-width="16" '
       'stroke-linecap="round" stroke-linejoin="round"/>', "0 0 256 256")

# ---- the menu-bar icons: one-colour template pictures, tinted for the panel at run time ---------
# Rendered to assets/barra/barra_*@2x.png (36 x 36 pixels, 18 points at twice the density).

NUVOLA_BARRA = '<path d="M6.5 19.5a5 5 0 0 1-.7-9.9 6.8 6.8 0 0 1 13 1.6 4.2 4.2 0 0 1-.3 8.3z" ' + TRATTO + '/>'
barra = {
    "normale": NUVOLA_BARRA,
    "sincronizza": NUVOLA_BARRA
    + '<g fill="none" stroke="#000" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">'
    '<path d="M9.2 14.6a2.9 2.9 0 0 1 5-1.9M14.8 14.6a2.9 2.9 0 0 1-5 1.9"/><path d="M14.5 11v1.8h-1.8M9.5 18.2v-1.8h1.8"/></g>',
    "pausa": NUVOLA_BARRA + '<rect x="9.6" y="11.6" width="1.9" height="5.4" rx=".8"/><rect x="12.9" y="11.6" width="1.9" height="5.4" rx=".8"/>',
    "errore": NUVOLA_BARRA + '<path d="M12.2 11.2v3.6" ' + TRATTO + '/><circle cx="12.2" cy="17.1" r="1.15"/>',
}
for nome, corpo in barra.items():
    scrivi(f"sorgenti/barra/barra_{nome}.svg", corpo)
