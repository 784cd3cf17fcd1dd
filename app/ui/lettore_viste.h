#pragma once

// The viewer's widgets: the page with its top bar and gallery, the loader, and the views by kind
// (PDF, text, photo, audio and video, office documents, the card of files without a preview).
// Each view is given a local file the loader fetched and never talks to the service itself.

#include "app/lettori/office.h"
#include "app/ui/lettore.h"
#include "app/modelli.h"
#include "app/ui/componenti.h"
#include "app/ui/dialoghi.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QAbstractScrollArea>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QMediaPlayer;
class QAudioOutput;
class QPdfDocument;
class QPdfPageRenderer;
class QTextDocument;
class QProgressBar;
class QSlider;
class QStackedLayout;
class QListView;
class QTableView;
class QTextEdit;
class QVideoWidget;

namespace om {

class StatoApp;
class EtichettaOm;

// The count of open viewer pages, kept by the pages themselves. The last page to close wipes the
// view-only copies when it held a view-only file.
void lettoreAperto();
void lettoreChiuso(bool conSoloVisione);

// ---- shared pieces -----------------------------------------------------------------------------

// The message panel every view uses: a large symbol, a bold title, a line of text and an optional
// button, centred; white on the black media background when `chiaro`.
struct OpzioniMessaggio {
    QWidget *azione = nullptr;
    bool chiaro = false;
};
QWidget *messaggioLettore(const QString &simbolo, const QString &titolo, const QString &testo,
                          OpzioniMessaggio opzioni = {});

// A round icon button of the viewer's bars, white on the media background.
class PulsanteLettore : public QAbstractButton
{
    Q_OBJECT
public:
    PulsanteLettore(const QString &simbolo, const QString &suggerimento, QWidget *parent = nullptr);
    void setSimbolo(const QString &simbolo);
    void setChiaro(bool chiaro);
    // Only a picture: not a button one can press.
    void setSoloFigura(bool soloFigura);
    QSize sizeHint() const override { return {38, 38}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _simbolo;
    bool _chiaro = false;
    bool _soloFigura = false;
};

// A label in a colour of the palette, or white on the media background; `alfa` fades it. With
// `elidi` it keeps to one line cut with "…". Text is always plain.
class EtichettaLettore : public QLabel
{
    Q_OBJECT
public:
    EtichettaLettore(const QString &testo, Ruolo ruolo, const QFont &font, QWidget *parent = nullptr);
    void setChiaro(bool chiaro);
    void setAlfa(qreal alfa);
    void setElidi(bool elidi);
    QSize minimumSizeHint() const override;
    // The height at the width the label really gets, which its maximum width may keep under the
    // width its layout asks about.
    int heightForWidth(int larghezza) const override;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    Ruolo _ruolo;
    bool _chiaro = false;
    qreal _alfa = 1.0;
    bool _elidi = false;
};

// A turning circle, for "wait": the progress indicator of the views.
class Attesa : public QWidget
{
    Q_OBJECT
public:
    explicit Attesa(bool chiaro = false, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    bool _chiaro;
    int _angolo = 0;
    int _timer = 0;
};

// ---- loader ------------------------------------------------------------------------------------

// Fetches its item into the preview cache, showing the progress, a failure with "Riprova", and
// finally the view that `costruttore` builds for the local file.
class Caricatore : public QWidget
{
    Q_OBJECT
public:
    using Costruttore = std::function<QWidget *(const QString &file)>;
    Caricatore(StatoApp &app, Nodo nodo, std::optional<qint64> cloudId, bool chiaro, Costruttore costruttore,
               QWidget *parent = nullptr);

    const Nodo &nodo() const { return _nodo; }
    std::optional<QString> file() const { return _f; }
    std::optional<QString> errore() const { return _errore; }
    std::optional<double> progresso() const { return _progresso; }
    // The line under the bar while fetching.
    QString riga() const;
    QWidget *vista() const { return _vista; }

    // Fetches again (the action of "Riprova").
    void carica();

private:
    static QCoro::Task<> _carica(QPointer<Caricatore> self, StatoApp *app, Nodo nodo, std::optional<qint64> cloudId,
                                 quint64 tentativo);

public:
signals:
    void cambiato();

private:
    void _aggiorna();
    void _impostaProgresso(double p);
    void _impostaFile(const QString &file);
    void _impostaErrore(const QString &errore);

