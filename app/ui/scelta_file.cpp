#include "app/ui/scelta_file.h"

#include "app/modelli.h"
#include "app/ui/dialoghi.h"

#include <QCoroSignal>

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace om {

namespace {

// The folder of each account's last choice, for this run: a second upload starts where the first
// one was taken from, never in the program's own folder, nor where another account chose from.
QHash<QString, QString> &ultimeCartelle()
{
    static QHash<QString, QString> c;
    return c;
}

// Qt's own chooser writes the kind, size and date of each entry in the system locale's words and
// formats ("Folder", "17 Dec"): the application speaks Italian whatever the system's language.
class ModelloScelta : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &indice, int ruolo) const override
    {
        const auto *file = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (ruolo != Qt::DisplayRole || !file || indice.column() < 1 || indice.column() > 3)
            return QIdentityProxyModel::data(indice, ruolo);
        const QFileInfo f = file->fileInfo(mapToSource(indice));
        switch (indice.column()) {
        case 1:
            return f.isDir() ? QString() : peso(f.size());
        case 2:
            if (f.isDir())
                return QStringLiteral("Cartella");
            return f.suffix().isEmpty() ? QStringLiteral("File") : QStringLiteral("File ") + f.suffix().toLower();
        default:
            return QLocale().toString(f.lastModified(), QLocale::ShortFormat);
        }
    }
};

QString cartellaIniziale(const OpzioniSceltaFile &o)
{
    if (!o.cartella.isEmpty())
        return o.cartella;
    const QString ultima = ultimeCartelle().value(o.account);
    if (!ultima.isEmpty() && QFileInfo(ultima).isDir())
        return ultima;
    return QDir::homePath();
}

// Qt's chooser opens small and cuts its column titles short with no ellipsis ("Dimensio"): it
// opens wider, each column at least as wide as its title, and a title that still does not fit
// ends in "…".
void intestazioniIntere(QFileDialog *d)
{
    d->resize(std::max(d->width(), 760), std::max(d->height(), 480));
    auto *vista = d->findChild<QTreeView *>();
    if (!vista || !vista->model())
        return;
    QHeaderView *h = vista->header();
    h->setTextElideMode(Qt::ElideRight);
    QStyleOptionHeader opzione;
    opzione.initFrom(h);
    const int margini = 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, &opzione, h)
                        + h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, &opzione, h) + 8;
    const QFontMetrics fm(h->font());
    for (int i = 0; i < h->count(); ++i) {
        const QString titolo = vista->model()->headerData(i, Qt::Horizontal).toString();
        h->resizeSection(i, std::max(h->sectionSize(i), fm.horizontalAdvance(titolo) + margini));
    }
}

} // namespace

QCoro::Task<QStringList> sceltaFile(QWidget *contesto, OpzioniSceltaFile opzioni)
{
    auto *d = new QFileDialog(contesto ? contesto->window() : nullptr, opzioni.titolo, cartellaIniziale(opzioni));
    d->setFileMode(opzioni.modo);
    if (opzioni.modo == QFileDialog::Directory)
        d->setOption(QFileDialog::ShowDirsOnly);
    if (!opzioni.filtri.isEmpty())
        d->setNameFilters(opzioni.filtri);
    d->setProxyModel(new ModelloScelta(d));
    intestazioniIntere(d);
    auto attesa = std::make_unique<dettaglio::Attesa>();
    dettaglio::Attesa *a = attesa.get();
    QObject::connect(d, &QDialog::finished, a, &dettaglio::Attesa::concludi);
    QObject::connect(d, &QObject::destroyed, a, [a] { a->concludi(QDialog::Rejected); });
    const QPointer<QFileDialog> vivo(d);
    const QPointer<QWidget> finestra(contesto ? contesto->window() : nullptr);
    RitornoFuoco ritorno;
    ritorno.ricorda(d);
    d->open();
    const std::optional<int> esito = co_await qCoro(a, &dettaglio::Attesa::fine);
    QStringList r;
    if (vivo && esito.value_or(QDialog::Rejected) == QDialog::Accepted) {
        for (const QString &f : vivo->selectedFiles())
            if (!f.isEmpty())
                r << f;
        if (!r.isEmpty()) {
            // A chosen folder's own parent, or the folder of the chosen files.
            ultimeCartelle().insert(opzioni.account, QFileInfo(r.first()).absolutePath());
        }
    }
    if (vivo)
        vivo->deleteLater();
    // The chooser is a window of its own: where no window manager hands the keyboard back (a
    // bare X server), the main window would stay inactive and every key would go nowhere. Once the
    // chooser and its completion list are gone, the window takes the keys back where they were.
    if (finestra && finestra->isVisible()) {
        const QWidget *scelta = d; // only compared, never read: it may be gone by then
        QTimer::singleShot(0, finestra, [finestra, ritorno, scelta]() mutable {
            finestra->activateWindow();
            ritorno.restituisci(scelta);
        });
    }
    co_return r;
}

} // namespace om
