// The office document view: the office reader's result shown as a content preview (text with
// headings, list items and tables; sheets as grids; slides as cards) under a notice that points
// to "Apri con" for the real document.

#include "app/ui/lettore_viste.h"

#include "app/asincrono.h"
#include "app/ui/home_posti.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListView>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace om {

QString lettereColonna(int n)
{
    QString r;
    while (n >= 1) {
        r.prepend(QChar(u'A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return r;
}

bool allineaADestra(const QString &cella)
{
    static const QRegularExpression numero(QStringLiteral("^-?[\\d.,]+$"));
    return numero.match(cella).hasMatch();
}

QString avvisoOffice(bool troncato)
{
    return troncato ? QStringLiteral("Anteprima del contenuto (documento lungo: solo l'inizio).")
                    : QStringLiteral("Anteprima del contenuto: impaginazione e immagini con «Apri con».");
}

namespace {

// A surface in the card colour with curved corners and, when asked, a thin border.
class Carta : public QWidget
{
public:
    explicit Carta(Ruolo fondo = Ruolo::card, bool bordo = false, qreal raggio = 14)
        : _fondo(fondo), _bordo(bordo), _raggio(raggio)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _raggio, _raggio);
        p.fillPath(forma, OmColori::colore(_fondo, this));
        if (_bordo)
            p.strokePath(forma, QPen(OmColori::bordo(this), 1));
    }

private:
    Ruolo _fondo;
    bool _bordo;
    qreal _raggio;
};

void ombra(QWidget *w)
{
    auto *e = new QGraphicsDropShadowEffect(w);
    e->setBlurRadius(18);
    e->setOffset(0, 3);
    e->setColor(QColor(0, 0, 0, 40));
    w->setGraphicsEffect(e);
}

// ---- sheets ----

class ModelloFoglio : public QAbstractTableModel
{
public:
    explicit ModelloFoglio(QObject *parent) : QAbstractTableModel(parent) {}

    void imposta(const Tabella &righe)
    {
        beginResetModel();
        _righe = righe;
        _colonne = 0;
        for (const QStringList &r : std::as_const(_righe))
            _colonne = std::max(_colonne, int(r.size()));
        endResetModel();
    }

    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : int(_righe.size()); }
    int columnCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : _colonne; }

    QVariant data(const QModelIndex &i, int ruolo) const override
    {
        if (!i.isValid())
            return {};
        const QString testo = _righe.at(i.row()).value(i.column());
        if (ruolo == Qt::DisplayRole || ruolo == Qt::ToolTipRole)
            return testo;
        if (ruolo == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignVCenter | (allineaADestra(testo) ? Qt::AlignRight : Qt::AlignLeft));
        return {};
    }

    QVariant headerData(int sezione, Qt::Orientation o, int ruolo) const override
    {
        if (ruolo == Qt::DisplayRole)
            return o == Qt::Horizontal ? lettereColonna(sezione + 1) : QString::number(sezione + 1);
        if (ruolo == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignCenter);
        return {};
    }

private:
    Tabella _righe;
    int _colonne = 0;
};

// Pan is the grid's own scrolling; Ctrl and the wheel (or a pinch) zoom it from 0.5x to 2.5x.
class ZoomGriglia : public QObject
{
public:
    explicit ZoomGriglia(QTableView *t) : QObject(t), _t(t) { applica(); }

    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Wheel) {
            auto *w = static_cast<QWheelEvent *>(e);
            if (w->modifiers() & Qt::ControlModifier) {
                _scala = std::clamp(_scala * std::pow(1.0015, w->angleDelta().y()), 0.5, 2.5);
                applica();
                return true;
            }
        }
        if (e->type() == QEvent::NativeGesture) {
            auto *g = static_cast<QNativeGestureEvent *>(e);
            if (g->gestureType() == Qt::ZoomNativeGesture) {
                _scala = std::clamp(_scala * (1.0 + g->value()), 0.5, 2.5);
                applica();
                return true;
            }
        }
        return false;
    }

    void applica()
    {
        QFont f = fontOm(13 * _scala);
        _t->setFont(f);
        _t->horizontalHeader()->setFont(fontOm(12 * _scala, 600));
        _t->verticalHeader()->setFont(fontOm(12 * _scala, 600));
        _t->horizontalHeader()->setDefaultSectionSize(int(120 * _scala));
        _t->horizontalHeader()->setFixedHeight(int(26 * _scala));
        _t->verticalHeader()->setDefaultSectionSize(int(30 * _scala));
        _t->verticalHeader()->setFixedWidth(int(44 * _scala));
    }