    StatoApp &_app;
    Nodo _nodo;
    std::optional<qint64> _cloudId;
    bool _chiaro;
    Costruttore _costruttore;
    std::optional<QString> _f;
    std::optional<QString> _errore;
    std::optional<double> _progresso;
    quint64 _tentativo = 0;

    QStackedLayout *_pila;
    QWidget *_apertura;
    QProgressBar *_barra;
    EtichettaLettore *_riga;
    QWidget *_pannelloErrore = nullptr;
    QWidget *_vista = nullptr;
};

// ---- text --------------------------------------------------------------------------------------

// The text shown for a file: its first 1.5 MiB as UTF-8 (a malformed or cut character becomes
// U+FFFD), with a notice after it when the file is longer. Fails with ErroreFile.
QString leggiTesto(const QString &file);
inline constexpr qint64 limiteTesto = 1572864;

class LettoreTesto : public QWidget
{
    Q_OBJECT
public:
    LettoreTesto(QString file, bool monospazio, QWidget *parent = nullptr);
    bool pronto() const { return _pronto; }
    QTextEdit *campo() const { return _campo; }

signals:
    void letto();

private:
    void _mostra(QTextDocument *doc);
    bool _pronto = false;
    QTextEdit *_campo;
    Attesa *_attesa;
};

// ---- photo -------------------------------------------------------------------------------------

// The largest scale factor of a transformation.
double scalaDi(const QTransform &t);
// The transformation after a double tap at `punto`: fitted again when zoomed in, else 2.5x about
// the point.
QTransform dopoDoppioTocco(const QTransform &attuale, std::optional<QPointF> punto);

// Decodes a photo with its orientation applied, never larger than `massimo` (aspect kept): a big
// photo is decoded at the size it is shown. HEIC and HEIF through libheif. A null image when it
// cannot be decoded.
QImage decodificaFoto(const QString &file, QSize massimo);

class LettoreFoto : public QWidget
{
    Q_OBJECT
public:
    LettoreFoto(QString file, std::function<void()> alTocco, QWidget *parent = nullptr);
    ~LettoreFoto() override;

    bool pronto() const { return _pronto; }
    bool errore() const { return _errore; }
    const QImage &immagine() const { return _immagine; }
    QTransform trasformazione() const { return _trasformazione; }
    // Back to fitted.
    void adatta();
    // The double tap at a point of the widget.
    void doppioTocco(QPointF punto);

signals:
    void decodificata();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    bool event(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void _scalaAttorno(double fattore, QPointF punto);
    void _limita();
    QRectF _adattato() const;

    std::function<void()> _alTocco;
    QImage _immagine;
    bool _pronto = false;
    bool _errore = false;
    QTransform _trasformazione;
    std::optional<QPointF> _premuto;
    QPointF _ultimo;
    bool _trascinato = false;
    int _timerTocco = 0;
    QWidget *_messaggio = nullptr;
    Attesa *_attesa = nullptr;
};

// ---- audio and video ---------------------------------------------------------------------------

class LettoreMedia : public QWidget
{
    Q_OBJECT
public:
    LettoreMedia(QString file, bool video, std::optional<Nodo> nodo, std::function<void()> alTocco,
                 QWidget *parent = nullptr);
    ~LettoreMedia() override;

    bool pronto() const { return _pronto; }
    bool errore() const { return _errore; }
    QMediaPlayer *lettore() const { return _c; }
    QSlider *cursore() const { return _cursore; }
    QString testoPosizione() const;
    QString testoDurata() const;
    QAbstractButton *pulsanteGioca() const { return _gioca; }

signals:
    void cambiato();

protected:
    bool eventFilter(QObject *oggetto, QEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void _aggiorna();
    void _fallito();

    bool _video;
    std::optional<Nodo> _nodo;
    std::function<void()> _alTocco;
    QMediaPlayer *_c = nullptr;
    QAudioOutput *_uscita = nullptr;
    QVideoWidget *_schermo = nullptr;
    bool _pronto = false;
    bool _errore = false;
    QStackedLayout *_pila;
    Attesa *_attesa;
    QWidget *_corpo;
    QWidget *_copertina = nullptr;
    PulsanteLettore *_gioca;
    QLabel *_posizione;
    QLabel *_durata;
    QSlider *_cursore;
    QWidget *_comandi;
};

// ---- card --------------------------------------------------------------------------------------

// The line under the name: the extension in upper case and the size, "ZIP · 2,4 MB".
QString rigaScheda(const Nodo &nodo);
QString testoScheda(bool conApriCon);

class SchedaFile : public QWidget
{
    Q_OBJECT
public:
    SchedaFile(const Nodo &nodo, Azione apriCon, QWidget *parent = nullptr);
};

// ---- office documents --------------------------------------------------------------------------

// The letters of a column, from 1: A..Z, AA, AB, ...
QString lettereColonna(int n);
// A cell shown aligned right: a number, also in the comma form ("1.234,5", "-7").
bool allineaADestra(const QString &cella);
// The notice above the content.
QString avvisoOffice(bool troncato);

class LettoreOffice : public QWidget
{
    Q_OBJECT
public:
    LettoreOffice(QString file, QString estensione, Azione apriCon, QWidget *parent = nullptr);
    ~LettoreOffice() override;

