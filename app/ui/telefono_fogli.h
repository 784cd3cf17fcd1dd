#pragma once

// The sheets of the compact layout: choices rise from the bottom of the window as a panel laid
// over it, instead of menus and dialogs. The frame (`pannelloTelefono`) with its two kinds of
// entries, the add sheet with the camera and photo-library uploads it starts, the sheet of the
// other linked clouds, and the transfers: the summary card and the live sheet it opens.
// Each function takes the calling screen and the application state and keeps nothing between
// calls; a sheet or picker that ends after the calling screen has gone starts nothing.

#include "app/stato.h"
#include "app/tema.h"
#include "app/ui/dialoghi.h"

#include <QColor>
#include <QImage>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace om {

struct GanciTelefono;

// ---- decisions ---------------------------------------------------------------------------------

// What the transfers card shows for the list.
struct RiepilogoRiquadro {
    enum class Icona { caricamento, orologio, errore, spunta };
    Icona icona = Icona::spunta;
    Ruolo fondo = Ruolo::verdeFondo;  // of the icon's box
    QColor colore;                    // of the icon and of the bar
    QString testo;
    std::optional<double> frazione;   // of the bar; none with `indeterminata` false: full
    bool indeterminata = false;
};
RiepilogoRiquadro riepilogoRiquadro(const Trasferimenti &lista);

// One row of the transfers sheet.
struct RigaFoglioTrasferimento {
    QColor icona;
    QColor fondo;
    QString testo;
    QColor coloreTesto;
    bool barra = false;       // a progress bar under the name
    double frazione = 0;      // of that bar, 0 to 1
    bool annullabile = false; // the "Annulla" button
};
RigaFoglioTrasferimento rigaFoglioTrasferimento(const Trasferimento &t, bool scuro);

// Whether a transfer's cancel request does anything: only uploads look at it, running or waiting.
bool annullabile(const Trasferimento &t);

// The head of the transfers sheet: "Pulisci" and the running line.
struct TestaTrasferimenti {
    bool pulisci = false;
    std::optional<QString> riga; // "50% · 2 in corso"
};
TestaTrasferimenti testaTrasferimenti(const Trasferimenti &lista);

// What an upload started from the compact layout reports, from the transfers it made: success
// only when all of them completed; a failure as an error; a wait in the retry queue says so.
struct EsitoCaricamento {
    QString testo;
    bool errore = false;
};
// `foto`: one camera photo; else `scelti` items from the photo library.
EsitoCaricamento esitoCaricamentoTelefono(const Trasferimenti &fatti, bool foto, int scelti);

// A transfer is over: it will not change any more.
bool finale(const Trasferimento &t);

// ---- building blocks ---------------------------------------------------------------------------

// A colour chosen at paint time from the theme in force around a widget.
using ColoreTema = std::function<QColor(const QWidget *)>;
ColoreTema coloreRuolo(Ruolo ruolo);
ColoreTema coloreCoppia(QColor chiaro, QColor scuro);
ColoreTema coloreFisso(QColor colore);

// A plain-text label whose colour is resolved at paint time; `righe` limits the lines (0: none),
// the last one cut with "…".
class EtichettaTema : public QWidget
{
    Q_OBJECT
public:
    EtichettaTema(const QString &testo, const QFont &font, ColoreTema colore, int righe = 1,
                  QWidget *parent = nullptr);
    void setTesto(const QString &testo);
    QString testo() const { return _testo; }
    void setColore(ColoreTema colore);
    void setAllineamento(Qt::Alignment a) { _allineamento = a; update(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int larghezza) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QStringList righe(int larghezza) const;
    QString _testo;
    ColoreTema _colore;
    int _righe;
    Qt::Alignment _allineamento = Qt::AlignLeft;
};

// A box with rounded corners holding a one-colour symbol.
class SimboloRiquadro : public QWidget
{
    Q_OBJECT
public:
    SimboloRiquadro(const QString &icona, int lato, int latoIcona, qreal raggio, ColoreTema colore,
                    ColoreTema fondo, QWidget *parent = nullptr);
    void imposta(const QString &icona, ColoreTema colore, ColoreTema fondo);
    QString icona() const { return _icona; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _icona;
    int _latoIcona;
    qreal _raggio;
    ColoreTema _colore;
    ColoreTema _fondo;
};

// A tap target: a rounded area, filled when given a colour, darkened while pressed; a tap (press
// and release inside) runs its action, a long press its other one.
class Tocco : public QWidget
{
    Q_OBJECT
public:
    explicit Tocco(std::function<void()> azione, qreal raggio = 12, ColoreTema fondo = {},
                   QWidget *parent = nullptr);
    void setAzione(std::function<void()> azione) { _azione = std::move(azione); }
    void setPressioneLunga(std::function<void()> azione) { _lunga = std::move(azione); }
    void tocca() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;
    void contextMenuEvent(QContextMenuEvent *evento) override;

private:
    std::function<void()> _azione;
    std::function<void()> _lunga;
    qreal _raggio;
    ColoreTema _fondo;
    bool _premuto = false;
};

// A bar 5 high with round ends on the input-field colour: a fraction, or a sweep without one.
class BarraTelefono : public QWidget
{
    Q_OBJECT
public:
    explicit BarraTelefono(QWidget *parent = nullptr);
    void imposta(std::optional<double> frazione, bool indeterminata, ColoreTema colore, ColoreTema fondo = {});
    std::optional<double> frazione() const { return _frazione; }
    bool indeterminata() const { return _indeterminata; }

protected:
    void paintEvent(QPaintEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    std::optional<double> _frazione;
    bool _indeterminata = false;
    ColoreTema _colore;
    ColoreTema _fondo;
    qreal _fase = 0;
    int _timer = 0;
};

// ---- the frame ---------------------------------------------------------------------------------

// A sheet over the calling screen's window: a dim veil and, at the bottom, the card whose
// content the builder made. A tap on the veil or Escape dismisses it; an entry closes it with
// its value.
class FoglioTelefono : public QWidget
{
    Q_OBJECT
public:
    explicit FoglioTelefono(QWidget *contesto, qreal altezzaMassima = 1.0);

