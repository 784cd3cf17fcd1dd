#pragma once

// Files for the viewer's tests, screenshots and benchmark, made on the spot: a PDF of any number
// of pages, photos (with an orientation to apply), a WAV clip, and through Debian's tools an MP4
// clip and a password-protected copy of a PDF.

#include "archivi_office.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cmath>

namespace om::prova {

// A PDF of `pagine` A4 pages with a few lines of text each; `ultima` is written on the last page
// only, so that a search finds it once, at the end.
inline QByteArray creaPdf(int pagine, const QString &ultima = QStringLiteral("parolarara"))
{
    QByteArray dati;
    QBuffer b(&dati);
    b.open(QIODevice::WriteOnly);
    {
        QPdfWriter w(&b);
        w.setPageSize(QPageSize(QPageSize::A4));
        w.setResolution(72);
        w.setTitle(QStringLiteral("Manuale di cantiere"));
        QPainter p(&w);
        for (int i = 0; i < pagine; ++i) {
            if (i > 0)
                w.newPage();
            QFont titolo(QStringLiteral("DejaVu Sans"));
            titolo.setPixelSize(22);
            titolo.setBold(true);
            p.setFont(titolo);
            p.drawText(56, 80, QStringLiteral("Capitolo %1").arg(i + 1));
            QFont corpo(QStringLiteral("DejaVu Sans"));
            corpo.setPixelSize(12);
            p.setFont(corpo);
            for (int r = 0; r < 24; ++r)
                p.drawText(56, 120 + r * 22,
                           QStringLiteral("Pagina %1, riga %2: verifica delle opere e dei materiali di cantiere.").arg(i + 1).arg(r + 1));
            if (i + 1 == pagine && !ultima.isEmpty())
                p.drawText(56, 680, QStringLiteral("In fondo al documento: %1.").arg(ultima));
        }
    }
    return dati;
}

// A photo: a gradient with a few shapes and a caption, as JPEG (or the format named), with the
// orientation `trasformazione` recorded in the file rather than applied to its pixels.
inline QByteArray creaFoto(int larghezza, int altezza, const QString &didascalia, const QByteArray &formato = "jpg",
                           QImageIOHandler::Transformations trasformazione = QImageIOHandler::TransformationNone,
                           QColor tinta = QColor(0x2C, 0xA8, 0xE4))
{
    QImage img(larghezza, altezza, QImage::Format_RGB32);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, larghezza, altezza);
        g.setColorAt(0, tinta.lighter(140));
        g.setColorAt(1, tinta.darker(180));
        p.fillRect(img.rect(), g);
        p.setBrush(QColor(255, 255, 255, 70));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(larghezza * 0.72, altezza * 0.3), larghezza * 0.16, larghezza * 0.16);
        p.setBrush(QColor(20, 30, 40, 120));
        QPolygonF monti{{0.0, double(altezza)}, {larghezza * 0.35, altezza * 0.45}, {larghezza * 0.6, altezza * 0.75},
                        {larghezza * 0.8, altezza * 0.55}, {double(larghezza), double(altezza)}};
        p.drawPolygon(monti);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(std::max(12, altezza / 12));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(img.rect().adjusted(20, 20, -20, -20), Qt::AlignLeft | Qt::AlignTop, didascalia);
    }
    QByteArray dati;
    QBuffer b(&dati);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, formato);
    w.setTransformation(trasformazione);
    w.write(img);
    return dati;
}

// A mono 16-bit PCM WAV of a 440 Hz tone.
inline QByteArray creaWav(int millisecondi, int campionamento = 8000)
{
    const quint32 campioni = quint32(qint64(campionamento) * millisecondi / 1000);
    QByteArray d;
    auto u32 = [&d](quint32 v) { d.append(reinterpret_cast<const char *>(&(v = qToLittleEndian(v))), 4); };
    auto u16 = [&d](quint16 v) { d.append(reinterpret_cast<const char *>(&(v = qToLittleEndian(v))), 2); };
    d.append("RIFF");
    u32(36 + campioni * 2);
    d.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(quint32(campionamento));
    u32(quint32(campionamento) * 2);
    u16(2);
    u16(16);
    d.append("data");
    u32(campioni * 2);
    for (quint32 i = 0; i < campioni; ++i)
        u16(quint16(qint16(8000 * std::sin(2 * M_PI * 440 * i / campionamento))));
    return d;
}

