// The office reader: the shared helpers, each format from small archives built here, the limits
// that cut a reading, and hostile archives that must be refused with a clear message.

#include "aiuti.h"
#include "archivi_office.h"

#include "app/lettori/office_interno.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

using namespace om;
using namespace om::office;
using namespace om::prova;

namespace {

// The reader refuses a prefix that is used without being declared, as ostili_data shows, so the
// fixtures declare the ones they use.
const QByteArray nsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const QByteArray nsFoglio = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray nsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray nsPacchetto = "http://schemas.openxmlformats.org/package/2006/relationships";

// --- Fixtures ------------------------------------------------------------------------------

QByteArray documentoWord(const QByteArray &corpo, const QByteArray &dichiarazione = "UTF-8")
{
    // Kept on a single line because errori_data expects exact columns. With the default encoding
    // 129 characters come before the body, so "<w:p></w:q>" ends at column 140, the one named in
    // the expected message. Any change to this wrapper moves those numbers.
    return "<?xml version=\"1.0\" encoding=\"" + dichiarazione + "\"?><w:document xmlns:w=\"" + nsW + "\"><w:body>" + corpo
           + "</w:body></w:document>";
}

QByteArray docxDi(const QByteArray &corpo)
{
    return archivioZip({{"word/document.xml", documentoWord(corpo)}});
}

QByteArray par(const QByteArray &testo)
{
    // The text goes in without escaping, so callers must pass valid XML text. Some rows rely on
    // this to place an entity or malformed bytes inside a paragraph.
    return "<w:p><w:r><w:t>" + testo + "</w:t></w:r></w:p>";
}

QByteArray paragrafi(int quanti)
{
    QByteArray c;
    // Numbering starts at 0, so the last of the first 3000 paragraphs reads "p2999";
    // docxLimiteBlocchi uses this to check where the reading stopped.
    for (int k = 0; k < quanti; ++k)
        c += par("p" + QByteArray::number(k));
    return c;
}

QByteArray foglioXml(const QByteArray &righe)
{
    // A sheet given with the range it declares: that goes ahead of the cells, as Excel writes it.
    QByteArray prima;
    QByteArray celle = righe;
    if (righe.startsWith("<dimension")) {
        // The cut falls just after the first "/>", so the range must be given as a self-closing
        // element at the very start of the rows.
        const qsizetype fine = righe.indexOf("/>") + 2;
        prima = righe.left(fine);
        celle = righe.mid(fine);
    }
    return "<worksheet xmlns=\"" + nsFoglio + "\">" + prima + "<sheetData>" + celle + "</sheetData></worksheet>";
}

// A workbook whose sheets are named Foglio1, Foglio2, ...; shared strings when given.
QByteArray xlsxDi(const QList<QByteArray> &fogli, const QByteArray &condivise = {})
{
    QByteArray libro = "<workbook xmlns=\"" + nsFoglio + "\" xmlns:r=\"" + nsRel + "\"><sheets>";
    QByteArray relazioni = "<Relationships xmlns=\"" + nsPacchetto + "\">";
    QList<VoceZip> voci;
    for (int k = 0; k < fogli.size(); ++k) {
        // The same number ties three things together: the sheet's r:id, the relationship's Id and
        // the name of the part. The reader goes from the first to the last through the second, so
        // a mismatch would make the sheet disappear from the result.
        const QByteArray n = QByteArray::number(k + 1);
        libro += "<sheet name=\"Foglio" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        relazioni += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        voci.append({"xl/worksheets/sheet" + n + ".xml", foglioXml(fogli.at(k))});
    }
    // The workbook and its relationships are complete only after the loop, so they enter the
    // archive after the sheets. Parts are looked up by name; xlsxFogli stores them in the opposite
    // order.
    voci.append({"xl/workbook.xml", libro + "</sheets></workbook>"});
    voci.append({"xl/_rels/workbook.xml.rels", relazioni + "</Relationships>"});
    // Without shared strings the part is left out altogether, so most sheets here are also a check
    // that its absence is accepted.
    if (!condivise.isEmpty())
        voci.append({"xl/sharedStrings.xml", "<sst xmlns=\"" + nsFoglio + "\">" + condivise + "</sst>"});
    return archivioZip(voci);
}

QByteArray righeNumerate(int quante)
{
    QByteArray r;
    // Row k holds the number k in column A, counting from 1: row 3 is one cell A3 with the value
    // 3. A result can therefore be checked by its row count or by its values.
    for (int k = 1; k <= quante; ++k)
        r += "<row r=\"" + QByteArray::number(k) + "\"><c r=\"A" + QByteArray::number(k) + "\"><v>" + QByteArray::number(k)
             + "</v></c></row>";
    return r;
}

QByteArray diapositiva(const QByteArray &paragrafi)
{
    return "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody>"
           + paragrafi + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

QByteArray contenutoOdf(const QByteArray &corpo)
{
    // Written without line breaks or an XML declaration. With an empty body it is 327 characters
    // long, and the "two roots" row of errori_data depends on that length.
    return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\"><office:body>"
           + corpo + "</office:body></office:document-content>";
}

QByteArray odfDi(const QByteArray &corpo)
{
    // The false stores the mimetype entry without compression and it comes first, as the
    // OpenDocument packaging rules ask.
    return archivioZip({{"mimetype", "application/vnd.oasis.opendocument", false}, {"content.xml", contenutoOdf(corpo)}});
}

QByteArray righeOds(int quante)
{
    QByteArray r;
    // Rows and cells carry no reference, since in this format their position follows from their
    // order and from the repeat counts.
    for (int k = 1; k <= quante; ++k)
        r += "<table:table-row><table:table-cell><text:p>" + QByteArray::number(k) + "</text:p></table:table-cell></table:table-row>";
    return r;
}

// --- Results as text -----------------------------------------------------------------------

QString cella(QString s)
{
    // Breaks and tabs become visible signs, so an expected result fits in a one-line literal and a
    // break inside a cell cannot be taken for anything else.
    s.replace(u'\n', u'⏎');
    s.replace(u'\t', u'⇥');
    return s;
}

QString tabella(const Tabella &t)
{
    // Commas and semicolons inside cells are not escaped. A cell holding "12,5" looks like two
    // cells, and a table without rows looks the same as one with a single empty cell: both give
    // "[]".
    QStringList righe;
    for (const QStringList &r : t) {
        QStringList celle;
        for (const QString &c : r)
            celle << cella(c);
        righe << celle.join(u',');
    }
    return u'[' + righe.join(u';') + u']';
}

// "tipo: part | part ..." with " +troncato" when cut: a paragraph is its text, preceded by "h2:"
// for a heading and "•" for a list item; a table is T[...]; a sheet is its name and [...]; a
// slide is its title and lines joined by "/".
QString descrivi(const DocumentoOffice &d)
{
    QStringList parti;
    for (const BloccoTesto &b : d.blocchi) {
        // A block that has a table is shown by it alone; its text, level and list mark are not
        // looked at. An empty paragraph still adds an empty part, which is why expected texts
        // contain " |  | ".
        if (b.tabella)
            parti << u'T' + tabella(*b.tabella);
        else
            parti << (b.livello ? QStringLiteral("h%1:").arg(b.livello) : QString()) + (b.elenco ? QStringLiteral("•") : QString())
                         + cella(b.testo);
    }
    for (const Foglio &f : d.fogli)
        parti << f.nome + tabella(f.righe);
    for (const Diapositiva &s : d.diapositive) {
        // The title takes the first place even when it is empty, so a blank slide appears as an
        // empty part and still counts in the order.
        QStringList righe{cella(s.titolo)};
        for (const QString &r : s.righe)
            righe << cella(r);
        parti << righe.join(u'/');
    }
    return d.tipo + u':' + parti.join(QStringLiteral(" | ")) + (d.troncato ? QStringLiteral(" +troncato") : QString());
}

// Compares a result with what is expected, where "#" stands for any number (ratios of
// compression depend on zlib).
bool somiglia(const QString &trovato, const QString &atteso)
{
    // The exact comparison comes first, so that an expected text containing a real "#" can still
    // match itself.
    if (trovato == atteso)
        return true;
    QStringList pezzi = atteso.split(u'#');
    if (pezzi.size() > 1) {
        // The pieces between the "#" signs are escaped one at a time and then joined with the
        // digit pattern; otherwise dots and parentheses in the messages would act as pattern
        // signs. "si espande # volte" accepts "si espande 950 volte" but not a missing number. The
        // anchors make the pattern cover the whole text.
        for (QString &p : pezzi)
            p = QRegularExpression::escape(p);
        const QRegularExpression schema(QRegularExpression::anchoredPattern(pezzi.join(QStringLiteral("[0-9]+"))));
        if (schema.match(trovato).hasMatch())
            return true;
    }
    // Both texts are cut to 300 characters because some rows give results of several MiB.
    qWarning().noquote() << "trovato:" << trovato.left(300) << "\natteso:" << atteso.left(300);
    return false;
}

QString leggiDescrivi(const QByteArray &byte, const QString &estensione, const LimitiOffice &limiti = {})
{
    // A format error becomes text, so the tables can list results and failures in the same column.
    // Other exceptions are not caught and make the test fail.
    try {
        return descrivi(office::leggiOffice(IngressoOffice{byte, estensione}, limiti));
    } catch (const ErroreFormato &e) {
        return QStringLiteral("errore: ") + e.messaggio;
    }
}

// "a,b;c" -> rows of cells; "∅" is a row without cells
Tabella righeDa(const QString &testo)
{
    Tabella t;
    // split() on an empty text would give one empty piece, and so a row with one empty cell. The
    // early return keeps "no rows" distinct from that.
    if (testo.isEmpty())
        return t;
    for (const QString &r : testo.split(u';'))
        t.append(r == u"∅" ? QStringList() : r.split(u','));
    return t;
}

} // namespace

class TestOffice : public QObject
{
    Q_OBJECT

private slots:
    // --- Shared helpers --------------------------------------------------------------------

