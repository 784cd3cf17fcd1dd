// Spreadsheets of the common office suite. Sheets are read as a stream and left as soon as the
// row limit is reached; the shared strings are read afterwards, and only as far as the cells read
// need them, so the beginning of a huge workbook costs what its first rows cost.

#include "app/lettori/office_interno.h"

#include <QHash>

namespace om::office {

namespace {

// Rule handed to Raccolta for shared and inline strings. Only <t> gives text; the other elements
// give nothing themselves, but Raccolta still asks about the elements below them, so the <t> of
// each run of a rich text is found and joined.
Raccolta::Contributo soloT(QStringView nome)
{
    return nome == u"t" ? Raccolta::Contributo::interno : Raccolta::Contributo::nulla;
}

// A sheet while it is being built. Its rows may differ in length until leggi() passes them to
// _rettangolo, and a Rimando points into them by position, so entries may only be added at the end
// of a row.
struct FoglioLetto {
    QString nome;
    Tabella righe;
};

// A cell whose text is a shared string, resolved once the strings are read.
struct Rimando {
    qsizetype foglio;
    qsizetype riga;
    // Place in the row at the moment the cell was closed; an index outlives the growth of the
    // lists, a pointer would not.
    qsizetype cella;
    qint64 indice;
};

// Reads one workbook through a single call of leggi(). The relations give the paths of the sheets,
// each sheet is streamed into _fogli, and a cell that names a shared string leaves an empty text
// there plus an entry in _rimandi. Once the sheets are done, risolviCondivise() fills those gaps.
// The budget, the references and the highest index add up over all the sheets, so an instance is
// not meant for a second run.
class LettoreXlsx
{
public:
    explicit LettoreXlsx(Contenitore &archivio) : _archivio(archivio), _bilancio{archivio.limiti().testi}
    {
        _doc.tipo = QStringLiteral("fogli");
    }

    DocumentoOffice leggi()
    {
        const QHash<QString, QString> relazioni = leggiRelazioni();
        for (const auto &[nome, percorso] : elencoFogli(relazioni)) {
            try {
                // Opened before the budget is looked at, so a listed sheet for which there is no
                // part does not mark the workbook as cut.
                std::unique_ptr<Voce> voce = _archivio.apri(percorso);
                if (!voce)
                    continue;
                // The budget of texts is spent and a further sheet would be read: the workbook is cut.
                if (_bilancio.esaurito()) {
                    _doc.troncato = true;
                    break;
                }
                // The entry must exist before the reading starts: leggiFoglio(), apriCella() and
                // chiudiCella() all write to the last sheet. It also keeps the rows already read
                // if the limit strikes halfway in a workbook that is already cut.
                _fogli.append({nome, {}});
                leggiFoglio(*voce);
            } catch (const LimiteEspansione &) {
                // A workbook already cut keeps what it has; any other is refused.
                if (!_doc.troncato)
                    throw;
                break;
            }
            // Padding counts too: a row whose only cell is in column D costs 4, an empty row costs
            // 0. The sum is spent after the sheet, so the budget stops the next sheet and not this
            // one.
            qint64 celle = 0;
            for (const QStringList &riga : std::as_const(_fogli.last().righe))
                celle += riga.size();
            _bilancio.spendi(celle);
        }
        // The strings are put into the cells at the very end of risolviCondivise(), so when the
        // limit is met in a workbook already cut, the cells that name shared strings stay empty.
        try {
            risolviCondivise();
        } catch (const LimiteEspansione &) {
            if (!_doc.troncato)
                throw;
        }
        // Has to come last: the rows are moved out of _fogli here, and the positions in _rimandi
        // need them in place.
        for (FoglioLetto &f : _fogli)
            _doc.fogli.append(Foglio{f.nome, _rettangolo(std::move(f.righe))});
        return _doc;
    }

private:
    QHash<QString, QString> leggiRelazioni()
    {
        QHash<QString, QString> relazioni;
        const auto voce = _archivio.apri(QStringLiteral("xl/_rels/workbook.xml.rels"));
        if (!voce)
            return relazioni;
        LettoreXml x(*voce);
        while (x.avanti()) {
            if (!x.inizio() || x.nome() != u"Relationship")
                continue;
            const QXmlStreamAttributes a = x.attributi();
            // Targets are relative to xl/ unless they start with a slash: "worksheets/sheet1.xml"
            // and "/xl/worksheets/sheet1.xml" both give "xl/worksheets/sheet1.xml". If an Id is
            // repeated, the last one counts.
            const QString bersaglio = a.value(QStringLiteral("Target")).toString();
            // Targets with ".." are not resolved: such a sheet is not found.
            relazioni.insert(a.value(QStringLiteral("Id")).toString(),
                             bersaglio.startsWith(u'/') ? bersaglio.mid(1) : QStringLiteral("xl/") + bersaglio);
        }
        return relazioni;
    }

