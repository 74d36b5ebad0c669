// Attributes of the library on libaravis: every GenICam feature of a camera
// by its own name, the project's names as aliases of the standard ones, and
// a few attributes of our own (NameIncrement, NameMaxLength, the timestamp
// frequency, stream statistics).
//
// Aravis checks no ranges and no access by default, so every write is
// checked here first: access mode of the handle, type, write access, lock,
// availability, then minimum, maximum and increment or the enumeration's
// entries. Every node access holds the camera's node lock.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ara_state.h"

namespace kuarv {

namespace {

// The project's names, and the standard names each stands for, first found wins.
struct Alias {
    const char *name;
    // Order is preference: featureOrAlias returns the first of these that the camera has, and
    // tries them only when the camera lacks a feature called by the alias itself.
    std::vector<const char *> standard;
};
// The table is a function-local static, so it is built once on first use, and callers share it by
// reference.
const std::vector<Alias> &aliases() {
    static const std::vector<Alias> table = {
        {"FrameRate", {"AcquisitionFrameRate", "AcquisitionFrameRateAbs"}},
        {"RegionX", {"OffsetX"}},
        {"RegionY", {"OffsetY"}},
        {"DeviceModel", {"DeviceModelName"}},
        {"DeviceFirmware", {"DeviceFirmwareVersion", "DeviceVersion"}},
        {"DeviceName", {"DeviceUserID", "DeviceModelName"}},
        {"DeviceSerial", {"DeviceSerialNumber", "DeviceID"}},
        {"DeviceVendor", {"DeviceVendorName"}},
        {"ExposureValue", {"ExposureTime", "ExposureTimeAbs", "ExposureTimeRaw"}},
        {"Gain", {"GainAbs", "GainRaw"}},
        {"PacketSize", {"GevSCPSPacketSize"}},
    };
    return table;
}

// Node is a real feature of the camera. The other kinds are numbers worked out here: they read as
// unsigned integers, and checkWritable refuses them.
enum class Kind { Node, Increment, MaxLength, TickFrequency, BitDepth, StatCompleted, StatFailed, StatDropped };

// The result of resolve: what the name means and which node its value comes from. Target stores a
// plain pointer, so it is used only while withAttribute holds the node lock.
struct Target {
    Kind kind = Kind::Node;
    // For BitDepth this is the PixelFormat enumeration. It stays null for the tick frequency and
    // the stream statistics, so code that touches node must look at kind or typeOf first.
    ArvGcNode *node = nullptr; // the feature, or the one an Increment or MaxLength belongs to
};

const char *const kTickFrequency = "TimestampTickFrequency";
const char *const kBitDepth = "BitDepth"; // significant bits of the current PixelFormat
// Read by both resolve and buildAttributeList, so a statistic added here can be looked up and is
// listed too; readUint still needs a case for its kind.
const struct {
    const char *name;
    Kind kind;
} kStats[] = {{"StatFramesCompleted", Kind::StatCompleted},
              {"StatFramesFailed", Kind::StatFailed},
              {"StatFramesDropped", Kind::StatDropped}};

// Aravis models categories and enumeration entries as feature nodes too. They hold no attribute
// value, so their names must not resolve to anything.
bool isFeature(ArvGcNode *n) {
    return n != nullptr && ARV_IS_GC_FEATURE_NODE(n) && !ARV_IS_GC_CATEGORY(n) && !ARV_IS_GC_ENUM_ENTRY(n);
}

// An enumeration also implements Aravis's integer interface, so the interface test alone would let
// it through as a plain number. Null gives false, which resolve relies on when it passes in a
// failed lookup.
bool isInteger(ArvGcNode *n) {
    return n && ARV_IS_GC_INTEGER(n) && !ARV_IS_GC_ENUMERATION(n) && !ARV_IS_GC_BOOLEAN(n);
}

// The order of the tests matters because one node can satisfy several of them. An enumeration must
// be caught before string and integer, and a register comes last so that a number or text stored
// in a register is reported by its value type, not as raw bytes.
uint32_t typeOf(ArvGcNode *n) {
    if (ARV_IS_GC_ENUMERATION(n)) return kuTypeEnum;
    if (ARV_IS_GC_BOOLEAN(n)) return kuTypeBoolean;
    if (ARV_IS_GC_COMMAND(n)) return kuTypeCommand;
    if (ARV_IS_GC_STRING(n)) return kuTypeString;
    if (ARV_IS_GC_FLOAT(n)) return kuTypeFloat32;
    if (ARV_IS_GC_INTEGER(n)) return kuTypeUint32;
    if (ARV_IS_GC_REGISTER(n)) return kuTypeRaw;
    return kuTypeUnknown;
}

uint32_t typeOf(const Target &t) { return t.kind == Kind::Node ? typeOf(t.node) : uint32_t{kuTypeUint32}; }

// Exact lookup without aliases. A name that belongs to a category or an enumeration entry gives
// null, the same as an unknown one.
ArvGcNode *featureNamed(OpenCamera &c, const char *name) {
    ArvGcNode *n = arv_gc_get_node(arv_device_get_genicam(c.device), name);
    return isFeature(n) ? n : nullptr;
}

// The camera's own feature wins over the alias table. "Gain" gives the feature Gain if there is
// one, otherwise GainAbs, otherwise GainRaw, otherwise null.
ArvGcNode *featureOrAlias(OpenCamera &c, const std::string &name) {
    if (ArvGcNode *n = featureNamed(c, name.c_str())) return n;
    for (const Alias &a : aliases())
        if (name == a.name)
            for (const char *standard : a.standard)
                if (ArvGcNode *n = featureNamed(c, standard)) return n;
    return nullptr;
}

// Splits off a suffix: "WidthIncrement" with "Increment" leaves "Width" in stem. The text must be
// longer than the suffix, so "Increment" alone does not match with an empty stem. On false, stem
// is left as it was.
bool endsWith(const std::string &text, const std::string &suffix, std::string *stem) {
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    *stem = text.substr(0, text.size() - suffix.size());
    return true;
}

// Real features and aliases are tried before the computed names, so a camera that has its own
// "WidthIncrement" or "BitDepth" answers with that feature. buildAttributeList keeps the same
// precedence by listing a computed name only where the camera has no such feature.
bool resolve(OpenCamera &c, const std::string &name, Target *t) {
    if ((t->node = featureOrAlias(c, name))) {
        t->kind = Kind::Node;
        return true;
    }
    std::string stem;
    // The stem may itself be an alias: "RegionXIncrement" gives the stem "RegionX", which leads to
    // OffsetX and so to the increment of OffsetX.
    if (endsWith(name, "Increment", &stem) && isInteger(t->node = featureOrAlias(c, stem))) {
        t->kind = Kind::Increment;
        return true;
    }
    if (endsWith(name, "MaxLength", &stem) && (t->node = featureOrAlias(c, stem)) && ARV_IS_GC_STRING(t->node)) {
        t->kind = Kind::MaxLength;
        return true;
    }
    // The attempts above assign node even when they then fail on its type, so it is cleared before
    // kinds that have no node are returned.
    t->node = nullptr;
    if (name == kTickFrequency) {
        t->kind = Kind::TickFrequency;
        return true;
    }
    // The node is kept because readUint derives the depth from the current value of PixelFormat.
    if (name == kBitDepth && ARV_IS_GC_ENUMERATION(t->node = featureNamed(c, "PixelFormat"))) {
        t->kind = Kind::BitDepth;
        return true;
    }
    // The BitDepth test may have left a node behind that is not an enumeration; the statistics
    // must go out with null.
    t->node = nullptr;
    for (const auto &s : kStats)
        if (name == s.name) {
            t->kind = s.kind;
            return true;
        }
    return false;
}

// The text of a node's child element of that tag, or null.
const char *childText(ArvGcNode *n, const char *tag) {
    // Only the first child with the tag counts. If that element is empty the result is null, even
    // if a later one has text.
    for (ArvDomNode *child = arv_dom_node_get_first_child(ARV_DOM_NODE(n)); child;
         child = arv_dom_node_get_next_sibling(child)) {
        if (!ARV_IS_DOM_ELEMENT(child) || std::strcmp(arv_dom_element_get_tag_name(ARV_DOM_ELEMENT(child)), tag) != 0)
            continue;
        ArvDomNode *text = arv_dom_node_get_first_child(child);
        return text ? arv_dom_node_get_node_value(text) : nullptr;
    }
    return nullptr;
}

// Whether the camera's description says the value can change by itself:
// IsVolatile on the node or on the nodes its value comes from. (Aravis's
// node tree keeps no IsVolatile, so the names come from the description.)
bool isVolatile(const OpenCamera &c, ArvGcNode *n, int depth = 0) {
    // The depth limit ends the search when pValue references form a loop or a very long chain;
    // such a feature then counts as not volatile.
    if (n == nullptr || depth > 8 || !ARV_IS_GC_FEATURE_NODE(n)) return false;
    if (c.volatileNodes.count(arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(n)))) return true;
    // A feature often only points to the register that holds its value, and the mark may sit on
    // that register. Following pValue from node to node finds it there.
    const char *source = childText(n, "pValue");
    return source && isVolatile(c, arv_gc_get_node(arv_gc_node_get_genicam(n), source), depth + 1);
}

// The names of the description's nodes marked IsVolatile. The description
// comes from the camera: read without the network and without entities.
void collectVolatile(xmlNode *node, std::set<std::string> *names) {
    // Siblings are walked by the loop and children by recursion, so nodes nested in groups are
    // found as well.
    for (xmlNode *e = node; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE) continue;
        for (xmlNode *child = e->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST "IsVolatile") != 0) continue;
            // Both calls return copies that libxml2 allocated, which must be freed on each pass.
            // The set stores its own std::string, so freeing name afterwards does no harm.
            xmlChar *text = xmlNodeGetContent(child);
            xmlChar *name = xmlGetProp(e, BAD_CAST "Name");
            if (text && name && xmlStrcmp(text, BAD_CAST "Yes") == 0)
                names->insert(reinterpret_cast<const char *>(name));
            xmlFree(text);
            xmlFree(name);
        }
        collectVolatile(e->children, names);
    }
}

