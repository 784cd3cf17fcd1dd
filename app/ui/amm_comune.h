#pragma once

// Small pieces the administration screens share (activity log, settings panel, home NAS, client
// settings and staff roles): labels in the theme's roles, a bordered card, a switch that shows
// only what it is given, a dialog header and the sizing rules of those dialogs.

#include "app/tema.h"
#include "app/ui/dialoghi.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;

namespace om {

class PulsanteIcona;

namespace amm {

QString simbolo(const char *nome);

EtichettaOm *etichetta(const QString &testo, Ruolo ruolo = Ruolo::testo, qreal pixel = 14, int peso = 400);
// Wraps onto several lines; `righe` > 0 cuts it at that many lines.
EtichettaOm *paragrafo(const QString &testo, Ruolo ruolo = Ruolo::testo2, qreal pixel = 13, int righe = 0);

// A rounded card with a thin border, or filled with a role's colour.
class Scheda : public QWidget
{
public:
    explicit Scheda(qreal raggio = 14, std::optional<Ruolo> fondo = std::nullopt, QWidget *parent = nullptr);
    QVBoxLayout *colonna() const { return _colonna; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    qreal _raggio;
    std::optional<Ruolo> _fondo;
    QVBoxLayout *_colonna;
};

// A switch that shows the state it is given: a tap asks for the other state through the action;
// it turns only when its owner sets it. Reached with Tab, it shows a ring while it has the keys.
class Interruttore : public QAbstractButton
{
public:
    Interruttore(bool acceso, std::function<void(bool)> azione, QWidget *parent = nullptr);
    bool acceso() const { return _acceso; }
    void setAcceso(bool acceso);
    QSize sizeHint() const override { return {48, 28}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool _acceso;
};

// The square badge with the brand's blue gradient and a white symbol.
class Distintivo : public QWidget
{
public:
    Distintivo(const QString &icona, int lato = 40, qreal raggio = 11, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _icona;
    qreal _raggio;
};

// A one-colour symbol in a role's colour.
class Simbolo : public QWidget
{
public:
    Simbolo(const QString &icona, Ruolo ruolo, int lato = 20, QWidget *parent = nullptr);
    void setRuolo(Ruolo ruolo);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _icona;
    Ruolo _ruolo;
};

// An indeterminate progress line.
QProgressBar *attesa();

// A close button that rejects the dialog.
PulsanteIcona *chiudi(QDialog *dialogo);

// The width of a dialog at most `massima` wide kept 20 from the window's edges.
int larghezzaDialogo(QWidget *contesto, int massima);
// The height left for a dialog at most `massima` high.
int altezzaDialogo(QWidget *contesto, int massima);

// On a window narrower than 600 the dialog becomes a page that fills the window.
bool stretto(QWidget *contesto);
void comePagina(DialogoOm *dialogo, QWidget *contesto);

// Removes and deletes every item of a layout.
void svuota(QLayout *layout);

} // namespace amm
} // namespace om
