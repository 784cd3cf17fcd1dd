#pragma once

// The office reader: turns a word-processing document, a spreadsheet or a presentation ("docx",
// "xlsx", "pptx", "odt", "ods", "odp") into plain structured content that the viewer shows
// without any office software: text blocks with headings, list items and tables, the cells of
// each sheet, or the text of each slide. Layout, fonts and pictures are never read.
//
// Parts of the archive are inflated and parsed as a stream: a reading stops as soon as a size
// limit is reached, so the beginning of a huge sheet costs what the rows shown cost. Archives
// that inflate beyond a cap, and XML that declares a DTD or uses an undeclared prefix, are
// refused with an ErroreFormato.

#include "app/errori.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace om {

// A table or a sheet: rows of cell texts, every row as long as the others.
using Tabella = QList<QStringList>;

// One block of a word-processing document: a paragraph, a heading or a table.
struct BloccoTesto {
    QString testo;                    // empty for a table
    int livello = 0;                  // 0 body text, 1 to 3 heading of that level
    bool elenco = false;              // a list item
    std::optional<Tabella> tabella;   // present only for a table

    bool operator==(const BloccoTesto &) const = default;
};

struct Foglio {
    QString nome;
    Tabella righe;

    bool operator==(const Foglio &) const = default;
};

struct Diapositiva {
    QString titolo;    // empty when the slide has no text at all
    QStringList righe; // the further lines, in order

    bool operator==(const Diapositiva &) const = default;
};

struct DocumentoOffice {
    QString tipo; // "testo", "fogli" or "diapositive"
    QList<BloccoTesto> blocchi;
    QList<Foglio> fogli;
    QList<Diapositiva> diapositive;
    // A size limit stopped the reading: only the beginning of the document is present.
    bool troncato = false;
};

// What a reading is given: the complete bytes of the file and its extension in lower case.
struct IngressoOffice {
    QByteArray byte;
    QString estensione;
};

// The document cannot be read. The message is for the caller and for logs; the viewer shows
// its own fixed text for every failure.
class ErroreFormato : public ErroreApi
{
public:
    explicit ErroreFormato(QString messaggio);
};

// Reads a document held in memory. Pure: touches nothing outside its input, so any number of
// readings may run at once on any thread. Fails with ErroreFormato.
DocumentoOffice leggiOffice(const IngressoOffice &ingresso);

// Reads the document in a local file, opening the archive from its path (the file is never held
// whole in memory). Fails with ErroreFormato.
DocumentoOffice leggiOfficeDaFile(const QString &percorso, const QString &estensione);

// The same on Qt's thread pool, whatever the file's size: the UI thread never parses.
QCoro::Task<DocumentoOffice> leggiOfficeInSottofondo(QString percorso, QString estensione);

} // namespace om