void readVolatileNodes(OpenCamera &c) {
    size_t size = 0;
    const char *xml = arv_device_get_genicam_xml(c.device, &size);
    // The limit of 64 << 20, or 67108864 bytes, also keeps the size within the int that
    // xmlReadMemory takes. Returning early leaves the set empty, which costs only volatile flags:
    // the camera still opens and its attributes still work.
    if (xml == nullptr || size == 0 || size > 64u << 20) return;
    xmlDoc *doc = xmlReadMemory(xml, static_cast<int>(size), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return;
    collectVolatile(xmlDocGetRootElement(doc), &c.volatileNodes);
    xmlFreeDoc(doc);
}

// Gives the access flags for KuAttrInfo and for checkReadable and checkWritable, so what is
// reported and what is enforced cannot drift apart. Volatility of a real feature is not included
// here; KuAttrInfo adds it.
KuUint flagsOf(const Target &t) {
    switch (t.kind) {
    case Kind::Node: break;
    case Kind::TickFrequency: return kuFlagRead | kuFlagConst;
    case Kind::Increment:
    case Kind::MaxLength: return kuFlagRead;
    case Kind::BitDepth: return kuFlagRead | kuFlagVolatile;
    default: return kuFlagRead | kuFlagVolatile;
    }
    // A command has no value to read, so it is write-only whatever its access mode says, and
    // checkReadable refuses it.
    if (ARV_IS_GC_COMMAND(t.node)) return kuFlagWrite;
    KuUint flags = 0;
    // The actual access mode is asked for at each call and not cached. Modes other than these
    // three leave the flags at zero, so the feature is neither readable nor writable.
    switch (arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(t.node))) {
    case ARV_GC_ACCESS_MODE_RO: flags = kuFlagRead; break;
    case ARV_GC_ACCESS_MODE_WO: flags = kuFlagWrite; break;
    case ARV_GC_ACCESS_MODE_RW: flags = kuFlagRead | kuFlagWrite; break;
    default: break;
    }
    return flags;
}

