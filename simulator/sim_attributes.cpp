// Attributes of the simulated cameras.
#include "sim_state.h"

#include <cstring>

namespace kusim {

void attrsInit(Camera &) {}

} // namespace kusim

using namespace kusim;

extern "C" {

KUSIM_EXPORT KuError KuAttrUint32Get(KuHandle handle, const char *name, KuUint *value) {
    KUSIM_ENTER("KuAttrUint32Get", name, nullptr, handle, ptr(name), ptr(value));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrUint32Set(KuHandle handle, const char *name, KuUint value) {
    KUSIM_ENTER("KuAttrUint32Set", name, nullptr, handle, ptr(name), value);
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrFloat32Get(KuHandle handle, const char *name, float *value) {
    KUSIM_ENTER("KuAttrFloat32Get", name, nullptr, handle, ptr(name), ptr(value));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrFloat32Set(KuHandle handle, const char *name, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    KUSIM_ENTER("KuAttrFloat32Set", name, nullptr, handle, ptr(name), bits);
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrRangeUint32(KuHandle handle, const char *name, KuUint *min, KuUint *max) {
    KUSIM_ENTER("KuAttrRangeUint32", name, nullptr, handle, ptr(name), ptr(min), ptr(max));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrRangeFloat32(KuHandle handle, const char *name, float *min, float *max) {
    KUSIM_ENTER("KuAttrRangeFloat32", name, nullptr, handle, ptr(name), ptr(min), ptr(max));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrExists(KuHandle handle, const char *name) {
    KUSIM_ENTER("KuAttrExists", name, nullptr, handle, ptr(name));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrIsAvailable(KuHandle handle, const char *name) {
    KUSIM_ENTER("KuAttrIsAvailable", name, nullptr, handle, ptr(name));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrIsValid(KuHandle handle, const char *name) {
    KUSIM_ENTER("KuAttrIsValid", name, nullptr, handle, ptr(name));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuCommandRun(KuHandle handle, const char *name) {
    KUSIM_ENTER("KuCommandRun", name, nullptr, handle, ptr(name));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrEnumGet(KuHandle handle, const char *name, char *buffer, KuUint length,
                                   KuUint *size) {
    KUSIM_ENTER("KuAttrEnumGet", name, nullptr, handle, ptr(name), ptr(buffer), length, ptr(size));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrEnumSet(KuHandle handle, const char *name, const char *value) {
    KUSIM_ENTER("KuAttrEnumSet", name, value, handle, ptr(name), ptr(value));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrStringGet(KuHandle handle, const char *name, char *buffer, KuUint length,
                                     KuUint *size) {
    KUSIM_ENTER("KuAttrStringGet", name, nullptr, handle, ptr(name), ptr(buffer), length, ptr(size));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrStringSet(KuHandle handle, const char *name, const char *value) {
    KUSIM_ENTER("KuAttrStringSet", name, value, handle, ptr(name), ptr(value));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrRangeEnum(KuHandle handle, const char *name, char *buffer, KuUint length,
                                     KuUint *size) {
    KUSIM_ENTER("KuAttrRangeEnum", name, nullptr, handle, ptr(name), ptr(buffer), length, ptr(size));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrList(KuHandle handle, const char *const **list, KuUint *count) {
    KUSIM_ENTER("KuAttrList", nullptr, nullptr, handle, ptr(list), ptr(count));
    return kuErrNotSupported;
}
KUSIM_EXPORT KuError KuAttrInfo(KuHandle handle, const char *name, tKuAttributeInfo *info) {
    KUSIM_ENTER("KuAttrInfo", name, nullptr, handle, ptr(name), ptr(info));
    return kuErrNotSupported;
}

} // extern "C"
