#pragma once

// Pieces of the home screen that the frame lays out: small painted parts shared by its columns.

#include "app/modelli.h"
#include "app/tema.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>


namespace om {

class EtichettaOm;
class IconaNodo;
class StatoApp;
struct AzioniHome;

// ---- painted parts -----------------------------------------------------------------------------

// A surface filled with one colour of the palette (backgrounds, 1-pixel dividers).
class Superficie : public QWidget
{
    Q_OBJECT
public:
    explicit Superficie(Ruolo ruolo, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Ruolo _ruolo;
};

// A one-colour symbol ("assets/simboli/....svg") tinted with a colour of the palette, or with a
// fixed colour when one is given.
class Simbolo : public QWidget
{
    Q_OBJECT
public:
    Simbolo(const QString &asset, int lato, Ruolo ruolo, QWidget *parent = nullptr);
    Simbolo(const QString &asset, int lato, const QColor &colore, QWidget *parent = nullptr);
    void setAsset(const QString &asset);
    void setRuolo(Ruolo ruolo);
    void setColore(const QColor &colore);
    QString asset() const { return _asset; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _asset;
    Ruolo _ruolo;
    std::optional<QColor> _colore;
};

// A rounded box in a colour of the palette, with an optional 1-pixel border.
class Riquadro : public QWidget
{
    Q_OBJECT
public:
    Riquadro(Ruolo fondo, std::optional<Ruolo> bordo, qreal raggio, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Ruolo _fondo;
    std::optional<Ruolo> _bordo;
    qreal _raggio;
};

// An asset picture at a given width, its height following the picture's proportions.
class Figura : public QWidget
{
    Q_OBJECT
public:
    Figura(const QString &asset, int larghezza, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _asset;
};

} // namespace om