    void numero_data()
    {
        QTest::addColumn<QString>("valore");
        QTest::addColumn<QString>("atteso");
        // A plain decimal number is rewritten with a decimal comma, at most six decimals and no
        // trailing zeros. Whatever does not have that form comes back exactly as it was.
        QTest::newRow("intero") << "42" << "42";
        QTest::newRow("reale intero") << "3.0" << "3";
        QTest::newRow("esponente") << "1E3" << "1000";
        QTest::newRow("meno zero") << "-0" << "0";
        QTest::newRow("mezzo") << "0.5" << "0,5";
        QTest::newRow("zeri finali") << "2.50" << "2,5";
        QTest::newRow("dodici e mezzo") << "12.500" << "12,5";
        QTest::newRow("sei decimali") << "0.1234567" << "0,123457";
        // Rounding to six decimals leaves zero, and the next row shows that the sign goes with it:
        // the result must not be "-0".
        QTest::newRow("minuscolo") << "1E-7" << "0";
        QTest::newRow("minuscolo negativo") << "-1E-7" << "0";
        // Underflow and overflow differ: this value is too small and becomes 0, while "1e999"
        // further down has no finite value and stays as text.
        QTest::newRow("sottoflusso") << "1e-999" << "0";
        QTest::newRow("segno più") << "+5" << "5";
        QTest::newRow("punto iniziale") << ".25" << "0,25";
        QTest::newRow("punto finale") << "5." << "5";
        QTest::newRow("negativo") << "-7.125" << "-7,125";
        QTest::newRow("da 10^15 in su") << "1e15" << "1000000000000000";
        // Between 2^50 and 2^51 a double still has steps of 0.25, so the half is exact and must
        // survive; a conversion through a short notation would lose it.
        QTest::newRow("grande con decimali") << "1234567890123456.5" << "1234567890123456,5";
        QTest::newRow("parola") << "parola" << "parola";
        QTest::newRow("vuoto") << "" << "";
        QTest::newRow("errore di formula") << "#DIV/0!" << "#DIV/0!";
        // Many number parsers accept this word, as well as "nan" and the hexadecimal form below.
        // Here they must stay text, or a cell containing that word would change.
        QTest::newRow("inf") << "inf" << "inf";
        QTest::newRow("Infinity") << "Infinity" << "Infinity";
        QTest::newRow("nan") << "nan" << "nan";
        QTest::newRow("esadecimale") << "0x10" << "0x10";
        // No trimming takes place: a leading space alone is enough to make the value text.
        QTest::newRow("spazio iniziale") << " 12" << " 12";
        QTest::newRow("solo segno") << "-" << "-";
        QTest::newRow("esponente vuoto") << "1e" << "1e";
        QTest::newRow("traboccante") << "1e999" << "1e999";
        QTest::newRow("virgola") << "1,5" << "1,5";
    }

    void numero()
    {
        QFETCH(QString, valore);
        QFETCH(QString, atteso);
        QCOMPARE(_numero(valore), atteso);
    }

    void colonna_data()
    {
        QTest::addColumn<QString>("riferimento");
        QTest::addColumn<qint64>("atteso");
        // The letters count in base 26 with A as 1 and no zero digit: "BH" is 2*26+8 = 60, and
        // "XFD" is 24*676+6*26+4 = 16384. "BH" and "BI" stand on either side of the limit of 60
        // columns.
        QTest::newRow("A1") << "A1" << 1LL;
        QTest::newRow("Z9") << "Z9" << 26LL;
        QTest::newRow("AA1") << "AA1" << 27LL;
        QTest::newRow("BH5") << "BH5" << 60LL;
        QTest::newRow("BI5") << "BI5" << 61LL;
        QTest::newRow("XFD1") << "XFD1" << 16384LL;
        // 0 means that there is no column, because the text does not begin with a capital letter.
        // Reading stops at the first character that is not one, so "Ab" further down is column 1.
        QTest::newRow("minuscole") << "a1" << 0LL;
        QTest::newRow("cifra prima") << "1A" << 0LL;
        QTest::newRow("vuoto") << "" << 0LL;
        QTest::newRow("si ferma alla minuscola") << "Ab" << 1LL;
    }

    void colonna()
    {
        QFETCH(QString, riferimento);
        QFETCH(qint64, atteso);
        QCOMPARE(_colonna(riferimento), atteso);
    }

    // Letters beyond any real column saturate: no overflow (the sanitizer would stop the test),
    // and the column stays beyond the limit, however many letters follow.
    void colonnaSatura()
    {
        // Ten letters give a value near 1.4*10^14, which a qint64 holds. A thousand would go far
        // past it, so the growth has to stop somewhere, and at no less than what ten letters give.
        const qint64 dieci = _colonna(QString(10, u'Z'));
        const qint64 mille = _colonna(QString(1000, u'Z') + QStringLiteral("1"));
        QVERIFY(dieci > limiteColonne);
        QVERIFY(mille >= dieci);
    }

    void rettangolo_data()
    {
        QTest::addColumn<QString>("righe");
        QTest::addColumn<QString>("attese");
        // The third column is blank in each row that has it and the last two rows are blank, so
        // both are dropped. A cell with just a space counts as blank.
        QTest::newRow("ultima colonna e ultime righe vuote") << "a,b, ;c,d,;, ;," << "a,b;c,d";
        QTest::newRow("tutte vuote") << " ,;," << "";
        // Blank rows before or between filled ones hold the position of what follows and must
        // stay. The second column, blank in the single row that has it, goes.
        QTest::newRow("righe vuote iniziali e interne restano") << ",;a;;b" << ";a;;b";
        // Short rows are filled up to the widest one, so that later code can index any column in
        // any row.
        QTest::newRow("righe allungate") << "a;b,c,d" << "a,,;b,c,d";
        // Spaces matter when deciding whether a cell is blank, but the text that is kept is not
        // trimmed.
        QTest::newRow("testi non ritagliati") << " a ,b" << " a ,b";
        QTest::newRow("riga senza celle in coda") << "a;∅" << "a";
    }

    void rettangolo()
    {
        QFETCH(QString, righe);
        QFETCH(QString, attese);
        QCOMPARE(_rettangolo(righeDa(righe)), righeDa(attese));
    }

    // Malformed sequences become U+FFFD, one per maximal invalid subpart; a sequence cut between
    // two pieces is joined again.
    void utf8_data()
    {
        QTest::addColumn<QByteArrayList>("pezzi");
        QTest::addColumn<QString>("atteso");
        const QString r(QChar(0xFFFD));
        QTest::newRow("valido") << QByteArrayList{"caff\xC3\xA8"} << QStringLiteral("caffè");
        // The first two bytes of "€" have to be held back until the next piece brings the third.
        // The row after this one cuts a character twice.
        QTest::newRow("tagliato tra due pezzi") << QByteArrayList{"a\xE2\x82", "\xAC"} << QStringLiteral("a€");
        QTest::newRow("quattro byte tagliati") << QByteArrayList{"\xF0\x9F", "\x98", "\x80!"} << QStringLiteral("😀!");
        // The literal is split because a hexadecimal escape takes all the hex digits that follow:
        // "\xFFb" would be read as one number.
        QTest::newRow("byte isolato") << QByteArrayList{"a\xFF" "b"} << "a" + r + "b";
        // 0xC0 cannot begin any valid sequence, so it is replaced alone and the byte after it
        // becomes a second fault.
        QTest::newRow("sovralungo") << QByteArrayList{"\xC0\xAF"} << r + r;
        // After 0xE0 the second byte must be at least 0xA0. The sequence is already broken there,
        // so the three bytes are replaced one by one. The surrogate and the value past U+10FFFF
        // below fail at their second byte too, giving three and four signs.
        QTest::newRow("sovralungo a tre") << QByteArrayList{"\xE0\x80\x80"} << r + r + r;
        QTest::newRow("surrogato") << QByteArrayList{"\xED\xA0\x80"} << r + r + r;
        QTest::newRow("oltre U+10FFFF") << QByteArrayList{"\xF4\x90\x80\x80"} << r + r + r + r;
        // Here the two bytes are a correct beginning that was cut short, so they count as one
        // fault and give one sign; the letter after them is kept.
        QTest::newRow("sequenza interrotta") << QByteArrayList{"\xE2\x82" "a"} << r + "a";
        QTest::newRow("incompleto alla fine") << QByteArrayList{"a\xF0\x9F\x98"} << "a" + r;
        QTest::newRow("continuazione sola") << QByteArrayList{"\x80\x80"} << r + r;
    }

    void utf8()
    {
        QFETCH(QByteArrayList, pezzi);
        QFETCH(QString, atteso);
        Utf8Sicuro u;
        QByteArray uscita;
        for (const QByteArray &p : pezzi)
            uscita += u.aggiungi(p);
        // fine() must follow the last piece: it gives the U+FFFD for a character that was begun
        // and not completed, which aggiungi() is still holding.
        uscita += u.fine();
        QCOMPARE(QString::fromUtf8(uscita), atteso);
    }

    // --- Word-processing documents ---------------------------------------------------------

