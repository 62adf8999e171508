#pragma once

// tanh over a run of doubles, four at a time where the C library ships its
// vector maths, for the clipping stages of the boost and the built-in amp.
// Every value comes out within a few units in the last place of std::tanh,
// whatever its position in the run.
void tanhInPlace (double* values, int count) noexcept;