// The pixel formats the conversion reads; the others are kept out of the
// PixelFormat range and refused.
bool mappedPixelFormat(ArvGcEnumEntry *entry) {
    // An entry whose value cannot be read counts as not mapped. The error is freed here and not
    // passed on, so one bad entry does not fail the caller's whole enumeration.
    GError *error = nullptr;
    const gint64 value = arv_gc_enum_entry_get_value(entry, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    uint32_t format, depth, bayer;
    return pixelFormatOf(static_cast<guint32>(value), &format, &depth, &bayer);
}

bool isPixelFormat(ArvGcNode *n) {
    return std::strcmp(arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(n)), "PixelFormat") == 0;
}

// The entries of an enumeration that can be chosen now.
std::vector<std::string> enumEntries(ArvGcNode *n) {
    // Used for the range that KuAttrRangeEnum reports and for the check in textSet, so an entry is
    // accepted exactly when it would be listed at that moment.
    std::vector<std::string> names;
    for (const GSList *l = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(n)); l; l = l->next) {
        ArvGcFeatureNode *entry = ARV_GC_FEATURE_NODE(l->data);
        // Each entry gets a fresh error, freed below, so a failed query on one entry does not end
        // the loop.
        GError *error = nullptr;
        const bool available = arv_gc_feature_node_is_available(entry, &error) &&
                               arv_gc_feature_node_is_implemented(entry, &error);
        if (error) g_error_free(error);
        if (!available) continue;
        if (isPixelFormat(n) && !mappedPixelFormat(ARV_GC_ENUM_ENTRY(entry))) continue;
        names.emplace_back(arv_gc_feature_node_get_name(entry));
    }
    std::reverse(names.begin(), names.end()); // Aravis keeps them last first
    return names;
}

// size, if given, receives the needed length including the terminator even when the copy fails, so
// a caller can pass a null buffer first to learn it: "Mono8" needs 6. Nothing is written to a
// buffer that is too short. shortCode lets each caller choose the code for that case.
KuError copyText(const std::string &text, char *buffer, KuUint length, KuUint *size, KuError shortCode) {
    const KuUint needed = text.size() + 1;
    if (size != nullptr) *size = needed;
    if (buffer == nullptr || length < needed) return shortCode;
    std::memcpy(buffer, text.c_str(), needed);
    return kuErrSuccess;
}

// A text handed out for the camera's lifetime.
const char *keep(OpenCamera &c, const std::string &text) {
    // Equal texts share one stored copy, so repeated KuAttrInfo calls for the same attribute do
    // not make the store grow.
    auto it = c.textIndex.find(text);
    if (it != c.textIndex.end()) return it->second;
    // The pointer is taken from the stored string, not from the argument. texts must keep its
    // elements in place when it grows, because a short string may hold its characters inside the
    // object itself, and moving it would break pointers already handed out.
    c.texts.push_back(text);
    const char *kept = c.texts.back().c_str();
    c.textIndex.emplace(text, kept);
    return kept;
}

// One attribute call: the camera, its node lock held, the target resolved.
// body returns the call's code; a failure of Aravis on a camera that went
// away reads as gone.
KuError withAttribute(KuHandle handle, const char *name, bool writes,
                      const std::function<KuError(OpenCamera &, const Target &, GError **)> &body) {
    // The shared pointer keeps the camera object alive for the whole call, even if the handle is
    // closed by another thread meanwhile.
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera);
    if (code != kuErrSuccess) return code;
    if (name == nullptr) return kuErrInvalidArgument;
    if (writes && !(camera->access & kuAccessControl)) return kuErrAccessDenied;
    // Held until the function returns, so also while body runs. std::mutex is not recursive: a
    // body must not call withAttribute, or another function that takes this lock, for the same
    // camera.
    std::lock_guard<std::mutex> lock(camera->nodes);
    // Tested under the lock, before resolve uses the device to look up nodes.
    if (camera->device == nullptr) return kuErrBadHandle;
    Target t;
    if (!resolve(*camera, name, &t)) return kuErrUnknownAttribute;
    GError *error = nullptr;
    // A body may return success with error set; that means Aravis failed, and the error is turned
    // into a code below. A code that body chose itself takes precedence over the error. This is
    // why the bodies return kuErrSuccess right after finding *error set.
    code = body(*camera, t, &error);
    if (error) {
        if (code == kuErrSuccess) code = codeOf(error, kuErrInternal);
        g_error_free(error);
    }
    // Only failures are replaced. A value that was read before the camera went away is still
    // returned as a success.
    if (code != kuErrSuccess && camera->gone) code = kuErrCameraGone;
    return code;
}

// A failed availability query returns success with *error set, following the convention of
// withAttribute. Callers must therefore test both the code and *error before going on.
KuError checkReadable(const Target &t, GError **error) {
    if (!(flagsOf(t) & kuFlagRead)) return kuErrNotReadable;
    if (t.kind == Kind::Node && !arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(t.node), error))
        return *error ? kuErrSuccess : kuErrUnavailable;
    return kuErrSuccess;
}

