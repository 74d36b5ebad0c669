/*
 * The camera library's C interface: its calls, records and callback types.
 *
 * Both the JNI bridge and the simulator include this header, so the ABI is
 * written once. Every record has its size and field offsets pinned below.
 *
 * Conventions of the library on x86-64 Linux:
 *  - KuUint is the library's unsigned integer: 8 bytes, whatever a call's
 *    name says ("Uint32").
 *  - Results are unsigned 32-bit error codes, 0 for success; the list calls
 *    and KuCameraCount return signed counts.
 *  - Floats are passed as float, never widened.
 *  - Strings are NUL-terminated bytes, read only during the call.
 */
#ifndef KU_CAMERA_API_H
#define KU_CAMERA_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t KuUint;   /* the library's unsigned integer */
typedef uint32_t KuError;  /* 0 = success; equals the Java tError ordinal */
typedef uint64_t KuHandle; /* opaque handle of an open camera, 0 = none */

/* Error codes the simulator and the bridge use (the Java tError ordinals). */
enum {
    kuErrSuccess = 0,
    kuErrInternal = 1,          /* unexpected fault inside the library */
    kuErrNotStarted = 2,        /* KuInitialize has not been called */
    kuErrBadHandle = 3,         /* handle unknown, closed or stale */
    kuErrInvalidArgument = 4,   /* bad argument; also "buffer too short" of range texts */
    kuErrFrameQueued = 5,       /* bridge: frame already queued */
    kuErrUnknownCamera = 6,     /* no camera with that identifier or address */
    kuErrAccessDenied = 7,      /* access mode not permitted, or camera opened read-only */
    kuErrUnreachable = 8,       /* camera seen but cannot be reached */
    kuErrTimeout = 9,           /* a wait ran out */
    kuErrOutOfMemory = 10,      /* no memory */
    kuErrNotSupported = 11,     /* call or feature not supported */
    kuErrUnknownAttribute = 12, /* no attribute of that name */
    kuErrBufferTooSmall = 13,   /* a buffer is too small */
    kuErrWrongType = 14,        /* attribute accessed through the wrong type */
    kuErrOutOfRange = 15,       /* value outside the attribute's range or set */
    kuErrNotWritable = 16,      /* attribute cannot be written (now) */
    kuErrNotReadable = 17,      /* attribute cannot be read */
    kuErrUnavailable = 18,      /* attribute exists but is not available now */
    kuErrCancelled = 19,        /* frame dropped by a queue clear or capture end */
    kuErrFrameIncomplete = 20,  /* frame lost data or its buffer was too small */
    kuErrCameraGone = 21,       /* camera unplugged */
    kuErrNotCapturing = 22,     /* capture has not been started */
    kuErrBusy = 23,             /* refused while capture or acquisition runs */
    kuErrBadConfig = 24,        /* the library's configuration cannot be used */
    kuErrCount = 25             /* number of codes */
};

/* Access modes of KuCameraOpen, and bits of the permitted access. */
enum { kuAccessMonitor = 1, kuAccessControl = 2 };

/* Link event codes. */
enum { kuLinkPlugged = 1, kuLinkUnplugged = 2 };

/* Image format codes (the Java tImageFormat ordinals). */
enum {
    kuFmtMono8 = 0, kuFmtMono16 = 1, kuFmtBayer8 = 2, kuFmtBayer16 = 3,
    kuFmtRgb24 = 4, kuFmtRgb48 = 5, kuFmtYuv411 = 6, kuFmtYuv422 = 7,
    kuFmtYuv444 = 8, kuFmtBgr24 = 9, kuFmtRgba32 = 10, kuFmtBgra32 = 11,
    kuFmtCount = 12
};

/* Bayer pattern codes (the Java tBayerPattern ordinals): the colours of the
 * top-left 2x2 cell, row by row. */
enum { kuBayerRGGB = 0, kuBayerGBRG = 1, kuBayerGRBG = 2, kuBayerBGGR = 3, kuBayerCount = 4 };

