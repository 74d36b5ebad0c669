// Conversion of a camera frame to 24-bit BGR, without JNI.
#ifndef KU_BGR_CONVERSION_H
#define KU_BGR_CONVERSION_H

#include <cstdint>

#include "KuApi.h"

namespace ku_imaging {

// Placeholder until the conversion lands.
int ConversionVersion();

} // namespace ku_imaging

#endif
