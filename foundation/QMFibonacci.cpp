/*
 * Produces one term per call from a stored pair of terms that slides forward by one.
 */
#include "foundation/QMFibonacci.h"

#include <limits>

namespace quillmere {

QMFibonacci::QMFibonacci(int32_t m)
    : previous(firstTerm), current(secondTerm), modulus(m == 0 ? 1 : (m < 0 ? -static_cast<int64_t>(m) : m))
{
}

int32_t QMFibonacci::next()
{
    int32_t answer;
    if (index == 0) {
        answer = previous;
    } else if (index == 1) {
        answer = current;
    } else {
        // The sum of two terms can exceed int32.
        const int64_t sum = static_cast<int64_t>(previous) + current;
        previous = current;
        // The remainder is below the modulus, so it fits int32; modulo 5, 2 + 3 gives 0.
        current = static_cast<int32_t>(sum % modulus);
        answer = current;
    }
    // Stopping here avoids signed overflow.
    if (index < std::numeric_limits<int32_t>::max())
        ++index;
    return answer;
}

} // namespace quillmere