/* Attribute data types (the Java tDatatype ordinals). */
enum {
    kuTypeUnknown = 0, kuTypeCommand = 1, kuTypeString = 2, kuTypeEnum = 3,
    kuTypeUint32 = 4, kuTypeFloat32 = 5, kuTypeBoolean = 6, kuTypeRaw = 7,
    kuTypeCount = 8
};

/* Attribute flag bits. */
enum { kuFlagRead = 1, kuFlagWrite = 2, kuFlagVolatile = 4, kuFlagConst = 8 };

/* Special timeout of KuCaptureWaitForFrameDone: wait for ever. */
#define KU_INFINITE ((KuUint)0xFFFFFFFFu)

/* The frame record, 488 bytes. The library fills Status..TimestampHi. */
typedef struct tKuFrame {
    void *ImageBuffer;           /*   0 */
    KuUint ImageBufferSize;      /*   8 */
    uint8_t LibraryPrivate0[16]; /*  16 */
    void *Context[4];            /*  32 */
    uint8_t LibraryPrivate1[64]; /*  64 */
    uint32_t Status;             /* 128 */
    uint32_t Unused0;            /* 132 */
    KuUint ImageSize;            /* 136 */
    KuUint LibraryPrivate2;      /* 144 */
    KuUint Width;                /* 152 */
    KuUint Height;               /* 160 */
    KuUint RegionX;              /* 168 */
    KuUint RegionY;              /* 176 */
    uint32_t Format;             /* 184 */
    uint32_t Unused1;            /* 188 */
    KuUint BitDepth;             /* 192 */
    uint32_t BayerPattern;       /* 200 */
    uint32_t Unused2;            /* 204 */
    KuUint FrameCount;           /* 208 */
    KuUint TimestampLo;          /* 216 */
    KuUint TimestampHi;          /* 224 */
    uint8_t LibraryPrivate3[256];/* 232 */
} tKuFrame;

/* The camera info record, 128 bytes. */
typedef struct tKuCameraInfo {
    uint64_t UniqueId;           /*   0 */
    char SerialString[32];       /*   8 */
    KuUint PartNumber;           /*  40 */
    uint16_t PartVersion;        /*  48 */
    uint8_t Reserved0[6];        /*  50 */
    KuUint PermittedAccess;      /*  56 */
    KuUint InterfaceId;          /*  64 */
    uint8_t Reserved1[4];        /*  72 */
    char DisplayName[52];        /*  76 */
} tKuCameraInfo;

/* The IP settings record, 128 bytes; the first 64 carry the settings. Each
 * address holds its four bytes, in memory order, in its low-addressed half. */
typedef struct tKuIpSettings {
    uint32_t ConfigMode;         /*   0 */
    uint32_t Reserved0;          /*   4 */
    KuUint ConfigModeSupport;    /*   8 */
    KuUint CurrentIpAddress;     /*  16 */
    KuUint CurrentIpSubnet;      /*  24 */
    KuUint CurrentIpGateway;     /*  32 */
    KuUint PersistentIpAddr;     /*  40 */
    KuUint PersistentIpSubnet;   /*  48 */
    KuUint PersistentIpGateway;  /*  56 */
    uint8_t Reserved1[64];       /*  64 */
} tKuIpSettings;

/* IP configuration modes (bits of ConfigModeSupport). */
enum { kuIpModePersistent = 1, kuIpModeDhcp = 2, kuIpModeAutoIp = 4 };

/* The attribute info record, 72 bytes. Texts belong to the library. */
typedef struct tKuAttributeInfo {
    uint32_t Datatype;           /*   0 */
    uint32_t Reserved0;          /*   4 */
    KuUint Flags;                /*   8 */
    const char *Category;        /*  16 */
    const char *Impact;          /*  24 */
    const char *Name;            /*  32 */
    const char *Unit;            /*  40 */
    KuUint Reserved1[3];         /*  48 */
} tKuAttributeInfo;

/* Completion routine: called once per queued record, on a library thread. */
typedef void (*tKuFrameCallback)(tKuFrame *frame);

/* Link event routine: context given at registration, the interface kind,
 * the event code and the camera's unique identifier. */
