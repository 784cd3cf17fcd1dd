#include "app/blocco.h"

#include <QVBoxLayout>

namespace om {

BloccoApp &BloccoApp::comune()
{
    static BloccoApp unico;
    return unico;
}

QCoro::Task<> BloccoApp::carica()
{
    // Without device authentication the lock cannot be opened again, so it never starts on.
    _attivo = false;
    co_return;
}

CoperturaBlocco::CoperturaBlocco(QWidget *contenuto, QWidget *genitore) : QWidget(genitore), _contenuto(contenuto)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(contenuto);
}

} // namespace om