    bool inLettura() const { return !_doc && !_fallito; }
    bool fallito() const { return _fallito; }
    const std::optional<DocumentoOffice> &documento() const { return _doc; }
    int foglioScelto() const { return _foglioScelto; }
    void scegliFoglio(int i);
    QTableView *griglia() const { return _griglia; }
    // The text view's whole text, tables as tab-separated lines; empty for other kinds.
    QString testo() const;
    QWidget *chips() const { return _chips; }

signals:
    void letto();

private:
    void _letto(std::optional<DocumentoOffice> documento);
    void _mostra();
    QWidget *_avviso();
    QWidget *_testo();
    QWidget *_diapositive();
    QWidget *_fogli();
    void _mostraFoglio();

    QString _file;
    QString _estensione;
    Azione _apriCon;
    std::optional<DocumentoOffice> _doc;
    bool _fallito = false;
    int _foglioScelto = 0;
    QStackedLayout *_pila;
    QTableView *_griglia = nullptr;
    QWidget *_chips = nullptr;
    QStackedLayout *_pilaFoglio = nullptr;
    QWidget *_foglioVuoto = nullptr;
    // The text while its tables are measured, what they were measured into, and its view.
    std::shared_ptr<DocumentoOffice> _inCostruzione;
    std::shared_ptr<const void> _datiTesto;
    QPointer<QObject> _costruzione;
    QPointer<QAbstractScrollArea> _vistaTesto;
    QListView *_listaDiapositive = nullptr;
};

// ---- PDF ---------------------------------------------------------------------------------------

// One match of a PDF search: its page and its rectangles in page points, one per line.
struct CorrispondenzaPdf {
    int pagina = 0;
    QList<QRectF> rettangoli;
};
// The matches of a run of pages, as the search hands them over.
struct FettaPdf {
    int finoA = 0; // pages before this one are searched
    QList<CorrispondenzaPdf> corrispondenze;
};

// Searches a document for a text, case-insensitively, handing over the matches of every few pages
// through `promessa`, in page order; stops when it is cancelled. Runs off the UI thread, its
// pages read on several threads with a document each.
void cercaNelPdf(QPromise<FettaPdf> &promessa, QString file, QString password, QString testo);

// The search of one PDF: runs off the UI thread and is replaced by every new search.
class RicercaPdf : public QObject
{
    Q_OBJECT
public:
    RicercaPdf(QString file, QObject *parent = nullptr);
    ~RicercaPdf() override;

    void impostaPassword(const QString &password) { _password = password; }
    void cerca(const QString &testo);
    void pulisci();
    const QList<CorrispondenzaPdf> &risultati() const { return _risultati; }
    std::optional<int> corrente() const { return _corrente; }
    bool inCorso() const { return _inCorso; }
    void successiva();
    void precedente();

signals:
    void cambiato();
    // The current match moved: the view shows it.
    void mostra(int indice);

private:
    void _ferma();
    QString _file;
    QString _password;
    QList<CorrispondenzaPdf> _risultati;
    std::optional<int> _corrente;
    bool _inCorso = false;
    QFuture<FettaPdf> _futuro;
    QFutureWatcher<FettaPdf> *_osservatore = nullptr;
};

// The PDF view: the pages one under the other, rendered off the UI thread at the width shown, with
// the search's matches painted over them.
class VistaPdf : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Stato { apertura, pronto, password, protetto, danneggiato };

    VistaPdf(QString file, QWidget *parent = nullptr);
    ~VistaPdf() override;

    // The page's open-with action, for the panel of a document that cannot be opened.
    Azione apriCon;