    QVBoxLayout *corpo() const { return _corpo; }
    QWidget *carta() const { return _carta; }
    // Closes the sheet with `valore`; an invalid value is a dismissal.
    void chiudi(const QVariant &valore = {});

    // Shows the sheet and waits for its end: the value, none when dismissed or destroyed.
    static QCoro::Task<std::optional<QVariant>> attendi(FoglioTelefono *foglio);

    void posiziona();

signals:
    void chiuso(QVariant valore);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *evento) override;
    void mouseMoveEvent(QMouseEvent *evento) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;
    void keyPressEvent(QKeyEvent *evento) override;
    bool eventFilter(QObject *oggetto, QEvent *evento) override;

private:
    std::optional<qreal> _trascinoDa; // where a pull on the card began
    int _cima = 0;                    // the card's top when at rest
    QPointer<QWidget> _finestra;
    QWidget *_carta;
    QScrollArea *_scorri;
    QWidget *_contenuto;
    QVBoxLayout *_corpo;
    qreal _altezzaMassima;
    bool _chiuso = false;
    RitornoFuoco _ritorno;
};

using CostruttoreFoglio = std::function<void(FoglioTelefono *foglio, QVBoxLayout *corpo)>;
// Opens a sheet whose content `costruttore` makes and returns the value it closed with.
QCoro::Task<std::optional<QVariant>> pannelloTelefono(QWidget *contesto, CostruttoreFoglio costruttore,
                                                      qreal altezzaMassima = 1.0);

// One row of a sheet: icon box, text, optional end control.
struct OpzioniRigaPannello {
    QWidget *fine = nullptr;
    bool rosso = false;
};
Tocco *rigaPannello(const QString &icona, const QString &testo, ColoreTema colore, ColoreTema fondo,
                    std::function<void()> azione, OpzioniRigaPannello opzioni = {});
// The divider between rows: 1 high, indented 52.
QWidget *divisorePannello(ColoreTema colore);

// One large tile of `tessereGrandi`.
struct TesseraGrande {
    QString icona;
    QString etichetta;
    QColor colore;
    Ruolo fondo;
    std::function<void()> azione;
    QString nome; // the tile's object name, for those who look for it
};
QWidget *tessereGrandi(const QList<TesseraGrande> &tessere);

// ---- the sheets --------------------------------------------------------------------------------

QCoro::Task<> mostraAggiungiTelefono(QWidget *contesto, StatoApp &app);
QCoro::Task<> caricaDaFotocamera(QWidget *contesto, StatoApp &app);
QCoro::Task<> caricaDaGalleria(QWidget *contesto, StatoApp &app);
QCoro::Task<> mostraAltriCloud(QWidget *contesto, StatoApp &app);
QCoro::Task<> mostraTrasferimentiTelefono(QWidget *contesto, StatoApp &app);

// The transfers card of the home tab and of every page; a tap opens the transfers sheet.
class RiquadroTrasferimenti : public QWidget
{
    Q_OBJECT
public:
    explicit RiquadroTrasferimenti(StatoApp &app, QWidget *parent = nullptr);
    const RiepilogoRiquadro &riepilogo() const { return _riepilogo; }
    // What a tap does; the sheet unless replaced.
    std::function<void()> azione;
    void aggiorna();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *evento) override;

private:
    StatoApp &_app;
    RiepilogoRiquadro _riepilogo;
    EtichettaTema *_testo;
    SimboloRiquadro *_icona;
    BarraTelefono *_barra;
};

// Puts the sheets, the actions sheet, the search page and the transfers card into the compact
// screen's hooks.
void installaFogliTelefono(GanciTelefono &ganci);

// ---- the pickers -------------------------------------------------------------------------------

// The camera and the photo library; tests replace them. `fotocamera` gives the local path of the
// photo taken (a file the caller owns: it is deleted once its upload is over), none when the user
// cancelled; it fails when no camera can be opened. `galleria` gives the chosen files in order.
struct Selettori {
    static std::function<QCoro::Task<std::optional<QString>>(QWidget *contesto)> fotocamera;
    static std::function<QCoro::Task<QStringList>(QWidget *contesto)> galleria;
};

// The private folder (0700) where the camera's photos wait for their upload.
QString cartellaFoto();
// A new empty file for a photo in that folder, under a name no other photo has, created owner-only.
QString nuovoFileFoto(const QString &cartella, const QDateTime &quando);
// Saves a photo taken by the camera as JPEG (quality 88) in a new file of `cartella`; gives its path.
QString salvaFoto(const QImage &immagine, const QString &cartella, const QDateTime &quando);
// Deletes `file` once every transfer in `fatti` is over (now, or when the retry queue ends it).
void eliminaAlTermine(StatoApp &app, const Trasferimenti &fatti, const QString &file);

} // namespace om