// Refuses the computed kinds first, so t.node is a real feature below. As in checkReadable,
// success with *error set means the query failed, and callers must test both.
KuError checkWritable(const Target &t, GError **error) {
    if (t.kind != Kind::Node || !(flagsOf(t) & kuFlagWrite)) return kuErrNotWritable;
    ArvGcFeatureNode *f = ARV_GC_FEATURE_NODE(t.node);
    if (!arv_gc_feature_node_is_available(f, error)) return *error ? kuErrSuccess : kuErrUnavailable;
    // A locked feature is writable in principle but not at the moment, so it is reported as busy
    // and not as not writable.
    if (arv_gc_feature_node_is_locked(f, error)) return *error ? kuErrSuccess : kuErrBusy;
    return kuErrSuccess;
}

// Reads an integer-like target: integers, booleans and our own numbers.
KuError readUint(OpenCamera &c, const Target &t, KuUint *value, GError **error) {
    // Some cases assign *value even when Aravis fails. Callers pass a local variable and look at
    // *error before they copy it to the user.
    switch (t.kind) {
    case Kind::Increment: *value = static_cast<KuUint>(arv_gc_integer_get_inc(ARV_GC_INTEGER(t.node), error)); break;
    case Kind::MaxLength:
        *value = static_cast<KuUint>(arv_gc_string_get_max_length(ARV_GC_STRING(t.node), error));
        break;
    case Kind::TickFrequency: *value = 1000000000u; break; // frame timestamps are in nanoseconds
    case Kind::BitDepth: {
        // For a listed format the depth is the significant bits, so MONO_12 gives 12 although it
        // is delivered as kuFmtMono16. A format outside the table falls back to the bits per pixel
        // encoded in the format number. A failed read leaves 0 and sets *error.
        const gint64 pfnc = arv_gc_enumeration_get_int_value(ARV_GC_ENUMERATION(t.node), error);
        uint32_t format = 0, depth = 0, bayer = 0;
        if (!*error && !pixelFormatOf(static_cast<guint32>(pfnc), &format, &depth, &bayer))
            depth = ARV_PIXEL_FORMAT_BIT_PER_PIXEL(static_cast<guint32>(pfnc));
        *value = depth;
        break;
    }
    case Kind::StatCompleted:
    case Kind::StatFailed:
    case Kind::StatDropped: {
        guint64 completed = 0, failures = 0, underruns = 0;
        // Taken while the node lock is already held. Code that needs both must take them in this
        // order, nodes before capture.mu, or two threads can deadlock.
        std::lock_guard<std::mutex> lock(c.capture.mu);
        // Without a stream the three counters stay 0, so the statistics can be read at any time
        // and do not fail before capture starts.
        if (c.capture.stream) arv_stream_get_statistics(c.capture.stream, &completed, &failures, &underruns);
        *value = t.kind == Kind::StatCompleted ? completed : t.kind == Kind::StatFailed ? failures : underruns;
        break;
    }
    case Kind::Node:
        // Boolean is tested first because isInteger excludes it. Enumerations, floats and the rest
        // end as a wrong type.
        if (ARV_IS_GC_BOOLEAN(t.node)) *value = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(t.node), error) ? 1 : 0;
        else if (isInteger(t.node)) *value = static_cast<KuUint>(arv_gc_integer_get_value(ARV_GC_INTEGER(t.node), error));
        else return kuErrWrongType;
        break;
    }
    return kuErrSuccess;
}