    Stato stato() const { return _stato; }
    int pagine() const;
    int pagina() const { return _pagina; } // from 0
    RicercaPdf *ricerca() const { return _ricerca; }
    QPdfDocument *documento() const { return _doc; }
    void apri(); // loads the file (again, with the password set)
    void impostaPassword(const QString &password);
    void vaiA(int pagina, std::optional<QRectF> zona = std::nullopt);
    // The rectangle of a page in the viewport's coordinates.
    QRectF rettangoloPagina(int pagina) const;
    // Whether the page's picture at the width shown has arrived.
    bool disegnata(int pagina) const { return _immagini.contains(pagina); }

signals:
    void statoCambiato();
    void paginaCambiata(int pagina);
    void paginaDisegnata(int pagina);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void _disponi();
    void _avviaMisura();
    void _misuraAltre();
    void _aggiornaPagina();
    void _chiedi(int pagina);
    void _potaCache();

    QString _file;
    Stato _stato = Stato::apertura;
    QPdfDocument *_doc;
    QPdfPageRenderer *_renderer;
    RicercaPdf *_ricerca;
    QList<QSizeF> _misure;  // page sizes in points
    QList<bool> _misurate;
    QList<qreal> _cime;     // top of each page in layout pixels
    qreal _altezza = 0;
    int _misurateFinoA = 0;
    bool _misuraInAttesa = false; // the other pages are measured once the first is on screen
    int _pagina = 0;
    int _larghezza = 0;     // the width the cached pages were rendered at
    QHash<int, QImage> _immagini;
    QHash<int, quint64> _richieste;
};

// ---- the page ----------------------------------------------------------------------------------

// The viewer page over the whole window: top bar, content (a gallery of photos or one loader) and
// the gallery counter.
class PaginaLettore : public QWidget
{
    Q_OBJECT
public:
    PaginaLettore(StatoApp &app, QList<Nodo> nodi, int indice, QWidget *finestra);
    ~PaginaLettore() override;

    const Nodo &n() const { return _nodi.at(_i); }
    int indiceCorrente() const { return _i; }
    const QList<Nodo> &nodi() const { return _nodi; }
    std::optional<qint64> cloudId() const { return _cloudId; }
    bool barre() const { return _barre; }
    bool cercando() const { return _cercando; }
    QString titolo() const;
    QString sottotitolo() const;
    QString contatore() const; // the gallery counter shown, empty when hidden
    Caricatore *caricatore() const;
    VistaPdf *pdf() const { return _pdf; }
    QWidget *barra() const { return _barra; }
    QLineEdit *campoRicerca() const { return _campoRicerca; }
    QString testoContatoreRicerca() const;
    // The entries of the menu "Altro" as shown.
    QList<VoceLettore> voci() const;

    void vaiA(int indice);
    void commutaBarre();
    void iniziaRicerca();
    void finisciRicerca();
    void esegui(const QString &chiave);
    void apriCon();
    void chiudi();

signals:
    void cambiato();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    bool _scuro() const;
    QWidget *_vistaPer(const Nodo &nodo, const QString &file);
    Caricatore *_caricatorePer(int indice);
    void _mostraCorrente();
    void _aggiornaBarra();
    void _disponi();
    void _mostraMenu();
    void _mostraDettagli();

    StatoApp &_app;
    QList<Nodo> _nodi;
    int _i = 0;
    bool _galleria = false;
    bool _barre = true;
    std::optional<qint64> _cloudId;
    bool _cercando = false;
    QPointer<VistaPdf> _pdf;
    QHash<int, QPointer<Caricatore>> _caricatori;

    QWidget *_barra;
    PulsanteLettore *_chiudi;
    QWidget *_testata;
    EtichettaLettore *_titolo;
    EtichettaLettore *_sottotitolo;
    PulsanteLettore *_cerca;
    PulsanteLettore *_occhio;
    PulsanteLettore *_condividi;
    PulsanteLettore *_altro;
    QWidget *_bloccoRicerca;
    PulsanteLettore *_fineRicerca;
    QLineEdit *_campoRicerca;
    QLabel *_contaRicerca;
    PulsanteLettore *_precedente;
    PulsanteLettore *_successiva;
    QWidget *_contenuto;
    PulsanteLettore *_sinistra = nullptr;
    PulsanteLettore *_destra = nullptr;
    QLabel *_contatore = nullptr;
    QWidget *_foglio = nullptr;
    RitornoFuoco _ritorno;
};

} // namespace om
