#pragma once

// How long a test waits for what it checks before it gives up. The bound is reached only when the
// awaited condition never comes: a passing test waits exactly as long as the condition takes, so a
// wide bound costs nothing. Qt's own five seconds are passed on a machine that runs other work
// beside the suite (sanitizers, every core busy), and a right answer then fails the test. Every
// QTRY_* without a bound of its own, and the helpers' waits, use this one.

#include <QTest>

namespace om::prova {

inline constexpr int attesaMassimaMs = 30000;

} // namespace om::prova

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, ::om::prova::attesaMassimaMs)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE_EQ
#define QTRY_COMPARE_EQ(left, right) QTRY_COMPARE_EQ_WITH_TIMEOUT(left, right, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE_NE
#define QTRY_COMPARE_NE(left, right) QTRY_COMPARE_NE_WITH_TIMEOUT(left, right, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE_LT
#define QTRY_COMPARE_LT(left, right) QTRY_COMPARE_LT_WITH_TIMEOUT(left, right, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE_LE
#define QTRY_COMPARE_LE(left, right) QTRY_COMPARE_LE_WITH_TIMEOUT(left, right, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE_GT
#define QTRY_COMPARE_GT(left, right) QTRY_COMPARE_GT_WITH_TIMEOUT(left, right, ::om::prova::attesaMassimaMs)
#undef QTRY_COMPARE_GE
#define QTRY_COMPARE_GE(left, right) QTRY_COMPARE_GE_WITH_TIMEOUT(left, right, ::om::prova::attesaMassimaMs)
