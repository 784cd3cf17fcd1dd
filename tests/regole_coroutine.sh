#!/usr/bin/env bash
# g++ 12 destroys a class-type temporary built inside a co_await expression twice (a braced
# options struct, a conditional expression): the heap is corrupted silently in optimised builds,
# and the sanitizer build does not always show it. Such values are built as named locals first.
set -u
radice="$(cd "$(dirname "$0")/.." && pwd)"
trovati=$(grep -rnE --include='*.cpp' --include='*.h' 'co_await[^;]*(\(\{|, *\{|\{\.[a-zA-Z]| \? )' \
  "$radice/app" "$radice/host" "$radice/piattaforma" "$radice/finderlink" "$radice/tests" 2>/dev/null \
  | grep -v 'regole_coroutine' || true)
if [ -n "$trovati" ]; then
  echo "Temporanei costruiti dentro un co_await (costruiscili prima in una variabile):"
  echo "$trovati"
  exit 1
fi
echo "1 passed, 0 failed"
