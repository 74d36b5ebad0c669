// Reading the simulator's JSON files (scenarios and saved settings): typed
// values with the path of each in the message of a refusal.
#ifndef KU_SIM_SCENARIO_JSON_H
#define KU_SIM_SCENARIO_JSON_H

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <vector>

#include "sim_state.h"

namespace kusim {

// Names of the error codes (the Java tError constants).
extern const char *const kErrorNames[kuErrCount];
const char *errorName(uint32_t code);
// Whether the library has a function of that name ("KuCameraOpen").
bool isLibraryFunction(const char *name);
// "0x00001A2B00000101".
std::string hexId(uint64_t uid);
// "169.254.10.21" of an address field.
std::string ipText(KuUint field);

namespace json_read {

using nlohmann::json;

// A refused value: where (a path such as $.cameras[1].id) and why.
struct Malformed {
    std::string where, why;
};

[[noreturn]] void fail(const std::string &where, const std::string &why);
std::string child(const std::string &path, const std::string &key);
std::string item(const std::string &path, size_t k);
// "found -4", "found the string \"x\"", "found an array".
std::string found(const json &j);

// Refuses an object with a key outside keys (or a value that is no object).
void onlyKeys(const json &j, const std::string &path, std::initializer_list<const char *> keys);
const json *optional(const json &j, const char *key);
const json &required(const json &j, const std::string &path, const char *key);

uint64_t whole(const json &j, const std::string &path, uint64_t lo, uint64_t hi);
double number(const json &j, const std::string &path, double lo, double hi);
bool boolean(const json &j, const std::string &path);
std::string text(const json &j, const std::string &path, size_t maxBytes);
// The index of the string among names (empty names are never chosen).
uint32_t choice(const json &j, const std::string &path, const char *what, const char *const *names, size_t count);
uint64_t id(const json &j, const std::string &path);
KuUint ipAddress(const json &j, const std::string &path);
// An IP configuration mode (persistent, dhcp, autoip) as its bit, and back.
uint32_t ipMode(const json &j, const std::string &path);
const char *ipModeName(uint32_t mode);
// Pixel format names a camera may offer, by format code ("" for none).
const char *const *kFormatNames();

// An attribute value of a camera, checked against the attribute's type.
AttrSetting attrSetting(const Camera &c, const std::string &name, const json &v, const std::string &path);
// Writes the values (in rounds, as one may depend on another). A refused
// value fails at its path, or with lenient is skipped; the names skipped.
std::vector<std::string> applyAttributes(Camera &c, std::vector<AttrSetting> settings,
                                         const std::vector<std::string> &paths, bool lenient);

// Limits of the simulator's JSON files: bytes of a file, and nesting.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr size_t kMaxJsonDepth = 32;

// Parses JSON text; false with "source: line L, column C: reason" (a syntax
// error, a number out of range) or "source: $.path: reason" (a key twice in
// one object, nesting deeper than kMaxJsonDepth).
bool parseJson(const std::string &text, const std::string &source, json *out, std::string *error);
bool readJsonFile(const std::string &path, const std::string &source, json *out, std::string *error);

} // namespace json_read
} // namespace kusim

#endif