typedef void (*tKuLinkCallback)(void *context, KuUint interfaceKind,
                                uint32_t event, uint64_t uniqueId);

/* Start and stop */
KuError KuInitialize(void);
KuError KuUnInitialize(void);
KuError KuVersion(KuUint *major, KuUint *minor);
int32_t KuCameraCount(void);

/* Cameras */
int32_t KuCameraList(tKuCameraInfo *list, KuUint size, KuUint *reserved);
int32_t KuCameraListUnreachable(tKuCameraInfo *list, KuUint size, KuUint *reserved);
KuError KuCameraInfo(uint64_t uniqueId, tKuCameraInfo *info);
KuError KuCameraInfoByAddr(KuUint address, tKuCameraInfo *info, void *reserved);
KuError KuCameraOpen(uint64_t uniqueId, uint32_t accessMode, KuHandle *handle);
KuError KuCameraClose(KuHandle handle);

/* IP configuration */
KuError KuCameraIpSettingsGet(uint64_t uniqueId, tKuIpSettings *settings);
KuError KuCameraIpSettingsChange(uint64_t uniqueId, const tKuIpSettings *settings);

/* Scalar attributes and commands */
KuError KuAttrUint32Get(KuHandle handle, const char *name, KuUint *value);
KuError KuAttrUint32Set(KuHandle handle, const char *name, KuUint value);
KuError KuAttrFloat32Get(KuHandle handle, const char *name, float *value);
KuError KuAttrFloat32Set(KuHandle handle, const char *name, float value);
KuError KuAttrRangeUint32(KuHandle handle, const char *name, KuUint *min, KuUint *max);
KuError KuAttrRangeFloat32(KuHandle handle, const char *name, float *min, float *max);
KuError KuAttrExists(KuHandle handle, const char *name);
KuError KuAttrIsAvailable(KuHandle handle, const char *name);
KuError KuAttrIsValid(KuHandle handle, const char *name);
KuError KuCommandRun(KuHandle handle, const char *name);

/* Text attributes, lists and metadata. Getters: on a short buffer they fail
 * and store the bytes needed (NUL included) at *size when size is not null. */
KuError KuAttrEnumGet(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size);
KuError KuAttrEnumSet(KuHandle handle, const char *name, const char *value);
KuError KuAttrStringGet(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size);
KuError KuAttrStringSet(KuHandle handle, const char *name, const char *value);
KuError KuAttrRangeEnum(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size);
KuError KuAttrList(KuHandle handle, const char *const **list, KuUint *count);
KuError KuAttrInfo(KuHandle handle, const char *name, tKuAttributeInfo *info);

/* Capture */
KuError KuCaptureStart(KuHandle handle);
KuError KuCaptureEnd(KuHandle handle);
KuError KuCaptureQuery(KuHandle handle, KuUint *started);
KuError KuCaptureAdjustPacketSize(KuHandle handle, KuUint maxSize);
KuError KuCaptureQueueFrame(KuHandle handle, tKuFrame *frame, tKuFrameCallback callback);
KuError KuCaptureQueueClear(KuHandle handle);
KuError KuCaptureWaitForFrameDone(KuHandle handle, const tKuFrame *frame, KuUint timeoutMs);

/* Link events */
KuError KuLinkCallbackRegister(tKuLinkCallback callback, uint32_t event, void *context);
KuError KuLinkCallbackUnRegister(tKuLinkCallback callback, uint32_t event);

/* Conversion: demosaic an 8-bit Bayer frame through three colour addresses.
 * After each byte of a colour, pixelPadding bytes are skipped; after each
 * line, linePadding more. */
KuError KuUtilityColorInterpolate(const tKuFrame *frame, void *red, void *green, void *blue,
                                  KuUint pixelPadding, KuUint linePadding);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(KuUint) == 8, "the library's unsigned integer is 8 bytes");
