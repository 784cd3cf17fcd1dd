// Writes the demo's sample files into a folder laid out as the team's space: real documents that the
// viewer and the office reader open, where the sample data has only stubs of a few bytes. The
// file "solo_visione.txt" in that folder names, one per line, the files the service marks view-only.
//   campioni-demo CARTELLA

#include "campioni_lettore.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

using namespace om::prova;

// Returns 2 for a wrong argument count and 1 at the first failed write, leaving the files already
// written in place.
int main(int argc, char **argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen lets creaPdf and creaFoto draw text without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s CARTELLA\n", argv[0]);
        return 2;
    }
    const QDir radice(QString::fromLocal8Bit(argv[1]));
    struct Campione {
        const char *percorso;
        QByteArray dati;
        bool soloVisione;
    };
    // The totals are typed in, not computed: for Gennaio 124500 + 38200 + 12400 = 175100, so a
    // changed cost needs its total changed too. creaXlsx stores cells that parse as numbers as
    // numeric, the others as text.
    const QList<QList<QByteArray>> costi{{"Voce", "Gennaio", "Febbraio", "Marzo"},
                                         {"Strutture", "124500", "98200", "110300"},
                                         {"Impianti", "38200", "41750", "39900"},
                                         {"Serramenti", "12400", "0", "18650"},
                                         {"Totale", "175100", "139950", "168850"}};
    // Every document is built in memory here, before the first write. The phrase given to creaPdf
    // lands on the last page only, page 12 for the first entry.
    const QList<Campione> campioni{
        {"Contratti/Bilancio riservato.pdf", creaPdf(12, QStringLiteral("utile d'esercizio")), true},
        {"Contratti/Contratto quadro 2026.pdf", creaPdf(4, QStringLiteral("firma delle parti")), false},
        {"Contratti/Accordo di riservatezza.docx", creaDocx(), false},
        {"Contratti/Relazione di cantiere.docx", creaDocx(), true},
        {"Fatture 2026/Fattura 2026-001.pdf", creaPdf(1, QStringLiteral("1.200,00 euro")), false},
        {"Fatture 2026/Fattura 2026-002.pdf", creaPdf(1, QStringLiteral("860,00 euro")), false},
        {"Fatture 2026/Riepilogo costi.xlsx", creaXlsx({{"Costi", costi}, {"Note", {{"Aggiornato al 31 marzo"}}}}), true},
        {"Foto/Cantiere via Roma.jpg", creaFoto(1600, 1200, QStringLiteral("Cantiere via Roma")), true},
        {"Foto/Facciata nord.jpg", creaFoto(1200, 1600, QStringLiteral("Facciata nord"), "jpg",
                                            QImageIOHandler::TransformationNone, QColor(0xF9, 0x73, 0x16)),
         false},
        {"Foto/Note di cantiere.txt",
         "Note di cantiere\n\nLunedì: consegna dei ponteggi.\nMartedì: getto del solaio.\nMercoledì: sopralluogo della "
         "direzione lavori.\n",
         true},
    };
    QByteArray soloVisione;
    for (const Campione &c : campioni) {
        const QString file = radice.filePath(QString::fromUtf8(c.percorso));
        // mkpath also succeeds on an existing folder, so samples can share one, and a second run
        // overwrites the files of the first.
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !scriviFile(file, c.dati)) {
            std::fprintf(stderr, "non riesco a scrivere %s\n", qPrintable(file));
            return 1;
        }
        // Listed relative to the root, in the table's own UTF-8 bytes, as "Foto/Note di
        // cantiere.txt".
        if (c.soloVisione)
            soloVisione += QByteArray(c.percorso) + '\n';
    }
    // Written last: a run that fails on a sample leaves this list untouched.
    if (!scriviFile(radice.filePath(QStringLiteral("solo_visione.txt")), soloVisione)) {
        std::fprintf(stderr, "non riesco a scrivere l'elenco dei file in sola visione\n");
        return 1;
    }
    return 0;
}