    void docx_data()
    {
        QTest::addColumn<QByteArray>("corpo");
        using B = QByteArray;
        QTest::addColumn<QString>("atteso");
        // An empty paragraph and one with just a space follow each other, and a single empty block
        // is left between A and B.
        QTest::newRow("paragrafi vuoti compressi")
            << par("A") + "<w:p/><w:p><w:r><w:t> </w:t></w:r></w:p>" + par("B") << "testo:A |  | B";
        QTest::newRow("vuoto all'inizio resta") << "<w:p/>" + par("A") << "testo: | A";
        // The table already separates the text, so an empty paragraph right after it adds nothing.
        QTest::newRow("vuoto dopo una tabella sparisce")
            << "<w:tbl><w:tr><w:tc>" + par("x") + "</w:tc></w:tr></w:tbl><w:p/>" << "testo:T[x]";
        // Levels end up between 1 and 3: "heading9" gives 3 and "heading0" gives 1, while
        // "heading10" gives 1 as well. Titles and subtitles count as level 1, and the list style
        // gives a bullet without a level.
        QTest::newRow("stili")
            << B("<w:p><w:pPr><w:pStyle w:val=\"Heading 2\"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"Titolo\"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>c</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"Subtitle\"/></w:pPr><w:r><w:t>d</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/></w:pPr><w:r><w:t>e</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"heading9\"/></w:pPr><w:r><w:t>f</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"heading0\"/></w:pPr><w:r><w:t>g</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"heading10\"/></w:pPr><w:r><w:t>h</w:t></w:r></w:p>"
                   "<w:p><w:pPr><w:pStyle w:val=\"titolo1\"/></w:pPr><w:r><w:t>i</w:t></w:r></w:p>")
            << "testo:h2:a | h1:b | h1:c | h1:d | •e | h3:f | h1:g | h1:h | h1:i";
        // Two rules in one row: numbering makes the paragraph a list item even when it is also a
        // heading, and the first style found holds, so "Normal" does not cancel the heading.
        QTest::newRow("numerazione è un elenco; il primo stile conta")
            << B("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/></w:numPr><w:pStyle w:val=\"Heading1\"/>"
               "<w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>")
            << "testo:h1:•x";
        QTest::newRow("tabulazioni definite")
            << B("<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"left\" w:pos=\"1440\"/></w:tabs>"
               "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>")
            << "testo:⇥⇥x";
        // Both w:br and w:cr become line breaks. The text of another prefix's "t" is left out, and
        // the paragraph in the text box joins the one around it instead of becoming a block.
        QTest::newRow("a capo, altri prefissi, casella di testo")
            << B("<w:p xmlns:a=\"urn:a\"><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><a:t>no</a:t>"
               "<w:pict><w:txbxContent><w:p><w:r><w:t>c</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>")
            << "testo:a⏎b⏎c";
        QTest::newRow("spazi finali tolti, iniziali tenuti")
            << B("<w:p><w:r><w:t xml:space=\"preserve\">  a  </w:t></w:r></w:p>") << "testo:  a";
        QTest::newRow("testo e CDATA dentro w:t") << B("<w:p><w:r><w:t>a<![CDATA[<b>]]>&amp;</w:t></w:r></w:p>")
                                                 << "testo:a<b>&";
        // The third column and the last two rows hold no text and are dropped. The second cell of
        // row two is empty as well, but it stays because "b" keeps its column alive.
        QTest::newRow("tabella: ultima colonna e ultime righe vuote")
            << "<w:tbl><w:tblPr/><w:tr><w:tc>" + par("a") + "</w:tc><w:tc>" + par("b") + "</w:tc><w:tc><w:p/></w:tc></w:tr>"
                   "<w:tr><w:tc>" + par("c") + "</w:tc><w:tc><w:p/></w:tc><w:tc/></w:tr>"
                   "<w:tr><w:tc><w:p/></w:tc></w:tr><w:tr><w:tc>" + par(" ") + "</w:tc></w:tr></w:tbl>"
            << "testo:T[a,b;c,]";
        // A table that has rows stays as a block even when trimming leaves nothing of it. The next
        // row shows the other case: without any row, no block is made.
        QTest::newRow("tabella di celle vuote") << B("<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>") << "testo:T[]";
        QTest::newRow("tabella senza righe") << "<w:tbl><w:tblPr/></w:tbl>" + par("x") << "testo:x";
        // The paragraphs of a cell are joined with a line break and then the outer spaces of the
        // whole cell are removed, so " a" and "b " give "a⏎b".
        QTest::newRow("cella con due paragrafi, ritagliata")
            << "<w:tbl><w:tr><w:tc>" + par(" a") + par("b ") + "</w:tc></w:tr></w:tbl>" << "testo:T[a⏎b]";
        // The inner table does not become a block: its text continues the cell that contains it,
        // as one more line.
        QTest::newRow("tabella annidata nella cella")
            << "<w:tbl><w:tr><w:tc>" + par("a") + "<w:tbl><w:tr><w:tc>" + par("b") + "</w:tc></w:tr></w:tbl></w:tc>"
                   "<w:tc>" + par("c") + "</w:tc></w:tr></w:tbl>"
            << "testo:T[a⏎b,c]";
        // Paragraphs and tables are taken as direct children of the body. What sits in another
        // child, like "dentro", is passed over and does not mark the result as cut.
        QTest::newRow("altri figli del corpo saltati")
            << "<w:bookmarkStart w:id=\"0\"/><w:sdt><w:sdtContent>" + par("dentro") + "</w:sdtContent></w:sdt>" + par("fuori")
                   + "<w:sectPr/>"
            << "testo:fuori";
        // Paragraphs are recognised by local name whatever the prefix, unlike the text element,
        // which in an earlier row is ignored under "a".
        QTest::newRow("nome locale p con altro prefisso") << B("<x:p xmlns:x=\"urn:x\"><w:r><w:t>a</w:t></w:r></x:p>")
                                                        << "testo:a";
    }

    void docx()
    {
        QFETCH(QByteArray, corpo);
        QFETCH(QString, atteso);
        QCOMPARE(leggiDescrivi(docxDi(corpo), QStringLiteral("docx")), atteso);
    }

    void docxSenzaCorpo()
    {
        // The same namespace under another prefix is not read.
        const QByteArray xml = "<ns0:document xmlns:ns0=\"" + nsW + "\"><ns0:body>" + par("a").replace("w:", "ns0:")
                               + "</ns0:body></ns0:document>";
        // A document in which no body is recognised gives an empty result and not an error; the
        // error is kept for an archive without the part.
        QCOMPARE(leggiDescrivi(archivioZip({{"word/document.xml", xml}}), QStringLiteral("docx")), QStringLiteral("testo:"));
    }

    void docxLimiteBlocchi_data()
    {
        QTest::addColumn<QByteArray>("corpo");
        QTest::addColumn<int>("blocchi");
        QTest::addColumn<bool>("troncato");
        QTest::newRow("5000 paragrafi") << paragrafi(5000) << 3000 << true;
        // The cut is decided when another element starts after the 3000th block. The section
        // properties hold no text, yet after 3000 paragraphs they mark the document as cut, and
        // after 2999 they do not.
        QTest::newRow("2999 e le proprietà di sezione") << paragrafi(2999) + "<w:sectPr/>" << 2999 << false;
        QTest::newRow("3000 e le proprietà di sezione") << paragrafi(3000) + "<w:sectPr/>" << 3000 << true;
        QTest::newRow("3000 soli") << paragrafi(3000) << 3000 << false;
        // The reading stops at the limit: what lies beyond is never parsed.
        QTest::newRow("XML rotto oltre il limite") << paragrafi(3001) + "<w:p><rotto></w:p>" << 3000 << true;
    }

    void docxLimiteBlocchi()
    {
        QFETCH(QByteArray, corpo);
        QFETCH(int, blocchi);
        QFETCH(bool, troncato);
        const DocumentoOffice d = leggiOffice({docxDi(corpo), QStringLiteral("docx")});
        QCOMPARE(d.blocchi.size(), blocchi);
        QCOMPARE(d.troncato, troncato);
        // Since paragraphs are numbered from 0, the last text tells that the first ones were kept,
        // in order: "p2999" for 3000 blocks.
        QCOMPARE(d.blocchi.last().testo, QStringLiteral("p%1").arg(blocchi - 1));
    }

    void docxLimitiTabella_data()
    {
        QTest::addColumn<int>("righe");
        QTest::addColumn<int>("colonne");
        QTest::addColumn<QByteArray>("coda"); // after the rows, inside the table
        QTest::addColumn<QString>("dimensioni");
        QTest::addColumn<bool>("troncato");
        // The limits themselves, 1000 rows and 60 columns, are still allowed; one more of either
        // is left out and marks the document.
        QTest::newRow("1000 righe") << 1000 << 2 << QByteArray() << "1000x2" << false;
        QTest::newRow("60 colonne") << 2 << 60 << QByteArray() << "2x60" << false;
        QTest::newRow("troppe righe") << 1001 << 2 << QByteArray() << "1000x2" << true;
        QTest::newRow("troppe colonne") << 2 << 61 << QByteArray() << "2x60" << true;
        // What is left out holds no text: nothing is lost.
        QTest::newRow("righe vuote oltre il limite")
            << 1000 << 2 << QByteArray("<w:tr><w:tc><w:p/></w:tc></w:tr>").repeated(5) << "1000x2" << false;
    }

    void docxLimitiTabella()
    {
        QFETCH(int, righe);
        QFETCH(int, colonne);
        QFETCH(QByteArray, coda);
        QFETCH(QString, dimensioni);
        QFETCH(bool, troncato);
        QByteArray riga = "<w:tr>";
        for (int c = 0; c < colonne; ++c)
            riga += "<w:tc>" + par("c") + "</w:tc>";
        riga += "</w:tr>";
        const DocumentoOffice d = leggiOffice({docxDi("<w:tbl>" + riga.repeated(righe) + coda + "</w:tbl>" + par("dopo")), "docx"});
        // The paragraph after the table must be there even when the table was cut: the table's
        // limits end the table, not the document.
        QCOMPARE(d.blocchi.size(), 2);
        const Tabella &t = *d.blocchi.first().tabella;
        QCOMPARE(QStringLiteral("%1x%2").arg(t.size()).arg(t.first().size()), dimensioni);
        QCOMPARE(d.blocchi.last().testo, QStringLiteral("dopo"));
        QCOMPARE(d.troncato, troncato);
    }

    // The bytes are UTF-8 whatever the declaration says; malformed bytes become U+FFFD, also
    // where a character straddles two inflated pieces.
    void docxCodifica()
    {
        const QString r(QChar(0xFFFD));
        QByteArray xml = documentoWord(par("caff\xC3\xA8 \xFF!"), "ISO-8859-1");
        // Read as ISO-8859-1 the two bytes of "è" would become two characters and 0xFF would be a
        // valid letter, so the expected text tells the two decodings apart.
        DocumentoOffice d = leggiOffice({archivioZip({{"word/document.xml", xml}}), "docx"});
        QCOMPARE(d.blocchi.first().testo, QStringLiteral("caffè ") + r + u'!');

        // "è" across the 64 KiB boundary of the inflated stream
        QByteArray lungo = documentoWord("<w:p><w:r><w:t>@</w:t></w:r></w:p>");
        const qsizetype dove = lungo.indexOf('@');
        // The "@" marks where the text begins, at offset 144. Filling with 65535-144 letters puts
        // the first byte of "è" at offset 65535, the last of the first 64 KiB, and its second byte
        // at the start of the next piece.
        lungo.replace(dove, 1, QByteArray(65535 - dove, 'x') + "\xC3\xA8" + "y");
        d = leggiOffice({archivioZip({{"word/document.xml", lungo}}), "docx"});
        // One "è" and no U+FFFD: the half character at the end of the first piece was kept for the
        // second.
        QCOMPARE(d.blocchi.first().testo, QString(65535 - dove, u'x') + QStringLiteral("èy"));
    }

    // --- Spreadsheets ----------------------------------------------------------------------