    QList<std::pair<QString, QString>> elencoFogli(const QHash<QString, QString> &relazioni)
    {
        QList<std::pair<QString, QString>> fogli;
        const auto voce = _archivio.apri(QStringLiteral("xl/workbook.xml"));
        if (!voce)
            return fogli;
        LettoreXml x(*voce);
        while (x.avanti()) {
            if (!x.inizio() || x.nome() != u"sheet")
                continue;
            const QXmlStreamAttributes a = x.attributi();
            QString id;
            if (a.hasAttribute(QStringLiteral("r:id"))) {
                id = a.value(QStringLiteral("r:id")).toString();
            } else {
                // The relations namespace may be bound to a prefix other than r, so any attribute
                // with the local name id will do; sheetId does not match, as the whole local name
                // is compared.
                for (const QXmlStreamAttribute &attributo : a)
                    if (nomeLocale(attributo.qualifiedName()) == u"id") {
                        id = attributo.value().toString();
                        break;
                    }
            }
            // A sheet whose id has no relation has no path and is left out, without marking the
            // document as cut.
            const auto trovato = relazioni.constFind(id);
            if (trovato == relazioni.cend())
                continue;
            const QString nome = a.hasAttribute(QStringLiteral("name")) ? a.value(QStringLiteral("name")).toString()
                                                                         : QStringLiteral("Foglio");
            fogli.append({nome, *trovato});
        }
        return fogli;
    }

    // One open row element: where it lies in the rows and its depth.
    struct Riga {
        qsizetype indice;
        int profondita;
    };

    // One open cell that is kept.
    struct Cella {
        // Depth of the <c> element; its end is recognised by the same depth.
        int profondita = 0;
        qsizetype riga = 0;
        QString tipo;
        int valore = 0; // depth of the open first <v> child, else 0
        // Stays true after the first <v> closes, so a second one in the same cell adds nothing.
        bool conValore = false;
        QString testoValore;
        std::optional<Raccolta> inline_; // the <t> texts of an inline string
    };

    // Keeps two stacks, the open rows and the open cells, and matches starts with ends by depth. A
    // row enters the table when it starts, a cell enters its row only when it ends, since its text
    // is complete only then.
    void leggiFoglio(Voce &voce)
    {
        const LimitiOffice &limiti = voce.contenitore().limiti();
        // Declared before the reader, which keeps a pointer to it, so that it outlives the reader.
        std::optional<FiltroCelle> filtro;
        if (limiti.saltaCelle)
            filtro.emplace(FiltroCelle::Formato::xlsx, limiti.profondita);
        LettoreXml x(voce, filtro ? &*filtro : nullptr);
        Tabella &righe = _fogli.last().righe;
        QList<Riga> aperte;
        QList<Cella> celle;
        bool fermo = false;
        while (x.avanti()) {
            const int d = x.profondita();
            if (x.inizio()) {
                for (Cella &c : celle) {
                    if (c.inline_)
                        c.inline_->inizio(x.nome(), d);
                    // Only a direct child counts: for a cell at depth 4 the <v> must be at depth
                    // 5.
                    if (d == c.profondita + 1 && !c.conValore && x.nome() == u"v") {
                        c.conValore = true;
                        c.valore = d;
                    }
                }
                if (x.nome() == u"row" && !fermo) {
                    if (righe.size() >= limiteRighe) {
                        // Rows go on beyond the limit: leave the part, once no row is still open.
                        _doc.troncato = true;
                        fermo = true;
                        if (aperte.isEmpty())
                            return;
                        continue;
                    }
                    // A row without a number takes the next place. Gaps are filled with empty
                    // rows: with 2 rows held and r="5", two are added and the row itself gets
                    // index 4. The padding stops at limiteRighe however large the number is, and a
                    // number lower than the next place moves nothing back.
                    const std::optional<qint64> r = intero(x.attributi().value(QStringLiteral("r")));
                    const qint64 numero = r.value_or(righe.size() + 1);
                    while (righe.size() + 1 < numero && righe.size() < limiteRighe)
                        righe.append(QStringList());
                    righe.append(QStringList());
                    aperte.append({righe.size() - 1, d});
                } else if (!aperte.isEmpty() && d == aperte.last().profondita + 1 && x.nome() == u"c") {
                    apriCella(x, aperte.last().indice, celle);
                }
            } else if (x.testo()) {
                for (Cella &c : celle) {
                    if (c.inline_)
                        c.inline_->testo(x.contenuto(), x.cdata());
                    if (c.valore) {
                        // Charged before it is kept, so the limit on characters acts before the
                        // text grows.
                        x.caratteri().addebita(x.contenuto().size());
                        c.testoValore.append(x.contenuto());
                    }
                }
            } else if (!celle.isEmpty() && d == celle.last().profondita) {
                chiudiCella(celle.takeLast());
            } else {
                for (Cella &c : celle) {
                    if (c.inline_)
                        c.inline_->fine(d);
                    if (d == c.valore)
                        c.valore = 0;
                }
                if (!aperte.isEmpty() && d == aperte.last().profondita) {
                    aperte.removeLast();
                    // The limit was met inside a row still open; now that the outermost one is
                    // closed, the rest of the part can be left unread.
                    if (fermo && aperte.isEmpty())
                        return;
                }
            }
        }
    }