// Two lowercase digits per byte, high half first: 63 gives 63 >> 4 = 3 and 63 & 15 = 15, so "3f".
// bytesOfHex reads the same form back.
std::string hexOf(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Accepts digits in either case: "3F" gives 3 * 16 + 15 = 63. An odd length or any other
// character, spaces and a "0x" prefix included, gives false, and bytes may then hold the part read
// so far. Empty text is valid and gives no bytes.
bool bytesOfHex(const char *text, std::vector<uint8_t> *bytes) {
    const size_t n = std::strlen(text);
    if (n % 2) return false;
    auto digit = [](char ch) {
        return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < n; i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Largest register textGet will read, 1048576 bytes. The length comes from the camera, so this
// bounds the allocation; as text it takes two characters per byte, plus the terminator.
constexpr guint64 kLargestRaw = 1u << 20;

// Shared by KuAttrEnumGet and KuAttrStringGet. Raw registers are read through the string call, as
// hex text.
KuError textGet(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size, bool wantEnum) {
    return withAttribute(handle, name, false, [&](OpenCamera &, const Target &t, GError **error) -> KuError {
        const uint32_t type = typeOf(t);
        // With wantEnum only an enumeration passes, without it only a string or a raw register.
        // The computed kinds have an integer type and stop here, so t.node is set from here on.
        if (wantEnum ? type != kuTypeEnum : type != kuTypeString && type != kuTypeRaw) return kuErrWrongType;
        KuError code = checkReadable(t, error);
        if (code != kuErrSuccess || *error) return code;
        std::string text;
        if (type == kuTypeEnum) {
            const char *value = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(t.node), error);
            if (*error) return kuErrSuccess;
            text = value ? value : "";
        } else if (type == kuTypeString) {
            const char *value = arv_gc_string_get_value(ARV_GC_STRING(t.node), error);
            if (*error) return kuErrSuccess;
            text = value ? value : "";
        } else {
            const guint64 n = arv_gc_register_get_length(ARV_GC_REGISTER(t.node), error);
            if (*error) return kuErrSuccess;
            if (n > kLargestRaw) return kuErrOutOfMemory;
            std::vector<uint8_t> bytes(n);
            arv_gc_register_get(ARV_GC_REGISTER(t.node), bytes.data(), n, error);
            if (*error) return kuErrSuccess;
            text = hexOf(bytes);
        }
        // The value is read again on each call, so a size learned with a null buffer can be out of
        // date by the next call if the value changes in between.
        return copyText(text, buffer, length, size, kuErrBufferTooSmall);
    });
}

// Counterpart of textGet, shared by KuAttrEnumSet and KuAttrStringSet. The type is judged before
// the value pointer, so a null value on an attribute of the wrong type reports the type.
KuError textSet(KuHandle handle, const char *name, const char *value, bool wantEnum) {
    return withAttribute(handle, name, true, [&](OpenCamera &, const Target &t, GError **error) -> KuError {
        const uint32_t type = typeOf(t);
        if (wantEnum ? type != kuTypeEnum : type != kuTypeString && type != kuTypeRaw) return kuErrWrongType;
        if (value == nullptr) return kuErrInvalidArgument;
        KuError code = checkWritable(t, error);
        if (code != kuErrSuccess || *error) return code;
        if (type == kuTypeEnum) {
            // The entries are compared by exact name, including case. A PixelFormat that the
            // camera offers but the conversion cannot read is missing from this list and is
            // refused as out of range.
            const std::vector<std::string> names = enumEntries(t.node);
            if (std::find(names.begin(), names.end(), value) == names.end()) return kuErrOutOfRange;
            arv_gc_enumeration_set_string_value(ARV_GC_ENUMERATION(t.node), value, error);
        } else if (type == kuTypeString) {
            const gint64 most = arv_gc_string_get_max_length(ARV_GC_STRING(t.node), error);
            if (*error) return kuErrSuccess;
            // The terminator is not counted: with a maximum of 16, 16 characters pass and 17 are
            // refused. A negative maximum means no check; testing it first also keeps the cast
            // from turning it into a huge number.
            if (most >= 0 && std::strlen(value) > static_cast<size_t>(most)) return kuErrOutOfRange;
            arv_gc_string_set_value(ARV_GC_STRING(t.node), value, error);
        } else {
            std::vector<uint8_t> bytes;
            // A register is written as a whole, so the text must give exactly its length: 4 bytes
            // need 8 digits. Malformed hex is an invalid argument, a wrong number of bytes is out
            // of range.
            const guint64 n = arv_gc_register_get_length(ARV_GC_REGISTER(t.node), error);
            if (*error) return kuErrSuccess;
            if (!bytesOfHex(value, &bytes)) return kuErrInvalidArgument;
            if (bytes.size() != n) return kuErrOutOfRange;
            arv_gc_register_set(ARV_GC_REGISTER(t.node), bytes.data(), n, error);
        }
        return kuErrSuccess;
    });
}

// Goes through the category tree depth first and fills two things: names, in the order of the
// tree, and c.categoryOf, the path for each name. Called with "Root" and an empty path, so a
// category directly below gets a path such as "/AnalogControl".
void walk(OpenCamera &c, ArvGc *gc, const char *category, const std::string &path, std::vector<std::string> *names,
          int depth) {
    ArvGcNode *n = arv_gc_get_node(gc, category);
    // The depth limit ends the recursion when categories refer to each other in a loop.
    if (n == nullptr || !ARV_IS_GC_CATEGORY(n) || depth > 16) return;
    for (const GSList *l = arv_gc_category_get_features(ARV_GC_CATEGORY(n)); l; l = l->next) {
        const char *name = static_cast<const char *>(l->data);
        ArvGcNode *child = arv_gc_get_node(gc, name);
        // A category can name a feature that the description does not define; such names are left
        // out.
        if (child == nullptr) continue;
        if (ARV_IS_GC_CATEGORY(child)) {
            walk(c, gc, name, path + "/" + name, names, depth + 1);
        } else if (isFeature(child) && !c.categoryOf.count(name)) {
            c.categoryOf[name] = path.empty() ? "/" : path;
            names->emplace_back(name);
        }
    }
}

} // namespace

// Maps a format number of the camera to the library's format, its significant bits and its Bayer
// pattern, 0 where there is none. On false the outputs are not touched, so callers that use them
// afterwards must initialise them.
bool pixelFormatOf(guint32 pfnc, uint32_t *format, uint32_t *bitDepth, uint32_t *bayer) {
    struct Entry {
        guint32 pfnc;
        uint32_t format, depth, bayer;
    };
    // This table also decides which entries PixelFormat offers: adding a row makes the format
    // selectable through mappedPixelFormat, so the conversion must be able to read it first.
    static const Entry table[] = {
        {ARV_PIXEL_FORMAT_MONO_8, kuFmtMono8, 8, 0},
        {ARV_PIXEL_FORMAT_MONO_10, kuFmtMono16, 10, 0},
        {ARV_PIXEL_FORMAT_MONO_12, kuFmtMono16, 12, 0},
        {ARV_PIXEL_FORMAT_MONO_14, kuFmtMono16, 14, 0},
        {ARV_PIXEL_FORMAT_MONO_16, kuFmtMono16, 16, 0},
        {ARV_PIXEL_FORMAT_BAYER_RG_8, kuFmtBayer8, 8, kuBayerRGGB},
        {ARV_PIXEL_FORMAT_BAYER_GB_8, kuFmtBayer8, 8, kuBayerGBRG},
        {ARV_PIXEL_FORMAT_BAYER_GR_8, kuFmtBayer8, 8, kuBayerGRBG},
        {ARV_PIXEL_FORMAT_BAYER_BG_8, kuFmtBayer8, 8, kuBayerBGGR},
        {ARV_PIXEL_FORMAT_BAYER_RG_10, kuFmtBayer16, 10, kuBayerRGGB},
        {ARV_PIXEL_FORMAT_BAYER_GB_10, kuFmtBayer16, 10, kuBayerGBRG},
        {ARV_PIXEL_FORMAT_BAYER_GR_10, kuFmtBayer16, 10, kuBayerGRBG},
        {ARV_PIXEL_FORMAT_BAYER_BG_10, kuFmtBayer16, 10, kuBayerBGGR},
        {ARV_PIXEL_FORMAT_BAYER_RG_12, kuFmtBayer16, 12, kuBayerRGGB},
        {ARV_PIXEL_FORMAT_BAYER_GB_12, kuFmtBayer16, 12, kuBayerGBRG},
        {ARV_PIXEL_FORMAT_BAYER_GR_12, kuFmtBayer16, 12, kuBayerGRBG},
        {ARV_PIXEL_FORMAT_BAYER_BG_12, kuFmtBayer16, 12, kuBayerBGGR},
        {ARV_PIXEL_FORMAT_BAYER_RG_16, kuFmtBayer16, 16, kuBayerRGGB},
        {ARV_PIXEL_FORMAT_BAYER_GB_16, kuFmtBayer16, 16, kuBayerGBRG},
        {ARV_PIXEL_FORMAT_BAYER_GR_16, kuFmtBayer16, 16, kuBayerGRBG},
        {ARV_PIXEL_FORMAT_BAYER_BG_16, kuFmtBayer16, 16, kuBayerBGGR},
        {ARV_PIXEL_FORMAT_RGB_8_PACKED, kuFmtRgb24, 8, 0},
        {ARV_PIXEL_FORMAT_BGR_8_PACKED, kuFmtBgr24, 8, 0},
        {ARV_PIXEL_FORMAT_RGBA_8_PACKED, kuFmtRgba32, 8, 0},
        {ARV_PIXEL_FORMAT_BGRA_8_PACKED, kuFmtBgra32, 8, 0},
        {ARV_PIXEL_FORMAT_YUV_411_PACKED, kuFmtYuv411, 8, 0},
        {ARV_PIXEL_FORMAT_YUV_422_PACKED, kuFmtYuv422, 8, 0},
        {ARV_PIXEL_FORMAT_YUV_444_PACKED, kuFmtYuv444, 8, 0},
    };
    for (const Entry &e : table)
        if (e.pfnc == pfnc) {
            *format = e.format;
            *bitDepth = e.depth;
            *bayer = e.bayer;
            return true;
        }
    return false;
}

// The attribute list of a newly opened camera: the features of its category
// tree, then the project's names that stand for one of them, then ours.
void buildAttributeList(OpenCamera &c) {
    std::lock_guard<std::mutex> lock(c.nodes);
    ArvGc *gc = arv_device_get_genicam(c.device);
    readVolatileNodes(c);
    std::vector<std::string> names;
    // Must come before the aliases and computed names, because they look up the categories that
    // the walk records.
    walk(c, gc, "Root", "", &names, 0);
    for (const Alias &a : aliases()) {
        // The camera has a feature with this very name and the walk already listed it; adding it
        // again would give a duplicate.
        if (c.categoryOf.count(a.name)) continue;
        if (ArvGcNode *n = featureOrAlias(c, a.name)) {
            // An alias is shown in the category of the feature it stands for, so ExposureValue
            // appears beside ExposureTime. If that feature is not in the category tree, the alias
            // goes to "/".
            auto standard = c.categoryOf.find(arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(n)));
            c.categoryOf[a.name] = standard != c.categoryOf.end() ? standard->second : "/";
            names.emplace_back(a.name);
        }
    }
    // The same condition under which resolve answers with Kind::BitDepth, so the name is not
    // listed for a camera on which it could not be read.
    if (!featureNamed(c, kBitDepth) && ARV_IS_GC_ENUMERATION(featureNamed(c, "PixelFormat"))) {
        c.categoryOf[kBitDepth] = c.categoryOf.count("PixelFormat") ? c.categoryOf["PixelFormat"] : "/";
        names.emplace_back(kBitDepth);
    }
    if (!featureNamed(c, kTickFrequency)) {
        c.categoryOf[kTickFrequency] = "/TransportLayerControl";
        names.emplace_back(kTickFrequency);
    }
    for (const auto &s : kStats)
        if (!featureNamed(c, s.name)) {
            c.categoryOf[s.name] = "/StreamStatistics";
            names.emplace_back(s.name);
        }
    // KuAttrList hands out this vector's own array, so refilling it later would leave callers with
    // a dangling list. It is meant to be filled once, before the handle is in use.
    c.listed.clear();
    // names is local, so the entries must point to the copies made by keep, which stay with the
    // camera.
    for (const std::string &name : names) c.listed.push_back(keep(c, name));
}

} // namespace kuarv

