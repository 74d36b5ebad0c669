#include "BgrConversion.h"

namespace ku_imaging {
int ConversionVersion() { return 1; }
} // namespace ku_imaging