    void apriCella(const LettoreXml &x, qsizetype indice, QList<Cella> &celle)
    {
        QStringList &riga = _fogli.last().righe[indice];
        const QXmlStreamAttributes a = x.attributi();
        const qint64 colonna = _colonna(a.value(QStringLiteral("r")));
        // Columns from BI on are not read; nor are cells without a reference beyond that width.
        if (colonna - 1 >= limiteColonne || riga.size() >= limiteColonne) {
            _doc.troncato = true;
            return;
        }
        // Cells missing from the file become empty texts: for D with one entry in the row, two are
        // added and the cell will land at index 3. A cell without a reference just takes the next
        // place.
        while (riga.size() < colonna - 1)
            riga.append(QString());
        Cella c;
        c.profondita = x.profondita();
        c.riga = indice;
        c.tipo = a.value(QStringLiteral("t")).toString();
        // chiudiCella() reads inline_ for this type without checking it, so both must test for the
        // same type.
        if (c.tipo == u"inlineStr")
            c.inline_.emplace(soloT, false, x.caratteri());
        celle.append(std::move(c));
    }

    // Adds exactly one entry to the row, even an empty one, so the cells that follow keep their
    // columns.
    void chiudiCella(const Cella &c)
    {
        const qsizetype foglio = _fogli.size() - 1;
        QStringList &riga = _fogli[foglio].righe[c.riga];
        QString testo;
        if (c.tipo == u"s") {
            const std::optional<qint64> indice = intero(c.testoValore);
            if (indice && *indice >= 0) {
                // The size before the append below is the index this cell is about to get: with 3
                // entries in the row, 3. An index that is negative or not a number leaves no
                // reference and the cell stays empty.
                _rimandi.append({foglio, c.riga, riga.size(), *indice});
                _massimoIndice = std::max(_massimoIndice, *indice);
            }
        } else if (c.tipo == u"inlineStr") {
            testo = c.inline_->risultato();
        } else if (c.tipo == u"b") {
            testo = c.testoValore == u"1" ? QStringLiteral("VERO") : QStringLiteral("FALSO");
        } else {
            // Takes every remaining type, so formula results of type str pass through here too and
            // _numero may be given text that is no number.
            testo = _numero(c.testoValore);
        }
        riga.append(testo);
    }

    // Every <si> of the shared strings gives one entry, the <t> texts below it joined; only the
    // entries up to the highest index that a cell names are read.
    void risolviCondivise()
    {
        if (_rimandi.isEmpty())
            return;
        const auto voce = _archivio.apri(QStringLiteral("xl/sharedStrings.xml"));
        if (!voce)
            return;
        QStringList stringhe;
        struct Aperta {
            Raccolta raccolta;
            int profondita;
            qsizetype indice;
        };
        QList<Aperta> aperte;
        LettoreXml x(*voce);
        bool basta = false;
        while (!basta && x.avanti()) {
            const int d = x.profondita();
            if (x.inizio()) {
                for (Aperta &a : aperte)
                    a.raccolta.inizio(x.nome(), d);
                if (x.nome() == u"si") {
                    if (stringhe.size() > _massimoIndice && aperte.isEmpty())
                        break;
                    // The place is taken when the element starts, which keeps the numbering that
                    // the cells refer to.
                    stringhe.append(QString());
                    aperte.append({Raccolta(soloT, false, x.caratteri()), d, stringhe.size() - 1});
                }
            } else if (x.testo()) {
                for (Aperta &a : aperte)
                    a.raccolta.testo(x.contenuto(), x.cdata());
            } else {
                if (!aperte.isEmpty() && aperte.last().profondita == d) {
                    stringhe[aperte.last().indice] = aperte.last().raccolta.risultato();
                    aperte.removeLast();
                    // With 2 as the highest index, reading ends when the third <si> closes and the
                    // list holds 3 entries.
                    basta = aperte.isEmpty() && stringhe.size() > _massimoIndice;
                }
                for (Aperta &a : aperte)
                    a.raccolta.fine(d);
            }
        }
        // An index beyond the strings read leaves the cell empty.
        for (const Rimando &r : std::as_const(_rimandi))
            if (r.indice < stringhe.size())
                _fogli[r.foglio].righe[r.riga][r.cella] = stringhe.at(r.indice);
    }

    Contenitore &_archivio;
    Bilancio _bilancio;
    DocumentoOffice _doc;
    QList<FoglioLetto> _fogli;
    QList<Rimando> _rimandi;
    // -1 until a cell names a shared string; risolviCondivise() returns before using it in that
    // case.
    qint64 _massimoIndice = -1;
};

} // namespace

// Builds a new reader for each workbook, since leggi() leaves its members filled.
DocumentoOffice _xlsx(Contenitore &archivio)
{
    LettoreXlsx lettore(archivio);
    return lettore.leggi();
}

} // namespace om::office