    void xlsx_data()
    {
        QTest::addColumn<QByteArray>("righe");
        QTest::addColumn<QByteArray>("condivise");
        QTest::addColumn<QString>("atteso");
        // References decide the column, so the missing B1 and A2 appear as empty cells, and row
        // two is filled up to the width of row one.
        QTest::newRow("celle al loro posto")
            << QByteArray("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"C1\" t=\"inlineStr\"><is><t>z</t></is></c></row>"
                          "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>y</t></is></c></row>")
            << QByteArray() << "fogli:Foglio1[x,,z;,y,]";
        QTest::newRow("righe numerate 1 e 5")
            << QByteArray("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"5\"><c r=\"A5\"><v>5</v></c></row>") << QByteArray()
            << "fogli:Foglio1[1;;;;5]";
        // Row "3" leaves two empty rows before it. A row whose number is missing, not a number or
        // too large takes the place right after the previous one, so the values 3 to 6 land on
        // rows 3 to 6.
        QTest::newRow("riga senza numero o con numero non intero")
            << QByteArray("<row r=\"3\"><c><v>3</v></c></row><row><c><v>4</v></c></row><row r=\"x\"><c><v>5</v></c></row>"
                          "<row r=\"99999999999999999999999\"><c><v>6</v></c></row>")
            << QByteArray() << "fogli:Foglio1[;;3;4;5;6]";
        // C1 fills three places. A1 would lie before the end of the row, so it is appended as the
        // fourth cell instead of overwriting the first; the cell without a reference comes fifth.
        QTest::newRow("cella prima della fine della riga è accodata")
            << QByteArray("<row><c r=\"C1\"><v>c</v></c><c r=\"A1\"><v>a</v></c><c><v>b</v></c></row>") << QByteArray()
            << "fogli:Foglio1[,,c,a,b]";
        // Four blank rows as wide as the fifth come first, each written as 59 commas. Column 60 is
        // the last one allowed, so the value in "BI" is left out and the sheet is marked as cut.
        QTest::newRow("BH letta, BI saltata")
            << QByteArray("<row r=\"5\"><c r=\"BH5\"><v>60</v></c><c r=\"BI5\"><v>61</v></c></row>") << QByteArray()
            << "fogli:Foglio1[" + (QString(59, u',') + u';').repeated(4) + QString(59, u',') + "60] +troncato";
        // There are five strings, so index 7 finds nothing and gives an empty cell, as do an empty
        // index, "x" and a missing value. Index 4 joins all the text of its entry, with the "!" of
        // the rPh part. The two empty cells at the end are trimmed.
        QTest::newRow("stringhe condivise")
            << QByteArray("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>7</v></c><c t=\"s\"><v></v></c><c t=\"s\"><v>4</v></c>"
                          "<c t=\"s\"><v>x</v></c><c t=\"s\"/></row>")
            << QByteArray("<si><t>uno</t></si><si><t>due</t></si><si><t>tre</t></si><si><t>quattro</t></si>"
                          "<si><r><t>cin</t></r><r><t>que</t></r><rPh><t>!</t></rPh></si>")
            << "fogli:Foglio1[uno,,,cinque!]";
        // The "12,5" in the expected text is one cell, the number 12.500. Type "str" keeps "0x10"
        // as it is, and the last cell has a formula without a value, so its empty column is
        // dropped.
        QTest::newRow("tipi e numeri")
            << QByteArray("<row><c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c><v>12.500</v></c><c><v>42</v></c>"
                          "<c t=\"n\"><v>parola</v></c><c t=\"str\"><v>0x10</v></c><c t=\"e\"><v>#N/A</v></c><c><f>A1</f></c></row>")
            << QByteArray() << "fogli:Foglio1[VERO,FALSO,12,5,42,parola,0x10,#N/A]";
        QTest::newRow("testo in linea a pezzi")
            << QByteArray("<row><c t=\"inlineStr\"><is><r><t>a</t></r><r><t xml:space=\"preserve\"> b</t></r></is></c></row>")
            << QByteArray() << "fogli:Foglio1[a b]";
        // The second value of the first cell is ignored. In the second cell the value lies below
        // another element and does not count, so the column is blank and is trimmed.
        QTest::newRow("solo il primo v figlio")
            << QByteArray("<row><c><v>1</v><v>2</v></c><c><x><v>3</v></x></c></row>") << QByteArray() << "fogli:Foglio1[1]";
        QTest::newRow("foglio vuoto") << QByteArray() << QByteArray() << "fogli:Foglio1[]";
        // The long reference stays beyond the column limit instead of wrapping round to a small
        // number. Its cell is skipped, and A1 still finds the row empty and goes first.
        QTest::newRow("riferimento traboccante")
            << QByteArray("<row><c r=\"ZZZZZZZZZZZZZZZZZZZZZZZZZZ1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>") << QByteArray()
            << "fogli:Foglio1[2] +troncato";
    }

    void xlsx()
    {
        QFETCH(QByteArray, righe);
        QFETCH(QByteArray, condivise);
        QFETCH(QString, atteso);
        QCOMPARE(leggiDescrivi(xlsxDi({righe}, condivise), QStringLiteral("xlsx")), atteso);
    }

    // Which sheets the workbook and its relationships name, and which the archive holds.
    void xlsxFogli_data()
    {
        QTest::addColumn<QByteArray>("fogli");
        QTest::addColumn<QByteArray>("relazioni");
        QTest::addColumn<QString>("atteso");
        // The one relationship that leads to an existing part: the archive built by xlsxFogli
        // holds sheet1.xml and no other sheet, with the value 1 in its first cell.
        const QByteArray rel = "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>";
        QTest::newRow("r:id") << QByteArray("<sheet name=\"Uno\" r:id=\"rId1\"/>") << rel << "fogli:Uno[1]";
        // The id attribute is found by its local name, so the prefix bound to the usual namespace
        // is not required.
        QTest::newRow("id con altro prefisso") << QByteArray("<sheet name=\"Uno\" x:id=\"rId1\" xmlns:x=\"urn:x\"/>") << rel
                                               << "fogli:Uno[1]";
        QTest::newRow("senza nome") << QByteArray("<sheet r:id=\"rId1\"/>") << rel << "fogli:Foglio[1]";
        // A sheet whose relationship is missing is dropped without an error and without the mark
        // of a cut.
        QTest::newRow("relazione mancante") << QByteArray("<sheet name=\"Uno\" r:id=\"rId9\"/>") << rel << "fogli:";
        // A leading slash counts from the root of the archive; other targets are taken from the
        // "xl" folder. The next row shows that ".." is not resolved, so that sheet is not found.
        QTest::newRow("bersaglio assoluto")
            << QByteArray("<sheet name=\"Uno\" r:id=\"rId1\"/>")
            << QByteArray("<Relationship Id=\"rId1\" Target=\"/xl/worksheets/sheet1.xml\"/>") << "fogli:Uno[1]";
        QTest::newRow("bersaglio con ..")
            << QByteArray("<sheet name=\"Uno\" r:id=\"rId1\"/>")
            << QByteArray("<Relationship Id=\"rId1\" Target=\"../xl/worksheets/sheet1.xml\"/>") << "fogli:";
        QTest::newRow("parte del foglio assente")
            << QByteArray("<sheet name=\"Uno\" r:id=\"rId1\"/><sheet name=\"Due\" r:id=\"rId2\"/>")
            << rel + "<Relationship Id=\"rId2\" Target=\"worksheets/sheet2.xml\"/>" << "fogli:Uno[1]";
        // The first relationship points to a part that does not exist. Had the first one been
        // kept, the result would be "fogli:" with no sheet.
        QTest::newRow("l'ultima relazione con lo stesso id vince")
            << QByteArray("<sheet name=\"Uno\" r:id=\"rId1\"/>")
            << QByteArray("<Relationship Id=\"rId1\" Target=\"worksheets/sheet9.xml\"/>") + rel << "fogli:Uno[1]";
    }

    void xlsxFogli()
    {
        QFETCH(QByteArray, fogli);
        QFETCH(QByteArray, relazioni);
        QFETCH(QString, atteso);
        const QByteArray a = archivioZip({
            {"xl/workbook.xml", "<workbook xmlns=\"" + nsFoglio + "\" xmlns:r=\"" + nsRel + "\"><sheets>" + fogli + "</sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + nsPacchetto + "\">" + relazioni + "</Relationships>"},
            {"xl/worksheets/sheet1.xml", foglioXml("<row><c><v>1</v></c></row>")},
        });
        QCOMPARE(leggiDescrivi(a, QStringLiteral("xlsx")), atteso);
    }

    void xlsxSenzaParti()
    {
        // Unlike a Word archive without its document, which errori_data expects to fail, a
        // workbook that is missing gives a result with no sheets.
        QCOMPARE(leggiDescrivi(archivioZip({{"altro.txt", "x"}}), QStringLiteral("xlsx")), QStringLiteral("fogli:"));
    }

    void xlsxTreFogli()
    {
        const DocumentoOffice d = leggiOffice({xlsxDi({"<row><c><v>1</v></c></row>", "", "<row><c><v>3</v></c></row>"}), "xlsx"});
        // The empty sheet in the middle keeps its name and its place, so the sheets after it do
        // not shift.
        QCOMPARE(descrivi(d), QStringLiteral("fogli:Foglio1[1] | Foglio2[] | Foglio3[3]"));
    }

    void xlsxLimiteRighe_data()
    {
        QTest::addColumn<QByteArray>("righe");
        QTest::addColumn<int>("attese");
        QTest::addColumn<bool>("troncato");
        // 1000 rows is the limit: exactly that many leave the sheet whole, and the 1001st cuts it.
        QTest::newRow("1500 righe") << righeNumerate(1500) << 1000 << true;
        QTest::newRow("1000 righe") << righeNumerate(1000) << 1000 << false;
        // A row numbered beyond the limit still lands after the 1000th; the next one cuts.
        QTest::newRow("riga lontana") << righeNumerate(900) + "<row r=\"5000\"><c><v>x</v></c></row>" << 1001 << false;
        // The part is left at the limit: what lies beyond is never parsed.
        QTest::newRow("XML rotto oltre il limite") << righeNumerate(1001) + "<row><rotto></row>" << 1000 << true;
    }

    void xlsxLimiteRighe()
    {
        QFETCH(QByteArray, righe);
        QFETCH(int, attese);
        QFETCH(bool, troncato);
        const DocumentoOffice d = leggiOffice({xlsxDi({righe}), "xlsx"});
        QCOMPARE(d.fogli.first().righe.size(), attese);
        QCOMPARE(d.troncato, troncato);
    }

    // The shared strings are read only as far as the cells need them.
    void xlsxCondiviseFinoAlBisogno()
    {
        const QByteArray condivise = "<si><t>a</t></si><si><t>b</t></si><si><rotto></si>";
        // Index 1 needs the first two entries, so the broken third one is not reached. The call
        // after this asks for index 2, has to read into it, and must then report the fault of the
        // shared strings part.
        QCOMPARE(leggiDescrivi(xlsxDi({"<row><c t=\"s\"><v>1</v></c></row>"}, condivise), "xlsx"), QStringLiteral("fogli:Foglio1[b]"));
        QVERIFY(leggiDescrivi(xlsxDi({"<row><c t=\"s\"><v>2</v></c></row>"}, condivise), "xlsx")
                    .startsWith(QStringLiteral("errore: La parte «xl/sharedStrings.xml» non è XML ben formato")));
    }