// Runs a Debian tool that scripts/setup installs; false when it is missing or fails.
inline bool esegui(const QString &programma, const QStringList &argomenti)
{
    if (QStandardPaths::findExecutable(programma).isEmpty())
        return false;
    QProcess p;
    p.start(programma, argomenti);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A short MP4 video (a test pattern) made by ffmpeg.
inline bool creaMp4(const QString &file, int secondi = 2)
{
    return esegui(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc=duration=%1:size=160x120:rate=10").arg(secondi), QStringLiteral("-c:v"),
                   QStringLiteral("mpeg4"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), file});
}

// A copy of a PDF that opens only with `password` (AES-256), made by qpdf.
inline bool proteggiPdf(const QString &da, const QString &a, const QString &password)
{
    return esegui(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), password, password + QStringLiteral("-proprietario"),
                                           QStringLiteral("256"), QStringLiteral("--"), da, a});
}

inline bool scriviFile(const QString &percorso, const QByteArray &dati)
{
    QFile f(percorso);
    return f.open(QIODevice::WriteOnly) && f.write(dati) == dati.size();
}

// A word-processing document: a heading, paragraphs, list items and a small table.
inline QByteArray creaDocx()
{
    const QByteArray ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    auto par = [](const QByteArray &testo, const QByteArray &stile = {}, bool elenco = false) {
        QByteArray p = "<w:p><w:pPr>";
        if (!stile.isEmpty())
            p += "<w:pStyle w:val=\"" + stile + "\"/>";
        if (elenco)
            p += "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
        return p + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + testo + "</w:t></w:r></w:p>";
    };
    auto cella = [](const QByteArray &t) { return "<w:tc><w:p><w:r><w:t>" + t + "</w:t></w:r></w:p></w:tc>"; };
    QByteArray corpo = par("Relazione di cantiere", "Heading1")
                       + par("Questa relazione riassume lo stato dei lavori al 30 aprile: le opere strutturali sono "
                             "concluse, gli impianti sono in corso.")
                       + par("Attivit\xC3\xA0 della settimana", "Heading2") + par("Getto del solaio del secondo piano", {}, true)
                       + par("Posa dei serramenti del lato nord", {}, true) + par("Collaudo dell'impianto elettrico", {}, true)
                       + par("Costi", "Heading2")
                       + "<w:tbl><w:tr>" + cella("Voce") + cella("Importo") + "</w:tr><w:tr>" + cella("Strutture")
                       + cella("124.500,00") + "</w:tr><w:tr>" + cella("Impianti") + cella("38.200,00") + "</w:tr></w:tbl>"
                       + par("Il direttore dei lavori.");
    return archivioZip({{"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + ns
                                                  + "\"><w:body>" + corpo + "</w:body></w:document>"}});
}

// A workbook of sheets, each a list of rows of inline strings and numbers.
inline QByteArray creaXlsx(const QList<std::pair<QByteArray, QList<QList<QByteArray>>>> &fogli)
{
    const QByteArray ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray nsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    QByteArray libro = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + nsRel + "\"><sheets>";
    QByteArray relazioni = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    QList<VoceZip> voci;
    for (int k = 0; k < fogli.size(); ++k) {
        const QByteArray n = QByteArray::number(k + 1);
        libro += "<sheet name=\"" + fogli[k].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        relazioni += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        QByteArray righe;
        for (const auto &riga : fogli[k].second) {
            righe += "<row>";
            for (const QByteArray &c : riga) {
                bool numero = false;
                c.toDouble(&numero);
                righe += numero ? "<c><v>" + c + "</v></c>" : "<c t=\"inlineStr\"><is><t>" + c + "</t></is></c>";
            }
            righe += "</row>";
        }
        voci.append({"xl/worksheets/sheet" + n + ".xml",
                     "<worksheet xmlns=\"" + ns + "\"><sheetData>" + righe + "</sheetData></worksheet>"});
    }
    voci.append({"xl/workbook.xml", libro + "</sheets></workbook>"});
    voci.append({"xl/_rels/workbook.xml.rels", relazioni + "</Relationships>"});
    return archivioZip(voci);
}

} // namespace om::prova