using namespace kuarv;

extern "C" {

KUARV_EXPORT KuError KuAttrUint32Get(KuHandle handle, const char *name, KuUint *value) try {
    return withAttribute(handle, name, false, [&](OpenCamera &c, const Target &t, GError **error) -> KuError {
        if (value == nullptr) return kuErrInvalidArgument;
        // An enumeration is refused although it has a number behind it; it is read by name through
        // KuAttrEnumGet.
        if (t.kind == Kind::Node && typeOf(t) != kuTypeUint32 && typeOf(t) != kuTypeBoolean) return kuErrWrongType;
        KuError code = checkReadable(t, error);
        if (code != kuErrSuccess || *error) return code;
        KuUint v = 0;
        code = readUint(c, t, &v, error);
        // The caller's variable is written only on full success, so it keeps its old value after
        // an error.
        if (code == kuErrSuccess && !*error) *value = v;
        return code;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrUint32Set(KuHandle handle, const char *name, KuUint value) try {
    return withAttribute(handle, name, true, [&](OpenCamera &, const Target &t, GError **error) -> KuError {
        const uint32_t type = typeOf(t);
        // The computed kinds also have an integer type and pass this test; checkWritable then
        // refuses them as not writable.
        if (type != kuTypeUint32 && type != kuTypeBoolean) return kuErrWrongType;
        KuError code = checkWritable(t, error);
        if (code != kuErrSuccess || *error) return code;
        if (type == kuTypeBoolean) {
            if (value > 1) return kuErrOutOfRange;
            arv_gc_boolean_set_value(ARV_GC_BOOLEAN(t.node), value != 0, error);
            return kuErrSuccess;
        }
        ArvGcInteger *node = ARV_GC_INTEGER(t.node);
        const gint64 v = static_cast<gint64>(value);
        // The limits can depend on other features, so they are read afresh for each write. Each
        // call is followed by its own check, because GLib does not allow a call to be given an
        // error that is already set.
        const gint64 min = arv_gc_integer_get_min(node, error);
        if (*error) return kuErrSuccess;
        const gint64 max = arv_gc_integer_get_max(node, error);
        if (*error) return kuErrSuccess;
        const gint64 inc = arv_gc_integer_get_inc(node, error);
        if (*error) return kuErrSuccess;
        if (v < min || v > max) return kuErrOutOfRange;
        // Steps count from the minimum, not from 0: with a minimum of 16 and an increment of 8, 40
        // passes (24 % 8 = 0) and 42 is refused (26 % 8 = 2). The test inc > 1 avoids a division
        // by zero, and the unsigned subtraction cannot overflow when the minimum is far below
        // zero.
        if (inc > 1 && (static_cast<guint64>(v) - static_cast<guint64>(min)) % static_cast<guint64>(inc) != 0)
            return kuErrOutOfRange;
        arv_gc_integer_set_value(node, v, error);
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrFloat32Get(KuHandle handle, const char *name, float *value) try {
    return withAttribute(handle, name, false, [&](OpenCamera &, const Target &t, GError **error) -> KuError {
        if (value == nullptr) return kuErrInvalidArgument;
        if (typeOf(t) != kuTypeFloat32) return kuErrWrongType;
        KuError code = checkReadable(t, error);
        if (code != kuErrSuccess || *error) return code;
        const double v = arv_gc_float_get_value(ARV_GC_FLOAT(t.node), error);
        // Aravis works in double, so the value is rounded to the nearest float precision here.
        if (!*error) *value = static_cast<float>(v);
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrFloat32Set(KuHandle handle, const char *name, float value) try {
    return withAttribute(handle, name, true, [&](OpenCamera &, const Target &t, GError **error) -> KuError {
        if (typeOf(t) != kuTypeFloat32) return kuErrWrongType;
        KuError code = checkWritable(t, error);
        if (code != kuErrSuccess || *error) return code;
        ArvGcFloat *node = ARV_GC_FLOAT(t.node);
        const double min = arv_gc_float_get_min(node, error);
        if (*error) return kuErrSuccess;
        const double max = arv_gc_float_get_max(node, error);
        if (*error) return kuErrSuccess;
        // The range is compared at the precision the value came in.
        if (!std::isfinite(value) || value < static_cast<float>(min) || value > static_cast<float>(max))
            return kuErrOutOfRange;
        // Rounding to float can push a limit slightly outside the range. With a maximum of 0.1,
        // the float nearest to it is about 0.1000000015: it passes the test above, which compares
        // floats, and the clamp brings it back to exactly 0.1.
        arv_gc_float_set_value(node, std::clamp(static_cast<double>(value), min, max), error);
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrRangeUint32(KuHandle handle, const char *name, KuUint *min, KuUint *max) try {
    return withAttribute(handle, name, false, [&](OpenCamera &c, const Target &t, GError **error) -> KuError {
        if (min == nullptr || max == nullptr) return kuErrInvalidArgument;
        const uint32_t type = typeOf(t);
        if (type != kuTypeUint32 && type != kuTypeBoolean) return kuErrWrongType;
        // The starting values are already the range of a boolean, so that type needs no branch
        // below.
        KuUint low = 0, high = 1;
        // A computed number cannot be set, so its range is just its current value, given as both
        // minimum and maximum.
        if (t.kind != Kind::Node) {
            KuError code = readUint(c, t, &low, error);
            if (code != kuErrSuccess || *error) return code;
            high = low;
        } else if (type == kuTypeUint32) {
            low = static_cast<KuUint>(arv_gc_integer_get_min(ARV_GC_INTEGER(t.node), error));
            if (*error) return kuErrSuccess;
            high = static_cast<KuUint>(arv_gc_integer_get_max(ARV_GC_INTEGER(t.node), error));
            if (*error) return kuErrSuccess;
        }
        *min = low;
        *max = high;
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrRangeFloat32(KuHandle handle, const char *name, float *min, float *max) try {
    // Limits beyond what a float can hold are cut to -FLT_MAX and FLT_MAX before the conversion,
    // so a camera that reports no real limit, such as the largest double, gives about 3.4e38 and
    // not an out-of-range conversion.
    return withAttribute(handle, name, false, [&](OpenCamera &, const Target &t, GError **error) -> KuError {
        if (min == nullptr || max == nullptr) return kuErrInvalidArgument;
        if (typeOf(t) != kuTypeFloat32) return kuErrWrongType;
        const double low = arv_gc_float_get_min(ARV_GC_FLOAT(t.node), error);
        if (*error) return kuErrSuccess;
        const double high = arv_gc_float_get_max(ARV_GC_FLOAT(t.node), error);
        if (*error) return kuErrSuccess;
        *min = static_cast<float>(std::max<double>(low, -FLT_MAX));
        *max = static_cast<float>(std::min<double>(high, FLT_MAX));
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrExists(KuHandle handle, const char *name) try {
    // The body has nothing to do: reaching it means that resolve found the name, and withAttribute
    // reports an unknown one.
    return withAttribute(handle, name, false, [](OpenCamera &, const Target &, GError **) { return kuErrSuccess; });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrIsAvailable(KuHandle handle, const char *name) try {
    return withAttribute(handle, name, false, [](OpenCamera &, const Target &t, GError **error) -> KuError {
        if (t.kind != Kind::Node) return kuErrSuccess;
        ArvGcFeatureNode *f = ARV_GC_FEATURE_NODE(t.node);
        // Availability is asked only when the feature is implemented at all.
        const bool available = arv_gc_feature_node_is_implemented(f, error) && arv_gc_feature_node_is_available(f, error);
        // With *error set this returns success on purpose, so that withAttribute replaces it with
        // the code for the failure.
        return *error || available ? kuErrSuccess : kuErrUnavailable;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrIsValid(KuHandle handle, const char *name) try {
    // Differs from KuAttrIsAvailable only for commands, which may be available but have no value
    // that could be valid.
    return withAttribute(handle, name, false, [](OpenCamera &, const Target &t, GError **error) -> KuError {
        if (typeOf(t) == kuTypeCommand) return kuErrNotReadable; // a command has no value
        if (t.kind != Kind::Node) return kuErrSuccess;
        ArvGcFeatureNode *f = ARV_GC_FEATURE_NODE(t.node);
        const bool available = arv_gc_feature_node_is_implemented(f, error) && arv_gc_feature_node_is_available(f, error);
        return *error || available ? kuErrSuccess : kuErrUnavailable;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuCommandRun(KuHandle handle, const char *name) try {
    // Passing true for writes means that running a command needs control access, like setting a
    // value.
    return withAttribute(handle, name, true, [](OpenCamera &, const Target &t, GError **error) -> KuError {
        if (typeOf(t) != kuTypeCommand) return kuErrWrongType;
        ArvGcFeatureNode *f = ARV_GC_FEATURE_NODE(t.node);
        if (!arv_gc_feature_node_is_available(f, error)) return *error ? kuErrSuccess : kuErrUnavailable;
        arv_gc_command_execute(ARV_GC_COMMAND(t.node), error);
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrEnumGet(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size) try {
    return textGet(handle, name, buffer, length, size, true);
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrEnumSet(KuHandle handle, const char *name, const char *value) try {
    return textSet(handle, name, value, true);
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrStringGet(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size) try {
    return textGet(handle, name, buffer, length, size, false);
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrStringSet(KuHandle handle, const char *name, const char *value) try {
    return textSet(handle, name, value, false);
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrRangeEnum(KuHandle handle, const char *name, char *buffer, KuUint length, KuUint *size) try {
    // Joins the entries that can be chosen now with commas, as in "Mono8,Mono12". No entries give
    // an empty text of size 1. A buffer that is too short is reported as kuErrInvalidArgument
    // here, unlike in the other text calls, but size is still filled in.
    return withAttribute(handle, name, false, [&](OpenCamera &, const Target &t, GError **) -> KuError {
        if (typeOf(t) != kuTypeEnum) return kuErrWrongType;
        std::string text;
        for (const std::string &entry : enumEntries(t.node)) {
            if (!text.empty()) text += ',';
            text += entry;
        }
        return copyText(text, buffer, length, size, kuErrInvalidArgument);
    });
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrList(KuHandle handle, const char *const **list, KuUint *count) try {
    // There is no attribute to resolve, so this call does not go through withAttribute and takes
    // the node lock itself. The array and its texts belong to the camera; the caller must not free
    // them or use them after it is closed.
    std::shared_ptr<OpenCamera> camera;
    KuError code = cameraFor(handle, &camera);
    if (code != kuErrSuccess) return code;
    if (list == nullptr || count == nullptr) return kuErrInvalidArgument;
    std::lock_guard<std::mutex> lock(camera->nodes);
    *list = camera->listed.data();
    *count = camera->listed.size();
    return kuErrSuccess;
} KUARV_CATCH(kuErrInternal)

KUARV_EXPORT KuError KuAttrInfo(KuHandle handle, const char *name, tKuAttributeInfo *info) try {
    return withAttribute(handle, name, false, [&](OpenCamera &c, const Target &t, GError **) -> KuError {
        if (info == nullptr) return kuErrInvalidArgument;
        // Clears the whole structure first, so fields not set below read as zero.
        std::memset(info, 0, sizeof *info);
        info->Datatype = typeOf(t);
        info->Flags = flagsOf(t);
        if (t.kind == Kind::Node && isVolatile(c, t.node)) info->Flags |= kuFlagVolatile;
        std::string category = "/";
        // The name as asked comes first, so aliases and computed names use the category from the
        // list. A name that resolves but is not listed, such as "WidthIncrement", falls back to
        // the category of its node, here Width, and finally to "/".
        auto own = c.categoryOf.find(name);
        if (own != c.categoryOf.end()) category = own->second;
        else if (t.node) {
            auto standard = c.categoryOf.find(arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(t.node)));
            if (standard != c.categoryOf.end()) category = standard->second;
        }
        std::string unit;
        if (t.kind == Kind::Node && ARV_IS_GC_FLOAT(t.node)) {
            const char *u = arv_gc_float_get_unit(ARV_GC_FLOAT(t.node));
            unit = u ? u : "";
        } else if (t.kind == Kind::Node && isInteger(t.node)) {
            const char *u = arv_gc_integer_get_unit(ARV_GC_INTEGER(t.node));
            unit = u ? u : "";
        } else if (t.kind == Kind::TickFrequency) {
            unit = "Hz";
        }
        // The structure carries only pointers, so every text goes through keep to outlive this
        // call; category and unit are locals.
        info->Category = keep(c, category);
        info->Impact = keep(c, "");
        // This is the name the caller used, so asking for an alias returns the alias and not the
        // standard name behind it.
        info->Name = keep(c, name);
        info->Unit = keep(c, unit);
        return kuErrSuccess;
    });
} KUARV_CATCH(kuErrInternal)

} // extern "C"