private:
    QTableView *_t;
    double _scala = 1.0;
};

// ---- slides ----

class ModelloDiapositive : public QAbstractListModel
{
public:
    ModelloDiapositive(QList<Diapositiva> d, QObject *parent) : QAbstractListModel(parent), _d(std::move(d)) {}
    int rowCount(const QModelIndex &p = {}) const override { return p.isValid() ? 0 : int(_d.size()); }
    QVariant data(const QModelIndex &, int) const override { return {}; }
    const Diapositiva &at(int i) const { return _d.at(i); }

private:
    QList<Diapositiva> _d;
};

// Each slide: its label, then a card at least 16:9 with its title and its lines.
class DelegatoDiapositiva : public QStyledItemDelegate
{
public:
    DelegatoDiapositiva(QListView *vista, const ModelloDiapositive *modello)
        : QStyledItemDelegate(vista), _vista(vista), _modello(modello)
    {
    }

    static constexpr int etichetta = 24, spazio = 14, margine = 14, dentro = 18;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &i) const override
    {
        const int larghezza = _vista->viewport()->width();
        return {larghezza, etichetta + altezzaCarta(_modello->at(i.row()), larghezza) + spazio};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override
    {
        const Diapositiva &d = _modello->at(i.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = o.rect;
        p->setFont(fontOm(12, 600));
        p->setPen(OmColori::tenue(_vista));
        p->drawText(QRect(r.left() + margine, r.top(), r.width() - 2 * margine, etichetta),
                    Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Diapositiva %1").arg(i.row() + 1));
        const QRectF carta(r.left() + margine, r.top() + etichetta, r.width() - 2 * margine,
                           altezzaCarta(d, r.width()));
        QPainterPath forma;
        forma.addRoundedRect(carta.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p->fillPath(forma.translated(0, 2), QColor(0, 0, 0, 18));
        p->fillPath(forma, OmColori::card(_vista));
        p->strokePath(forma, QPen(OmColori::bordo(_vista), 1));
        QRectF zona = carta.adjusted(dentro, dentro, -dentro, -dentro);
        p->setPen(OmColori::testo(_vista));
        if (!d.titolo.isEmpty()) {
            p->setFont(fontOm(21, 800));
            const QRectF t = p->boundingRect(zona, Qt::TextWordWrap, d.titolo);
            p->drawText(zona, Qt::TextWordWrap, d.titolo);
            zona.setTop(zona.top() + t.height() + 10);
        }
        p->setFont(fontOm(14));
        for (const QString &riga : d.righe) {
            const QString testo = QStringLiteral("•  ") + riga;
            const QRectF t = p->boundingRect(zona, Qt::TextWordWrap, testo);
            p->drawText(zona, Qt::TextWordWrap, testo);
            zona.setTop(zona.top() + t.height() * 1.35);
        }
        p->restore();
    }

private:
    int altezzaCarta(const Diapositiva &d, int larghezza) const
    {
        const int interna = std::max(40, larghezza - 2 * margine - 2 * dentro);
        int h = 2 * dentro;
        if (!d.titolo.isEmpty())
            h += QFontMetrics(fontOm(21, 800)).boundingRect(QRect(0, 0, interna, 100000), Qt::TextWordWrap, d.titolo).height() + 10;
        const QFontMetrics m(fontOm(14));
        for (const QString &riga : d.righe)
            h += int(std::ceil(m.boundingRect(QRect(0, 0, interna, 100000), Qt::TextWordWrap, QStringLiteral("•  ") + riga).height() * 1.35));
        // At least the proportions of a slide.
        const int minimo = (_vista->window()->width() - 28) * 9 / 16;
        return std::max(h, minimo);
    }

    QListView *_vista;
    const ModelloDiapositive *_modello;
};

QCoro::Task<> leggi(QPointer<LettoreOffice> vista, QString file, QString estensione,
                    std::function<void(LettoreOffice *, std::optional<DocumentoOffice>)> fatto)
{
    std::optional<DocumentoOffice> doc;
    try {
        doc = co_await leggiOfficeInSottofondo(file, estensione);
    } catch (...) {
        // Whatever went wrong, the same panel: the reader's own texts are not for the user.
    }
    // A reading that ends after the view closed is dropped.
    if (vista)
        fatto(vista, std::move(doc));
}

} // namespace

LettoreOffice::LettoreOffice(QString file, QString estensione, Azione apriCon, QWidget *parent)
    : QWidget(parent)
    , _file(std::move(file))
    , _estensione(std::move(estensione))
    , _apriCon(std::move(apriCon))
{
    setObjectName(QStringLiteral("lettoreOffice"));
    _pila = new QStackedLayout(this);
    auto *attesa = new QWidget;
    auto *v = new QVBoxLayout(attesa);
    v->addWidget(new Attesa(false), 0, Qt::AlignCenter);
    _pila->addWidget(attesa);
    avvia(leggi(QPointer<LettoreOffice>(this), _file, _estensione, [](LettoreOffice *o, std::optional<DocumentoOffice> d) {
        o->_doc = std::move(d);
        o->_fallito = !o->_doc.has_value();
        o->_mostra();
        emit o->letto();
    }));
}

void LettoreOffice::_mostra()
{
    QWidget *w = nullptr;
    if (!_doc) {
        auto *b = new PulsanteOm(QStringLiteral("Apri con…"), QStringLiteral("prim"), _apriCon);
        b->setObjectName(QStringLiteral("apriConOffice"));
        b->setIcona(QStringLiteral("assets/simboli/apri_fuori.svg"));
        w = messaggioLettore(QStringLiteral("assets/simboli/documento.svg"), QStringLiteral("Anteprima non disponibile"),
                             QStringLiteral("Non riesco a leggere questo documento qui."), {.azione = b});
    } else {
        w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(14, 12, 14, 0);
        v->setSpacing(10);
        v->addWidget(_avviso());
        QWidget *contenuto = nullptr;
        if (_doc->tipo == QLatin1String("fogli"))
            contenuto = _fogli();
        else if (_doc->tipo == QLatin1String("diapositive"))
            contenuto = _diapositive();
        else
            contenuto = _testo();
        v->addWidget(contenuto, 1);
    }
    _pila->addWidget(w);
    _pila->setCurrentWidget(w);
}

QWidget *LettoreOffice::_avviso()
{
    auto *striscia = new Carta(Ruolo::selezione, false, 12);
    striscia->setObjectName(QStringLiteral("avvisoOffice"));
    auto *h = new QHBoxLayout(striscia);
    h->setContentsMargins(12, 6, 6, 6);
    h->setSpacing(10);
    // The eye is a picture, in the accent colour, not a button.
    auto *occhio = new Simbolo(QStringLiteral("assets/simboli/occhio.svg"), 20, Ruolo::accentoTesto);
    occhio->setObjectName(QStringLiteral("occhioOffice"));
    h->addWidget(occhio, 0, Qt::AlignVCenter);
    auto *testo = new EtichettaLettore(avvisoOffice(_doc->troncato), Ruolo::testo, fontOm(13.5, 500));
    testo->setObjectName(QStringLiteral("testoAvvisoOffice"));
    testo->setWordWrap(true);
    h->addWidget(testo, 1);
    auto *apri = new PulsanteOm(QStringLiteral("Apri con"), QStringLiteral("normale"), _apriCon);
    apri->setObjectName(QStringLiteral("apriConAvviso"));
    h->addWidget(apri);
    return striscia;
}

QWidget *LettoreOffice::_testo()
{
    auto *area = new QWidget;
    auto *v = new QVBoxLayout(area);
    v->setContentsMargins(0, 4, 0, 14);
    auto *carta = new Carta(Ruolo::card, false, 16);
    ombra(carta);
    auto *dentro = new QVBoxLayout(carta);
    dentro->setContentsMargins(6, 6, 6, 6);
    auto *campo = new QTextEdit;
    campo->setObjectName(QStringLiteral("testoOffice"));
    campo->setReadOnly(true);
    campo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    campo->setFrameShape(QFrame::NoFrame);
    campo->setStyleSheet(QStringLiteral("QTextEdit { border: none; background: transparent; }"));
    campo->viewport()->setAutoFillBackground(false);
    campo->setAutoFillBackground(false);
    auto *doc = new QTextDocument(campo);
    doc->setDocumentMargin(16);
    QTextCursor c(doc);
    bool primo = true;
    const QColor bordo = OmColori::bordo(this);
    const QColor ombreggiato = OmColori::card2(this);
    for (const BloccoTesto &b : std::as_const(_doc->blocchi)) {
        if (!primo)
            c.insertBlock();
        primo = false;
        if (b.tabella) {
            const Tabella &t = *b.tabella;
            int colonne = 0;
            for (const QStringList &r : t)
                colonne = std::max(colonne, int(r.size()));
            if (t.isEmpty() || colonne == 0)
                continue;
            QTextBlockFormat spazio;
            spazio.setTopMargin(8);
            c.setBlockFormat(spazio);
            QTextTableFormat f;
            f.setBorder(1);
            f.setBorderBrush(bordo);
            f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            f.setBorderCollapse(true);
            f.setCellPadding(8);
            f.setCellSpacing(0);
            f.setBottomMargin(8);
            f.setTopMargin(8);
            // Columns as wide as their widest cell, at most 260 (longer text wraps).
            const QFontMetricsF m(fontOm(13.5, 600));
            QList<QTextLength> larghezze;
            for (int k = 0; k < colonne; ++k) {
                qreal w = 24;
                for (const QStringList &r : t)
                    w = std::max(w, m.horizontalAdvance(r.value(k)));
                larghezze << QTextLength(QTextLength::FixedLength, std::min<qreal>(w, 260) + 18);
            }
            f.setColumnWidthConstraints(larghezze);
            QTextTable *tabella = c.insertTable(int(t.size()), colonne, f);
            for (int i = 0; i < t.size(); ++i)
                for (int k = 0; k < colonne; ++k) {
                    QTextTableCell cella = tabella->cellAt(i, k);
                    QTextCharFormat cf;
                    cf.setFont(fontOm(13.5, i == 0 ? 600 : 400));
                    if (i == 0) {
                        QTextTableCellFormat sf = cella.format().toTableCellFormat();
                        sf.setBackground(ombreggiato);
                        cella.setFormat(sf);
                    }
                    QTextCursor cc = cella.firstCursorPosition();
                    cc.insertText(t.at(i).value(k), cf);
                }
            c.movePosition(QTextCursor::End);
            continue;
        }
        QTextBlockFormat bf;
        bf.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
        const bool titolo = b.livello >= 1 && b.livello <= 3;
        bf.setTopMargin(titolo ? 10 : 0);
        bf.setBottomMargin(titolo ? 8 : 6);
        if (b.elenco)
            bf.setLeftMargin(14);
        QTextCharFormat cf;
        const qreal dimensione = b.livello == 1 ? 22 : b.livello == 2 ? 18.5 : b.livello == 3 ? 16.5 : 15;
        cf.setFont(fontOm(dimensione, titolo ? 700 : 400));
        c.setBlockFormat(bf);
        c.setBlockCharFormat(cf);
        c.insertText((b.elenco ? QStringLiteral("•  ") : QString()) + b.testo, cf);
    }
    campo->setDocument(doc);
    campo->moveCursor(QTextCursor::Start);
    dentro->addWidget(campo);
    v->addWidget(carta);
    return area;
}

QWidget *LettoreOffice::_diapositive()
{
    auto *lista = new QListView;
    lista->setObjectName(QStringLiteral("diapositive"));
    auto *modello = new ModelloDiapositive(_doc->diapositive, lista);
    lista->setModel(modello);
    lista->setItemDelegate(new DelegatoDiapositiva(lista, modello));
    lista->setFrameShape(QFrame::NoFrame);
    lista->setSelectionMode(QAbstractItemView::NoSelection);
    lista->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    lista->setResizeMode(QListView::Adjust);
    lista->setUniformItemSizes(false);
    lista->viewport()->setAutoFillBackground(false);
    lista->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    return lista;
}

QWidget *LettoreOffice::_fogli()
{
    if (_doc->fogli.isEmpty())
        return messaggioLettore(QStringLiteral("assets/simboli/tabella.svg"), QStringLiteral("Foglio vuoto"),
                                QStringLiteral("Non ci sono celle da mostrare."));
    auto *w = new QWidget;
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *area = new QWidget;
    _pilaFoglio = new QStackedLayout(area);
    _griglia = new QTableView;
    _griglia->setObjectName(QStringLiteral("griglia"));
    _griglia->setModel(new ModelloFoglio(_griglia));
    _griglia->setWordWrap(false);
    _griglia->setTextElideMode(Qt::ElideRight);
    _griglia->setCornerButtonEnabled(false);
    _griglia->setSelectionMode(QAbstractItemView::ContiguousSelection);
    _griglia->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _griglia->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _griglia->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    _griglia->verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    _griglia->setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; } QTableView::item { padding: 0 6px; }")
                                .arg(OmColori::bordo(this).name()));
    _griglia->viewport()->installEventFilter(new ZoomGriglia(_griglia));
    _pilaFoglio->addWidget(_griglia);
    v->addWidget(area, 1);
    if (_doc->fogli.size() >= 2) {
        auto *striscia = new Carta(Ruolo::card, false, 0);
        striscia->setFixedHeight(48);
        auto *h = new QHBoxLayout(striscia);
        h->setContentsMargins(0, 0, 0, 0);
        auto *scorri = new QScrollArea;
        scorri->setFrameShape(QFrame::NoFrame);
        scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scorri->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scorri->setWidgetResizable(true);
        scorri->viewport()->setAutoFillBackground(false);
        _chips = new QWidget;
        _chips->setObjectName(QStringLiteral("chipFogli"));
        auto *riga = new QHBoxLayout(_chips);
        riga->setContentsMargins(12, 8, 12, 8);
        riga->setSpacing(8);
        for (int i = 0; i < _doc->fogli.size(); ++i) {
            auto *chip = new ChipFiltro(_doc->fogli.at(i).nome, i == _foglioScelto, [this, i] { scegliFoglio(i); });
            riga->addWidget(chip);
        }
        riga->addStretch(1);
        scorri->setWidget(_chips);
        h->addWidget(scorri);
        v->addWidget(striscia);
    }
    _mostraFoglio();
    return w;
}

