#pragma once
// The Fibonacci sequence reduced modulo a number, handed out term by term for the genotype
// translator. One instance belongs to one thread at a time; next never allocates.

#include <cstdint>

namespace quillmere {

class QMFibonacci {
public:
    // The modulus comes from an object identifier and may be any 32-bit value. A negative
    // one reduces by its magnitude, as the remainder of a non-negative sum by a negative
    // divisor does; zero would divide by zero and counts as 1.
    explicit QMFibonacci(int32_t m);
    virtual ~QMFibonacci() = default;
    virtual const char* getClassName() const { return "QMFibonacci"; }

    // 0, 1, then (previous + current) mod m: 0, 1, 1, 2, 3, 5, 8, ... reduced modulo m.
    int32_t next();

    int64_t getModulus() const { return modulus; }

private:
    int32_t firstTerm = 0;
    int32_t secondTerm = 1;
    int32_t previous;
    int32_t current;
    int64_t modulus; // |m| needs 64 bits when m is the most negative int32
    // Index of the next term; stops counting at the int32 maximum.
    int32_t index = 0;
};

} // namespace quillmere