    // Cells without a reference cannot widen a row past the column limit.
    void xlsxCelleSenzaRiferimento()
    {
        const DocumentoOffice d = leggiOffice({xlsxDi({"<row>" + QByteArray("<c><v>1</v></c>").repeated(100) + "</row>"}), "xlsx"});
        // 100 cells without a reference would each take the next place; the row stops at 60 and
        // the rest marks the sheet as cut.
        QCOMPARE(d.fogli.first().righe.first().size(), limiteColonne);
        QVERIFY(d.troncato);
    }

    // Wide sheets: the cells past the column limit (and in "ods" the rows past the row limit)
    // are left out before they are parsed. What the sheet shows, whether it is cut, and every
    // fault that refuses it stay what they are when every cell is parsed.
    void celleOltreILimite_data()
    {
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QByteArray>("archivio");
        QTest::addColumn<QString>("atteso");
        // Cells holding their column's number, from column `da` to `a`.
        const auto xlsx = [](int r, int da, int a, const QByteArray &coda = {}) {
            const QByteArray n = QByteArray::number(r);
            QByteArray x = "<row r=\"" + n + "\">";
            for (int c = da; c <= a; ++c) {
                QByteArray lettere;
                // Turns a column number into letters. There is no zero digit, hence the "- 1": for
                // 61, 60 % 26 = 8 gives "I", then k becomes 2 and gives "B", so "BI".
                for (int k = c; k > 0; k = (k - 1) / 26)
                    lettere.prepend(char('A' + (k - 1) % 26));
                x += "<c r=\"" + lettere + n + "\"><v>" + QByteArray::number(c) + "</v></c>";
            }
            return x + coda + "</row>";
        };
        // The cells carry no reference, so `da` and `a` choose the numbers written in them and how
        // many there are, not where they stand. The tail goes inside the row, after the last cell.
        const auto ods = [](int da, int a, const QByteArray &coda = {}) {
            QByteArray x = "<table:table-row>";
            for (int c = da; c <= a; ++c)
                x += "<table:table-cell office:value-type=\"float\"><text:p>" + QByteArray::number(c) + "</text:p></table:table-cell>";
            return x + coda + "</table:table-row>";
        };
        const auto odsDi = [](const QByteArray &righe) { return odfDi("<office:spreadsheet><table:table>" + righe + "</table:table></office:spreadsheet>"); };
        QStringList sessanta;
        for (int c = 1; c <= limiteColonne; ++c)
            sessanta << QString::number(c);
        // The whole visible row, "1,2,...,60", shared by the expected texts below.
        const QString riga = sessanta.join(u',');

        QTest::newRow("xlsx: 200 colonne") << "xlsx" << xlsxDi({xlsx(1, 1, 200) + xlsx(2, 1, 200) + xlsx(3, 1, 200)})
                                           << "fogli:Foglio1[" + QStringList(3, riga).join(u';') + "] +troncato";
        // The declared range only spares the filter's work: one that says less than the sheet
        // holds changes nothing of what is read.
        QTest::newRow("xlsx: intervallo dichiarato più stretto del foglio")
            << "xlsx" << xlsxDi({"<dimension ref=\"A1:B3\"/>" + xlsx(1, 1, 200) + xlsx(2, 1, 200) + xlsx(3, 1, 200)})
            << "fogli:Foglio1[" + QStringList(3, riga).join(u';') + "] +troncato";
        QTest::newRow("xlsx: intervallo dichiarato entro il limite")
            << "xlsx" << xlsxDi({"<dimension ref=\"A1:C2\"/>" + xlsx(1, 1, 3) + xlsx(2, 1, 3)}) << "fogli:Foglio1[1,2,3;1,2,3]";
        // The smallest case over the limit: one extra cell is enough to mark the sheet.
        QTest::newRow("xlsx: 61 colonne") << "xlsx" << xlsxDi({xlsx(1, 1, 61)}) << "fogli:Foglio1[" + riga + "] +troncato";
        // After two cells that are skipped for their column, an A1 follows. It lies to the left of
        // the row's end, so it must still be read and appended: skipping cannot jump to the end of
        // the row at the first cell too far right.
        QTest::newRow("xlsx: una cella a sinistra dopo quelle saltate")
            << "xlsx" << xlsxDi({xlsx(1, 1, 2, "<c r=\"BZ1\"><v>9</v></c><c r=\"CA1\"/><c r=\"A1\"><v>a</v></c>")})
            << "fogli:Foglio1[1,2,a] +troncato";
        // All the cells in the tail are beyond column 60, also the one whose reference is written
        // "&#66;K1" and means BK1. Line breaks, a comment and a CDATA section must not confuse the
        // search for where a skipped cell ends.
        QTest::newRow("xlsx: celle saltate su più righe di testo, con testo in linea, commenti e riferimenti")
            << "xlsx"
            << xlsxDi({xlsx(1, 59, 60, "\n<c r=\"BI1\" t=\"inlineStr\">\n<is><t>&amp;</t></is></c>\r\n<c r=\"BJ1\"><!-- nota --><v>1</v></c>"
                                        "<c r=\"BK1\"><v><![CDATA[2]]></v></c><c r=\"&#66;K1\"><v>3</v></c>")})
            << "fogli:Foglio1[" + QString(58, u',') + "59,60] +troncato";
        // The row nested in the skipped cell is still read as row 2, so what is inside such a cell
        // cannot be thrown away unseen.
        QTest::newRow("xlsx: una riga dentro una cella saltata resta una riga")
            << "xlsx" << xlsxDi({xlsx(1, 1, 1, "<c r=\"BZ1\"><v>9</v><row r=\"2\"><c r=\"A2\"><v>dentro</v></c></row></c>") + xlsx(3, 1, 1)})
            << "fogli:Foglio1[1;dentro;1] +troncato";
        // The wrong closing tag lies in a cell that is not shown. The file must be refused all the
        // same, as are the repeated attribute and the undeclared prefix in the rows below.
        QTest::newRow("xlsx: XML rotto in una cella saltata")
            << "xlsx" << xlsxDi({xlsx(1, 1, 100, "<c r=\"DA1\"><v>1</w></c>")})
            << "errore: La parte «xl/worksheets/sheet1.xml» non è XML ben formato (riga 1, colonna #).";
        QTest::newRow("xlsx: attributo ripetuto in una cella saltata")
            << "xlsx" << xlsxDi({xlsx(1, 1, 100, "<c r=\"DA1\" s=\"1\" s=\"2\"><v>1</v></c>")})
            << "errore: La parte «xl/worksheets/sheet1.xml» non è XML ben formato (riga 1, colonna #).";
        QTest::newRow("xlsx: prefisso non dichiarato in una cella saltata")
            << "xlsx" << xlsxDi({xlsx(1, 1, 100, "<c r=\"DA1\"><z:v>1</z:v></c>")})
            << "errore: La parte «xl/worksheets/sheet1.xml» usa il prefisso «z» senza dichiararlo (riga 1).";
        QTest::newRow("xlsx: l'errore dopo righe di testo saltate è alla sua riga")
            << "xlsx" << xlsxDi({xlsx(1, 1, 100, "<c r=\"DA1\">\n<v>\n1</v>\r\n</c>\r<c r=\"DB1\">\n</c>") + "<row><rotto></row>"})
            << "errore: La parte «xl/worksheets/sheet1.xml» non è XML ben formato (riga 6, colonna #).";
        // A CR before a skipped cell and a LF after it are two line breaks, not one CR LF.
        QTest::newRow("xlsx: a capo CR prima e LF dopo una cella saltata")
            << "xlsx" << xlsxDi({xlsx(1, 1, 100, "\r<c r=\"DA1\"><v>1</v></c>\n") + "<row><rotto></row>"})
            << "errore: La parte «xl/worksheets/sheet1.xml» non è XML ben formato (riga 3, colonna #).";

        QTest::newRow("ods: 200 celle") << "ods" << odsDi(ods(1, 200) + ods(1, 200)) << "fogli:Foglio[" + riga + ";" + riga + "] +troncato";
        // Past the 60th cell only blank cells: the sheet is whole.
        QTest::newRow("ods: oltre la sessantesima solo celle bianche")
            << "ods"
            << odsDi(ods(1, 60, "<table:table-cell><text:p> </text:p><text:p>\xC2\xA0<text:tab/></text:p></table:table-cell>"
                                "<table:table-cell table:number-columns-repeated=\"900\"/>"
                                "<table:table-cell><office:annotation><text:p>nota</text:p></office:annotation></table:table-cell>"))
            << "fogli:Foglio[" + riga + "]";
        // The first extra cell is blank and the second has text inside a span. A search that
        // stopped at the first cell, or looked just at direct text, would miss that something was
        // lost.
        QTest::newRow("ods: testo in una cella saltata, in profondità")
            << "ods" << odsDi(ods(1, 60, "<table:table-cell/><table:table-cell><text:p><text:span>x</text:span></text:p></table:table-cell>"))
            << "fogli:Foglio[" + riga + "] +troncato";
        // 59 copies of "a" leave one free place. The repeat count " 2 " is read in spite of its
        // spaces, but a single "b" fits; the other one and "c" are lost, hence the mark.
        QTest::newRow("ods: ripetizioni che riempiono la riga")
            << "ods"
            << odsDi("<table:table-row><table:table-cell table:number-columns-repeated=\"59\"><text:p>a</text:p></table:table-cell>"
                     "<table:table-cell table:number-columns-repeated=\" 2 \"><text:p>b</text:p></table:table-cell>"
                     "<table:table-cell><text:p>c</text:p></table:table-cell></table:table-row>")
            << "fogli:Foglio[" + QStringList(59, QStringLiteral("a")).join(u',') + ",b] +troncato";
        QStringList mille;
        for (int r = 1; r <= limiteRighe; ++r)
            mille << QString::number(r);
        // Fifty rows past the limit contain empty cells and empty paragraphs. Nothing readable is
        // lost, so the sheet counts as whole; the next row puts text there and the mark appears.
        QTest::newRow("ods: righe oltre il limite, bianche")
            << "ods"
            << odsDi(righeOds(1000)
                     + QByteArray("<table:table-row><table:table-cell/><table:table-cell><text:p/></table:table-cell></table:table-row>").repeated(50))
            << "fogli:Foglio[" + mille.join(u';') + "]";
        QTest::newRow("ods: righe oltre il limite, con testo")
            << "ods" << odsDi(righeOds(1000) + ods(1, 3)) << "fogli:Foglio[" + mille.join(u';') + "] +troncato";
        // The inner table shows up twice: its row is added to the outer sheet, filled up to 60
        // cells, and it is also a sheet with its own name. Both must survive although the cell
        // around it is the 61st.
        QTest::newRow("ods: una tabella dentro una cella saltata")
            << "ods"
            << odsDi(ods(1, 60, "<table:table-cell><table:table table:name=\"Dentro\"><table:table-row><table:table-cell><text:p>d</text:p>"
                                "</table:table-cell></table:table-row></table:table></table:table-cell>"))
            << "fogli:Foglio[" + riga + ";d" + QString(limiteColonne - 1, u',') + "] | Dentro[d]";
        QTest::newRow("ods: XML rotto in una cella saltata")
            << "ods" << odsDi(ods(1, 61, "<table:table-cell><text:p>x</text:q></table:table-cell>"))
            << "errore: La parte «content.xml» non è XML ben formato (riga 1, colonna #).";
    }