void LettoreOffice::scegliFoglio(int i)
{
    if (!_doc || _doc->fogli.isEmpty())
        return;
    _foglioScelto = std::clamp(i, 0, int(_doc->fogli.size()) - 1);
    if (_chips) {
        const auto chips = _chips->findChildren<ChipFiltro *>();
        for (int k = 0; k < chips.size(); ++k)
            chips[k]->setScelto(k == _foglioScelto);
    }
    _mostraFoglio();
}

void LettoreOffice::_mostraFoglio()
{
    if (!_griglia)
        return;
    const Foglio &f = _doc->fogli.at(std::clamp(_foglioScelto, 0, int(_doc->fogli.size()) - 1));
    static_cast<ModelloFoglio *>(_griglia->model())->imposta(f.righe);
    if (_foglioVuoto) {
        _pilaFoglio->removeWidget(_foglioVuoto);
        _foglioVuoto->deleteLater();
        _foglioVuoto = nullptr;
    }
    if (f.righe.isEmpty()) {
        _foglioVuoto = messaggioLettore(QStringLiteral("assets/simboli/tabella.svg"), QStringLiteral("Foglio vuoto"),
                                        QStringLiteral("«") + f.nome + QStringLiteral("» non ha celle compilate."));
        _pilaFoglio->addWidget(_foglioVuoto);
        _pilaFoglio->setCurrentWidget(_foglioVuoto);
    } else {
        _pilaFoglio->setCurrentWidget(_griglia);
    }
}

} // namespace om
