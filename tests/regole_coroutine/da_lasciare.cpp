// Nothing below builds a temporary inside a co_await expression: nothing may be reported.
QCoro::Task<> esempi()
{
    const Vista v{};
    co_await apri(v, false); // a comment with Vista{} and a ? b : c
    co_await scrivi(QStringLiteral("testo con {graffe} e ? punto"));
    co_await scrivi('{');
    if (co_await prova(v)) {
        Vista w{};
        (void)w;
    }
    for (const auto &n : co_await elenco(v)) {
        Nodo m{};
    }
    const int n = co_await conta(v), k = Vista{}.pronto ? 1 : 2;
    co_await std::move(compito);
    co_await invia(voci[0], mappa[chiave]);
    /* co_await apri(Vista{}); */
}