    void celleOltreILimite()
    {
        QFETCH(QString, estensione);
        QFETCH(QByteArray, archivio);
        QFETCH(QString, atteso);
        LimitiOffice ogniCella;
        // Turns the skipping off, so the same archive is read a second time with all its cells
        // parsed. This is the reference that the shortcut is measured against.
        ogniCella.saltaCelle = false;
        static const QRegularExpression colonna(QStringLiteral("colonna [0-9]+"));
        QString letto = leggiDescrivi(archivio, estensione);
        QString senzaSalti = leggiDescrivi(archivio, estensione, ogniCella);
        // Where on its line the parser stops may differ by the cells left out; the line does not.
        letto.replace(colonna, QStringLiteral("colonna #"));
        senzaSalti.replace(colonna, QStringLiteral("colonna #"));
        // The two readings are compared with each other before the expected text, so a failure
        // here means that skipping changed the result, while one on the next line means that both
        // readings changed.
        QCOMPARE(letto, senzaSalti);
        QCOMPARE(letto, atteso);
    }

    // --- Presentations ---------------------------------------------------------------------

    void pptx()
    {
        // slide10 is stored first but has to come last: slides follow their number, not the
        // archive's order or the alphabet. The four entries after slide1 resemble slides by name
        // or folder and must not be taken for them.
        const QByteArray a = archivioZip({
            {"ppt/slides/slide10.xml", diapositiva("<a:p><a:r><a:t>Dieci</a:t></a:r></a:p>")},
            {"ppt/slides/slide2.xml", diapositiva("<a:p><a:r><a:t>Due</a:t></a:r></a:p><a:p><a:r><a:t> riga </a:t></a:r><a:br/>"
                                                  "<a:r><a:t>segue</a:t></a:r></a:p><a:p><a:r><a:t>  </a:t></a:r></a:p>"
                                                  "<a:p><a:r><a:t>ultima</a:t></a:r></a:p>")},
            {"ppt/slides/slide1.xml", diapositiva("<a:p><a:r><a:t>  </a:t></a:r></a:p>")},
            {"ppt/slides/slide3.xml.bak", diapositiva("<a:p><a:r><a:t>no</a:t></a:r></a:p>")},
            {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
            {"ppt/slides/slideA.xml", diapositiva("<a:p><a:r><a:t>no</a:t></a:r></a:p>")},
            {"ppt/slideLayouts/slideLayout1.xml", diapositiva("<a:p><a:r><a:t>no</a:t></a:r></a:p>")},
        });
        // The blank first slide stays as an empty part. In the second, the first paragraph is the
        // title, the blank one is left out, and a:br adds nothing, so " riga " and "segue" join
        // into one line.
        QCOMPARE(leggiDescrivi(a, QStringLiteral("pptx")), QStringLiteral("diapositive: | Due/ riga segue/ultima | Dieci"));
        QCOMPARE(leggiDescrivi(archivioZip({{"x.xml", "<x/>"}}), QStringLiteral("pptx")), QStringLiteral("diapositive:"));
    }

    void pptxLimiteDiapositive()
    {
        QList<VoceZip> voci;
        // Goes one past the limit. Since slides are ordered by number, the last one kept must be
        // titled with the limit itself.
        for (int k = 1; k <= limiteDiapositive + 1; ++k)
            voci.append({QStringLiteral("ppt/slides/slide%1.xml").arg(k), diapositiva("<a:p><a:r><a:t>" + QByteArray::number(k) + "</a:t></a:r></a:p>")});
        const DocumentoOffice d = leggiOffice({archivioZip(voci), "pptx"});
        QCOMPARE(d.diapositive.size(), limiteDiapositive);
        QCOMPARE(d.diapositive.last().titolo, QString::number(limiteDiapositive));
        QVERIFY(d.troncato);
    }

    // --- OpenDocument ----------------------------------------------------------------------

    void odf_data()
    {
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QByteArray>("corpo");
        QTest::addColumn<QString>("atteso");
        // The covered cell and the CDATA text are left out, text:tab becomes a tab and text:s adds
        // nothing. The row repeated three times appears once. The second table has no name and no
        // text, yet it stays as "Foglio[]".
        QTest::newRow("ods: celle, righe d'intestazione, celle coperte")
            << "ods"
            << QByteArray("<office:spreadsheet><table:table table:name=\"Conti\"><table:table-header-rows><table:table-row>"
                          "<table:table-cell><text:p>a</text:p><text:p>b<text:tab/>c<text:s/>d</text:p></table:table-cell>"
                          "<table:covered-table-cell><text:p>no</text:p></table:covered-table-cell>"
                          "<table:table-cell><text:p>e<![CDATA[x]]></text:p></table:table-cell>"
                          "</table:table-row></table:table-header-rows>"
                          "<table:table-row-group><table:table-row table:number-rows-repeated=\"3\"><table:table-cell>"
                          "<text:p>f</text:p></table:table-cell></table:table-row></table:table-row-group></table:table>"
                          "<table:table><table:table-row><table:table-cell/></table:table-row></table:table></office:spreadsheet>")
            << "fogli:Conti[a⏎b⇥cd,e;f,] | Foglio[]";
        // A repeat count of 2 gives two cells, while 0 and a value that is not a number count as
        // 1.
        QTest::newRow("ods: colonne ripetute")
            << "ods"
            << QByteArray("<table:table><table:table-row><table:table-cell table:number-columns-repeated=\"2\"><text:p>x</text:p>"
                          "</table:table-cell><table:table-cell table:number-columns-repeated=\"0\"><text:p>y</text:p>"
                          "</table:table-cell><table:table-cell table:number-columns-repeated=\"z\"><text:p>w</text:p>"
                          "</table:table-cell></table:table-row></table:table>")
            << "fogli:Foglio[x,x,y,w]";
        // The first paragraph with text is the title. The blank one is skipped, a list item
        // becomes a line with its leading space, and the empty page remains as an empty slide.
        QTest::newRow("odp: pagine")
            << "odp"
            << QByteArray("<office:presentation><draw:page><draw:frame><draw:text-box><text:p>Titolo</text:p>"
                          "<text:p> </text:p><text:list><text:list-item><text:p> punto</text:p></text:list-item></text:list>"
                          "</draw:text-box></draw:frame></draw:page><draw:page/></office:presentation>")
            << "diapositive:Titolo/ punto | ";
        // Heading levels go from 1 to 3: a missing level or 0 gives 1, and 7 gives 3. Both empty
        // paragraphs stay, unlike in "docx", where they collapse. A section is looked into, and a
        // line break adds nothing to the text.
        QTest::newRow("odt: titoli, paragrafi, elenchi")
            << "odt"
            << QByteArray("<office:text><text:h text:outline-level=\"2\">Due</text:h><text:h>Senza</text:h>"
                          "<text:h text:outline-level=\"7\">Sette</text:h><text:h text:outline-level=\"0\">Zero</text:h>"
                          "<text:p/><text:p/><text:list><text:list-item><text:p>voce</text:p>"
                          "<text:list><text:list-item><text:p>sotto</text:p></text:list-item></text:list></text:list-item>"
                          "</text:list><text:section><text:p>a<text:tab/>b<text:line-break/>c</text:p></text:section></office:text>")
            << "testo:h2:Due | h1:Senza | h3:Sette | h1:Zero |  |  | •voce | •sotto | a⇥bc";
        // The cell keeps its own paragraph, while the heading and the list inside it become blocks
        // after the table. Column repeats are not applied here, so "b" appears once. A table
        // without rows stays as "T[]", unlike in "docx".
        QTest::newRow("odt: tabelle")
            << "odt"
            << QByteArray("<office:text><table:table><table:table-row><table:table-cell><text:p>a</text:p>"
                          "<text:h>titolo in cella</text:h><text:list><text:list-item><text:p>in elenco</text:p></text:list-item>"
                          "</text:list></table:table-cell><table:table-cell table:number-columns-repeated=\"3\"><text:p>b</text:p>"
                          "</table:table-cell></table:table-row><table:table-row><table:table-cell/></table:table-row></table:table>"
                          "<table:table/><text:p>fine</text:p></office:text>")
            << "testo:T[a,b] | h1:titolo in cella | •in elenco | T[] | fine";
        // The inner row is added to the outer table as a row of its own, and the inner table also
        // follows as a separate block.
        QTest::newRow("odt: tabella annidata")
            << "odt"
            << QByteArray("<office:text><table:table><table:table-row><table:table-cell><text:p>a</text:p><table:table>"
                          "<table:table-row><table:table-cell><text:p>b</text:p></table:table-cell></table:table-row></table:table>"
                          "</table:table-cell></table:table-row></table:table></office:text>")
            << "testo:T[a;b] | T[b]";
        QTest::newRow("odt: senza office:text") << "odt" << QByteArray("<office:spreadsheet/>") << "testo:";
    }

    void odf()
    {
        QFETCH(QString, estensione);
        QFETCH(QByteArray, corpo);
        QFETCH(QString, atteso);
        QCOMPARE(leggiDescrivi(odfDi(corpo), estensione), atteso);
    }

    void odfLimiti_data()
    {
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QByteArray>("corpo");
        QTest::addColumn<QString>("dimensioni"); // blocks, or rows x columns of the first sheet or table
        QTest::addColumn<bool>("troncato");
        QByteArray p3000;
        for (int k = 0; k < limiteBlocchi; ++k)
            p3000 += "<text:p>p</text:p>";
        // 1025 cells in total, written as two elements. A spreadsheet applies the repeat and fills
        // all 60 columns; a text document does not and finds the two cells "x" and "y".
        const QByteArray cella1024 = "<table:table-row><table:table-cell table:number-columns-repeated=\"1024\"><text:p>x</text:p>"
                                     "</table:table-cell><table:table-cell><text:p>y</text:p></table:table-cell></table:table-row>";
        QTest::newRow("ods 1500 righe") << "ods" << "<table:table>" + righeOds(1500) + "</table:table>" << "1000x1" << true;
        QTest::newRow("ods 1000 righe") << "ods" << "<table:table>" + righeOds(1000) + "</table:table>" << "1000x1" << false;
        QTest::newRow("ods ripetizione 1024") << "ods" << "<table:table>" + cella1024 + "</table:table>" << "1x60" << true;
        // Trailing empty cells and rows, as spreadsheet programs write them, hold no text: the
        // sheet is whole.
        QTest::newRow("ods celle e righe vuote ripetute oltre i limiti")
            << "ods"
            << "<table:table>" + righeOds(1000).replace("</table:table-row>", "<table:table-cell table:number-columns-repeated=\"1023\"/></table:table-row>")
                   + "<table:table-row table:number-rows-repeated=\"1047576\"><table:table-cell table:number-columns-repeated=\"1024\"/>"
                     "</table:table-row></table:table>"
            << "1000x1" << false;
        // The second sheet is within the limits. Reading it must not clear the mark that the first
        // one set.
        QTest::newRow("ods foglio dopo uno troncato")
            << "ods" << "<table:table>" + righeOds(1001) + "</table:table><table:table>" + righeOds(2) + "</table:table>"
            << "1000x1" << true;
        QTest::newRow("odt 3000 paragrafi") << "odt" << "<office:text>" + p3000 + "</office:text>" << "3000" << false;
        // chopped(9) removes the last "</text:p>", so the span lies inside the 3000th paragraph.
        // An element at that point is not a new block, and the document is whole.
        QTest::newRow("odt 3000 paragrafi con elementi dentro l'ultimo")
            << "odt" << "<office:text>" + p3000.chopped(9) + "<text:span>s</text:span></text:p></office:text>" << "3000" << false;
        QTest::newRow("odt 3001 paragrafi") << "odt" << "<office:text>" + p3000 + "<text:p>q</text:p></office:text>" << "3000" << true;
        QTest::newRow("odt tabella di 1001 righe")
            << "odt" << "<office:text><table:table>" + righeOds(1001) + "</table:table></office:text>" << "1000x1" << true;
        QTest::newRow("odt tabella ripetizioni non applicate")
            << "odt" << "<office:text><table:table>" + cella1024 + "</table:table></office:text>" << "1x2" << false;
    }

    void odfLimiti()
    {
        QFETCH(QString, estensione);
        QFETCH(QByteArray, corpo);
        QFETCH(QString, dimensioni);
        QFETCH(bool, troncato);
        const DocumentoOffice d = leggiOffice({odfDi(corpo), estensione});
        QString trovate;
        const Tabella *t = nullptr;
        // Measures the first sheet, or else the first block when it is a table; a text without a
        // table at its start is measured by its number of blocks. The tables used here have at
        // least one row, which first() requires.
        if (!d.fogli.isEmpty())
            t = &d.fogli.first().righe;
        else if (!d.blocchi.isEmpty() && d.blocchi.first().tabella)
            t = &*d.blocchi.first().tabella;
        trovate = t ? QStringLiteral("%1x%2").arg(t->size()).arg(t->first().size()) : QString::number(d.blocchi.size());
        QCOMPARE(trovate, dimensioni);
        QCOMPARE(d.troncato, troncato);
    }

    // --- Failures ----------------------------------------------------------------------------

    void errori_data()
    {
        QTest::addColumn<QByteArray>("byte");
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("messaggio");
        // A valid archive that lacks the main part, so the message must concern the missing
        // content and not the ZIP format.
        const QByteArray senza = archivioZip({{"altro.xml", "<a/>"}});
        QByteArray tagliato = docxDi(par("x"));
        // A ZIP ends with a record of at least 22 bytes from which its directory is found. Taking
        // away 30 bytes removes that record, so the file is no longer recognised as an archive.
        tagliato.chop(30);
        QTest::newRow("non è uno ZIP") << QByteArray("ciao, non sono un archivio") << "docx" << "Il file non è un archivio ZIP.";
        QTest::newRow("file vuoto") << QByteArray() << "xlsx" << "Il file non è un archivio ZIP.";
        QTest::newRow("archivio tagliato") << tagliato << "docx" << "Il file non è un archivio ZIP.";
        QTest::newRow("docx senza documento") << senza << "docx" << "documento Word senza testo";
        QTest::newRow("odt senza contenuto") << senza << "odt" << "documento OpenDocument senza contenuto";
        QTest::newRow("ods senza contenuto") << senza << "ods" << "documento OpenDocument senza contenuto";
        QTest::newRow("odp senza contenuto") << senza << "odp" << "documento OpenDocument senza contenuto";
        // The extension alone chooses the reader: the content is a good Word document and is still
        // refused. The row below shows that capitals matter and that the message repeats the
        // extension as given.
        QTest::newRow("estensione doc") << docxDi(par("x")) << "doc" << "formato doc non supportato";
        QTest::newRow("estensione in maiuscolo") << docxDi(par("x")) << "DOCX" << "formato DOCX non supportato";
        // 129 characters of wrapper, 5 of "<w:p>" and 6 of the wrong closing tag put the parser at
        // column 140.
        QTest::newRow("XML rotto")
            << archivioZip({{"word/document.xml", documentoWord("<w:p></w:q>")}}) << "docx"
            << "La parte «word/document.xml» non è XML ben formato (riga 1, colonna 140).";
        // The first document ends at 327 and "<altro/>" adds 8, hence 335.
        QTest::newRow("due radici") << archivioZip({{"content.xml", contenutoOdf("") + "<altro/>"}}) << "odt"
                                    << "La parte «content.xml» non è XML ben formato (riga 1, colonna 335).";
        QTest::newRow("parte vuota") << archivioZip({{"word/document.xml", ""}}) << "docx"
                                     << "La parte «word/document.xml» è vuota o interrotta: non è un documento XML completo.";
        // Ten characters less leave the last closing tag unfinished. The text simply ends too
        // early, so the message speaks of an interrupted part and not of a wrong line and column.
        QTest::newRow("parte interrotta") << archivioZip({{"word/document.xml", documentoWord(par("x")).chopped(10)}}) << "docx"
                                          << "La parte «word/document.xml» è vuota o interrotta: non è un documento XML completo.";
        // XML itself defines just five named entities and this is not one of them. 129 characters
        // of wrapper, 15 of opening tags and 6 of the entity give column 150.
        QTest::newRow("entità non dichiarata") << archivioZip({{"word/document.xml", documentoWord(par("&nbsp;"))}}) << "docx"
                                               << "La parte «word/document.xml» non è XML ben formato (riga 1, colonna 150).";
    }

    void errori()
    {
        QFETCH(QByteArray, byte);
        QFETCH(QString, estensione);
        QFETCH(QString, messaggio);
        QCOMPARE(leggiDescrivi(byte, estensione), QStringLiteral("errore: ") + messaggio);
    }

    // Hostile archives end with a clear message, quickly and without holding what they inflate
    // to. Caps are small here so that the fixtures stay small; the benchmark uses the real ones.
    void ostili_data()
    {
        QTest::addColumn<QByteArray>("byte");
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("atteso");
        const QByteArray testoEnorme = documentoWord("<w:p><w:r><w:t>" + QByteArray(3 << 20, 'a') + "</w:t></w:r></w:p>");
        QByteArray bugiardo = archivioZip({{"word/document.xml", testoEnorme}});
        // The archive now claims that the part is 100 bytes long. The reader has to stop on what
        // really comes out, because the declared size alone would let the 3 MiB through.
        dichiaraDimensione(bugiardo, 100);
        QList<VoceZip> diapositive;
        // Each slide stays under the cap of 1 MiB per part. Three make 1800 KiB and the fourth
        // goes past the 2048 KiB allowed for the whole document, so the total is what stops the
        // reading.
        for (int k = 1; k <= 5; ++k)
            diapositive.append({QStringLiteral("ppt/slides/slide%1.xml").arg(k), diapositiva("<a:p><a:r><a:t>" + QByteArray(600 << 10, 'x') + "</a:t></a:r></a:p>")});
        QTest::newRow("bomba: una parte oltre il tetto")
            << archivioZip({{"word/document.xml", testoEnorme}}) << "docx"
            << "errore: La parte «word/document.xml» si espande # volte, fino a 3 MiB: troppo per un'anteprima.";
        // Stored without compression the part has no expansion ratio to report, so the message
        // names just the cap.
        QTest::newRow("una parte non compressa oltre il tetto")
            << archivioZip({{"word/document.xml", testoEnorme, false}}) << "docx"
            << "errore: La parte «word/document.xml» si espande oltre 1 MiB: troppo per un'anteprima.";
        QTest::newRow("bomba che dichiara 100 byte")
            << bugiardo << "docx" << "errore: La parte «word/document.xml» si espande oltre 1 MiB: troppo per un'anteprima.";
        QTest::newRow("bomba divisa tra più parti")
            << archivioZip(diapositive) << "pptx" << "errore: Il documento si espande oltre 2 MiB: troppo per un'anteprima.";
        // The declaration is refused as such, before any entity is expanded. The entities here are
        // small: c is ten times b, which is ten times a, 1000 characters in all.
        QTest::newRow("entità DTD")
            << archivioZip({{"word/document.xml", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
                                                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                                                   "<w:document xmlns:w=\"" + nsW + "\"><w:body><w:p><w:r><w:t>&c;</w:t></w:r></w:p></w:body></w:document>"}})
            << "docx" << "errore: La parte «word/document.xml» contiene una dichiarazione DTD, che i documenti Office non usano: non viene letta.";
        QTest::newRow("prefisso non dichiarato")
            << archivioZip({{"word/document.xml", "<w:document><w:body/></w:document>"}}) << "docx"
            << "errore: La parte «word/document.xml» usa il prefisso «w» senza dichiararlo (riga 1).";
        QTest::newRow("prefisso di attributo non dichiarato")
            << xlsxDi({"<row><c x:r=\"A1\"><v>1</v></c></row>"}) << "xlsx"
            << "errore: La parte «xl/worksheets/sheet1.xml» usa il prefisso «x» senza dichiararlo (riga 1).";
        // The prefix is declared on the first paragraph and ends with it, so its use on the next
        // sibling is undeclared. Remembering every prefix ever seen would let this through.
        QTest::newRow("prefisso dichiarato solo in un ramo chiuso")
            << docxDi("<w:p xmlns:q=\"urn:q\"/><q:p/>") << "docx"
            << "errore: La parte «word/document.xml» usa il prefisso «q» senza dichiararlo (riga 1).";
        // The depth is limited even inside elements whose content is otherwise skipped: 300 levels
        // against the 256 allowed.
        QTest::newRow("annidamento profondo")
            << docxDi(QByteArray("<w:sdt>").repeated(300) + QByteArray("</w:sdt>").repeated(300)) << "docx"
            << "errore: La parte «word/document.xml» annida gli elementi oltre 256 livelli (riga 1).";
        // Each nested paragraph takes the text below it: ten of them make ten copies of 600 KiB.
        QTest::newRow("paragrafi annidati che moltiplicano il testo")
            << archivioZip({{"ppt/slides/slide1.xml", diapositiva(QByteArray("<a:p>").repeated(10) + "<a:r><a:t>" + QByteArray(600 << 10, 'x')
                                                                  + "</a:t></a:r>" + QByteArray("</a:p>").repeated(10))}})
            << "pptx" << "errore: Il documento contiene troppo testo per un'anteprima.";
        // 0xC3 announces a second byte, but 0x28 is a plain "(". The first is replaced and the
        // parenthesis survives; 0xFF is then a fault of its own.
        QTest::newRow("UTF-8 non valido") << docxDi(par("\xC3\x28\xFF")) << "docx" << QStringLiteral("testo:\uFFFD(\uFFFD");
        // The row number is 2^64 + 1, which would wrap round to 1 in 64 bits. The cell with 5000
        // letters is beyond the limit and is skipped, so the result has the value of B1 alone, in
        // the second column.
        QTest::newRow("riferimento di cella traboccante")
            << xlsxDi({"<row r=\"18446744073709551617\"><c r=\"" + QByteArray(5000, 'Z') + "18446744073709551617\"><v>1</v></c>"
                       "<c r=\"B1\"><v>2</v></c></row>"})
            << "xlsx" << "fogli:Foglio1[,2] +troncato";
        // The length is given explicitly because the literal contains zero bytes and would
        // otherwise end at the first. There are no entries behind the record: the number it
        // declares is enough for the refusal.
        QTest::newRow("directory finale che dichiara troppe voci")
            << QByteArray("PK\5\6\0\0\0\0\xFF\xFF\xFF\xFF\0\0\0\0\0\0\0\0\0\0", 22) << "docx"
            << "errore: L'archivio contiene troppe voci (65535; al massimo 20000).";
    }

    void ostili()
    {
        QFETCH(QByteArray, byte);
        QFETCH(QString, estensione);
        QFETCH(QString, atteso);
        LimitiOffice limiti;
        limiti.espansoVoce = 1 << 20;
        limiti.espansoTotale = 2 << 20;
        // The row with ten nested paragraphs depends on this limit: its single part of about 600
        // KiB passes both inflation caps, but ten copies of the text make about 6 million
        // characters, more than the 4 MiB allowed here.
        limiti.caratteri = 4 << 20;
        QVERIFY(somiglia(leggiDescrivi(byte, estensione, limiti), atteso));
    }

    // With the real caps: a part that inflates far more than XML does is refused once a few MiB
    // came out, whatever it declares; a large part stored without compression is read.
    void rapporto_data()
    {
        QTest::addColumn<QByteArray>("byte");
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("atteso");
        const QByteArray testoEnorme = documentoWord("<w:p><w:r><w:t>" + QByteArray(16 << 20, 'a') + "</w:t></w:r></w:p>");
        QByteArray bugiardo = archivioZip({{"word/document.xml", testoEnorme}});
        // With a false size the refusal can come only from comparing what has been inflated with
        // the compressed bytes, so the expected message gives the limit of 200 and no exact ratio.
        dichiaraDimensione(bugiardo, 100);
        QList<VoceZip> diapositive;
        // Twelve slides of 600 KiB come to about 7 MiB. The message expected for them speaks of
        // the document, so the ratio is also kept over all the parts together and splitting the
        // text does not avoid it.
        for (int k = 1; k <= 12; ++k)
            diapositive.append({QStringLiteral("ppt/slides/slide%1.xml").arg(k), diapositiva("<a:p><a:r><a:t>" + QByteArray(600 << 10, 'x') + "</a:t></a:r></a:p>")});
        QTest::newRow("bomba che dichiara 100 byte")
            << bugiardo << "docx" << "errore: La parte «word/document.xml» si espande più di 200 volte: troppo per un'anteprima.";
        QTest::newRow("bomba divisa tra più parti")
            << archivioZip(diapositive) << "pptx" << "errore: Il documento si espande più di 200 volte: troppo per un'anteprima.";
        // This part declares its real size, so the message can state both the ratio and the 40
        // MiB. The ratio depends on zlib, hence the "#".
        QTest::newRow("bomba che si dichiara")
            << archivioZip({{"word/document.xml", documentoWord("<w:p><w:r><w:t>" + QByteArray(40 << 20, 'a') + "</w:t></w:r></w:p>")}})
            << "docx" << "errore: La parte «word/document.xml» si espande # volte, fino a 40 MiB: troppo per un'anteprima.";
        // 6 MiB with a ratio of 1: size alone must not lead to a refusal, and the paragraph after
        // the large one must be reached as well.
        QTest::newRow("parte grande non compressa")
            << archivioZip({{"word/document.xml", documentoWord(par(QByteArray(6 << 20, 'a')) + par("b")), false}}) << "docx"
            << "testo:" + QString(6 << 20, u'a') + " | b";
    }

    void rapporto()
    {
        QFETCH(QByteArray, byte);
        QFETCH(QString, estensione);
        QFETCH(QString, atteso);
        QVERIFY(somiglia(leggiDescrivi(byte, estensione), atteso));
    }

    // More entries than the cap, in a real archive.
    void troppeVoci()
    {
        QList<VoceZip> voci;
        // The loop includes 20000, so there are 20001 entries, one over the cap. Empty and stored,
        // they keep the archive small.
        for (int k = 0; k <= 20000; ++k)
            voci.append({QStringLiteral("v%1").arg(k), QByteArray(), false});
        // The archive has no Word document either. Getting this message shows that the entries are
        // counted before the part is looked for.
        QCOMPARE(leggiDescrivi(archivioZip(voci), QStringLiteral("docx")),
                 QStringLiteral("errore: L'archivio contiene troppe voci (20001; al massimo 20000)."));
    }

    // A document that a limit has already cut ends at an inflation cap with what it has, instead
    // of being refused: a long spreadsheet keeps its first rows.
    void tettoDopoUnLimite()
    {
        LimitiOffice limiti;
        limiti.espansoVoce = 1 << 20;
        const QByteArray corpo = "<table:table table:name=\"Lungo\">" + righeOds(40000) + "</table:table>";
        // Checks the fixture itself: if the rows were too short to pass the cap, the test would
        // succeed without having tried it.
        QVERIFY(corpo.size() > 2 * limiti.espansoVoce);
        const DocumentoOffice d = office::leggiOffice({odfDi(corpo), "ods"}, limiti);
        QCOMPARE(d.fogli.size(), 1);
        QCOMPARE(d.fogli.first().nome, QStringLiteral("Lungo"));
        // The row limit is reached within the first part of the text, well before the cap. The
        // rows beyond it have text, so the result is already marked as cut when the cap arrives,
        // and is then returned instead of refused.
        QCOMPARE(d.fogli.first().righe.size(), limiteRighe);
        QVERIFY(d.troncato);
        // Without a limit reached first, the same cap refuses the part.
        const QByteArray largo = "<table:table><table:table-row><table:table-cell><text:p>" + QByteArray(2 << 20, 'x')
                                 + "</text:p></table:table-cell></table:table-row></table:table>";
        QVERIFY(leggiDescrivi(odfDi(largo), QStringLiteral("ods"), limiti).startsWith(QStringLiteral("errore: La parte «content.xml» si espande")));
    }

    // The texts of the whole result are budgeted: many sheets stop once it is spent.
    void bilancioTesti()
    {
        LimitiOffice limiti;
        // Each sheet has 1000 texts. After two, 2000 of 2500 are spent, so the third is still read
        // to its end and brings the count to 3000; the fourth is not begun. The budget is looked
        // at between sheets.
        limiti.testi = 2500;
        QList<QByteArray> fogli(5, righeNumerate(1000));
        DocumentoOffice d = office::leggiOffice({xlsxDi(fogli), "xlsx"}, limiti);
        QCOMPARE(d.fogli.size(), 3);
        QVERIFY(d.troncato);
        // Spent by the last sheet: nothing is left out.
        fogli.resize(3);
        d = office::leggiOffice({xlsxDi(fogli), "xlsx"}, limiti);
        QCOMPARE(d.fogli.size(), 3);
        // The same three sheets go over the budget too, but none follows them, so there is nothing
        // to report as missing.
        QVERIFY(!d.troncato);
    }

    // --- From a file, on the thread pool ----------------------------------------------------

    void daFile()
    {
        QTemporaryDir cartella;
        const QString percorso = cartella.filePath(QStringLiteral("conti.xlsx"));
        QFile f(percorso);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray byte = xlsxDi({righeNumerate(3)});
        f.write(byte);
        // Closing writes out what is still buffered; the readers below open the file by its path
        // and would otherwise find it incomplete.
        f.close();

        const QString atteso = QStringLiteral("fogli:Foglio1[1;2;3]");
        QCOMPARE(descrivi(leggiOfficeDaFile(percorso, QStringLiteral("xlsx"))), atteso);
        // The background reading must give the same result as the direct one. aspetta() waits for
        // it to finish and hands over the document.
        QCOMPARE(descrivi(aspetta(leggiOfficeInSottofondo(percorso, QStringLiteral("xlsx")))), atteso);

        // The file is a good archive but not a Word one. The error arises in the background and
        // must reach the waiting caller with its message intact.
        const auto errore = erroreDi(leggiOfficeInSottofondo(percorso, QStringLiteral("docx")));
        // The result is tested before it is dereferenced, so a reading that wrongly succeeds fails
        // the test here instead of crashing on the next line.
        QVERIFY(errore);
        QCOMPARE(errore->messaggio, QStringLiteral("documento Word senza testo"));
        // A file that does not exist is reported in the same way as a format error, through the
        // same type of message, so callers have one path for both.
        const auto mancante = erroreDi(leggiOfficeInSottofondo(cartella.filePath(QStringLiteral("no.xlsx")), QStringLiteral("xlsx")));
        QVERIFY(mancante);
        QCOMPARE(mancante->messaggio, QStringLiteral("Non riesco ad aprire il file."));
    }
};

// No window system is needed: the core application it creates provides the event loop on which the
// background readings are awaited.
QTEST_GUILESS_MAIN(TestOffice)
#include "test_office.moc"
