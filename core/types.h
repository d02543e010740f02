// Fixed-size integer and floating-point types of the wire and of the
// messaging interfaces. A header that only names these (and passes a
// connection by pointer) includes this one and declares dulo_Connection,
// rather than pulling in the whole connection header.
#ifndef DULO_CORE_TYPES_H
#define DULO_CORE_TYPES_H

#include <cstdint>

typedef int8_t dulo_int8;
typedef uint8_t dulo_uint8;
typedef int16_t dulo_int16;
typedef uint16_t dulo_uint16;
typedef int32_t dulo_int32;
typedef uint32_t dulo_uint32;
typedef float dulo_float32;
typedef double dulo_float64;

#endif