static_assert(sizeof(tKuFrame) == 488, "tKuFrame size");
static_assert(offsetof(tKuFrame, ImageBuffer) == 0, "tKuFrame.ImageBuffer");
static_assert(offsetof(tKuFrame, ImageBufferSize) == 8, "tKuFrame.ImageBufferSize");
static_assert(offsetof(tKuFrame, Context) == 32, "tKuFrame.Context");
static_assert(offsetof(tKuFrame, Status) == 128, "tKuFrame.Status");
static_assert(offsetof(tKuFrame, ImageSize) == 136, "tKuFrame.ImageSize");
static_assert(offsetof(tKuFrame, Width) == 152, "tKuFrame.Width");
static_assert(offsetof(tKuFrame, Height) == 160, "tKuFrame.Height");
static_assert(offsetof(tKuFrame, RegionX) == 168, "tKuFrame.RegionX");
static_assert(offsetof(tKuFrame, RegionY) == 176, "tKuFrame.RegionY");
static_assert(offsetof(tKuFrame, Format) == 184, "tKuFrame.Format");
static_assert(offsetof(tKuFrame, BitDepth) == 192, "tKuFrame.BitDepth");
static_assert(offsetof(tKuFrame, BayerPattern) == 200, "tKuFrame.BayerPattern");
static_assert(offsetof(tKuFrame, FrameCount) == 208, "tKuFrame.FrameCount");
static_assert(offsetof(tKuFrame, TimestampLo) == 216, "tKuFrame.TimestampLo");
static_assert(offsetof(tKuFrame, TimestampHi) == 224, "tKuFrame.TimestampHi");

static_assert(sizeof(tKuCameraInfo) == 128, "tKuCameraInfo size");
static_assert(offsetof(tKuCameraInfo, UniqueId) == 0, "tKuCameraInfo.UniqueId");
static_assert(offsetof(tKuCameraInfo, SerialString) == 8, "tKuCameraInfo.SerialString");
static_assert(offsetof(tKuCameraInfo, PartNumber) == 40, "tKuCameraInfo.PartNumber");
static_assert(offsetof(tKuCameraInfo, PartVersion) == 48, "tKuCameraInfo.PartVersion");
static_assert(offsetof(tKuCameraInfo, PermittedAccess) == 56, "tKuCameraInfo.PermittedAccess");
static_assert(offsetof(tKuCameraInfo, InterfaceId) == 64, "tKuCameraInfo.InterfaceId");
static_assert(offsetof(tKuCameraInfo, DisplayName) == 76, "tKuCameraInfo.DisplayName");

static_assert(sizeof(tKuIpSettings) == 128, "tKuIpSettings size");
static_assert(offsetof(tKuIpSettings, ConfigMode) == 0, "tKuIpSettings.ConfigMode");
static_assert(offsetof(tKuIpSettings, ConfigModeSupport) == 8, "tKuIpSettings.ConfigModeSupport");
static_assert(offsetof(tKuIpSettings, CurrentIpAddress) == 16, "tKuIpSettings.CurrentIpAddress");
static_assert(offsetof(tKuIpSettings, CurrentIpSubnet) == 24, "tKuIpSettings.CurrentIpSubnet");
static_assert(offsetof(tKuIpSettings, CurrentIpGateway) == 32, "tKuIpSettings.CurrentIpGateway");
static_assert(offsetof(tKuIpSettings, PersistentIpAddr) == 40, "tKuIpSettings.PersistentIpAddr");
static_assert(offsetof(tKuIpSettings, PersistentIpSubnet) == 48, "tKuIpSettings.PersistentIpSubnet");
static_assert(offsetof(tKuIpSettings, PersistentIpGateway) == 56, "tKuIpSettings.PersistentIpGateway");

static_assert(sizeof(tKuAttributeInfo) == 72, "tKuAttributeInfo size");
static_assert(offsetof(tKuAttributeInfo, Datatype) == 0, "tKuAttributeInfo.Datatype");
static_assert(offsetof(tKuAttributeInfo, Flags) == 8, "tKuAttributeInfo.Flags");
static_assert(offsetof(tKuAttributeInfo, Category) == 16, "tKuAttributeInfo.Category");
static_assert(offsetof(tKuAttributeInfo, Impact) == 24, "tKuAttributeInfo.Impact");
#endif

#endif /* KU_CAMERA_API_H */
